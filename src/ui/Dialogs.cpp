/*
 * Carries the settings of the file and font dialogs into a request, hands it to the backend held
 * in a function-local static (Qt's unless one was installed), and writes the answer back only when
 * the user confirms. The Qt backend turns the pairs of the "|" filter string into name filters and
 * maps the 1-based filter index both ways. The font dialog keeps the confirmed size in tenths of a
 * point beside the whole-pixel height, so that a fractional size is offered again on the next
 * showing.
 */
#include "Dialogs.h"

#include "rtl/SysUtils.h"
#include "watermark/Watermark.h"

#include <QFileDialog>
#include <QStringList>

namespace ui {

namespace {

// Display text and mask as one Qt name filter, e.g. "Pictures (*.jpg)".
QString filterText(const std::pair<std::string, std::string>& entry)
{
    return QString::fromStdString(entry.first + " (" + entry.second + ")");
}

class QtDialogBackend : public DialogBackend {
public:
    std::optional<FileDialogAnswer> runFileDialog(const FileDialogRequest& request, QWidget* parent) override
    {
        QFileDialog dialog(parent);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setOption(QFileDialog::HideNameFilterDetails);
        if (request.save) {
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setOption(QFileDialog::DontConfirmOverwrite);
        } else {
            dialog.setAcceptMode(QFileDialog::AcceptOpen);
        }
        // The open dialog accepts a name that does not exist; the command then
        // reports that it cannot open it.
        dialog.setFileMode(QFileDialog::AnyFile);

        QStringList filters;
        for (const auto& entry : request.filters) filters << filterText(entry);
        dialog.setNameFilters(filters);
        // filterIndex is 1-based; an index outside the list leaves Qt's default filter selected.
        if (request.filterIndex >= 1 && request.filterIndex <= filters.size())
            dialog.selectNameFilter(filters[request.filterIndex - 1]);

        // Both leading characters are stripped because Qt wants a bare suffix: "*.jpg" becomes
        // "jpg", and ".jpg" also becomes "jpg".
        std::string suffix = request.defaultExt;
        if (suffix.starts_with("*")) suffix.erase(0, 1);
        if (suffix.starts_with(".")) suffix.erase(0, 1);
        dialog.setDefaultSuffix(QString::fromStdString(suffix));
        if (!request.fileName.empty()) dialog.selectFile(QString::fromStdString(request.fileName));

        // Cancel, or an accepted dialog with no file, gives no answer, so the caller keeps its
        // remembered settings.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        FileDialogAnswer answer;
        answer.fileName = dialog.selectedFiles().front().toStdString();
        // Maps the chosen filter back to its 1-based position; when it is not among the filters,
        // the requested index is returned unchanged.
        const int index = int(filters.indexOf(dialog.selectedNameFilter()));
        answer.filterIndex = index >= 0 ? index + 1 : request.filterIndex;
        return answer;
    }

    std::optional<FontDialogAnswer> runFontDialog(const FontChoice& start, QWidget* parent) override
    {
        FontDialogWindow dialog(start, parent);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return FontDialogAnswer{dialog.choice(), dialog.colorPicked()};
    }
};

// Created on first use, so Dialogs() always has a backend even before any test installs one.
std::unique_ptr<DialogBackend>& backend()
{
    static std::unique_ptr<DialogBackend> instance = std::make_unique<QtDialogBackend>();
    return instance;
}

}  // namespace

DialogBackend& Dialogs()
{
    return *backend();
}

void SetDialogBackend(std::unique_ptr<DialogBackend> newBackend)
{
    // A null backend puts the Qt backend back in place rather than leaving none.
    backend() = newBackend ? std::move(newBackend) : std::make_unique<QtDialogBackend>();
}

// Splits at every "|" and pairs the parts in order; an odd last part is dropped.
// "Pictures|*.jpg|All|*.*" gives two pairs, "a|b|c" gives one, and an empty string gives none.
std::vector<std::pair<std::string, std::string>> ParseFilter(const std::string& filter)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t bar = filter.find('|', start);
        parts.push_back(filter.substr(start, bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) pairs.emplace_back(parts[i], parts[i + 1]);
    return pairs;
}

// The request is built from the public fields on each call; FileName and FilterIndex change only
// when the backend returns an answer.
bool FileDialog::Execute(QWidget* parent)
{
    FileDialogRequest request;
    request.save = save_;
    request.filters = ParseFilter(Filter);
    request.filterIndex = FilterIndex;
    request.fileName = FileName;
    request.defaultExt = DefaultExt;
    const auto answer = Dialogs().runFileDialog(request, parent);
    if (!answer) return false;
    FileName = answer->fileName;
    FilterIndex = answer->filterIndex;
    return true;
}

int TFont::Size() const
{
    return rtl::FontSizeFromHeight(Height, watermark::kPixelsPerInch);
}

bool TFontDialog::Execute(QWidget* parent)
{
    FontChoice start;
    start.face = Font.Name;
    // A confirmed 10.5 points is stored as 105 tenths together with the pixel height it produced;
    // as long as Height still equals that height, 105 is offered again instead of the whole-point
    // size worked out from the height.
    start.sizeTenths = confirmedTenths_ != 0 && Font.Height == confirmedHeight_ ? confirmedTenths_ : Font.Size() * 10;
    start.bold = Font.Bold;
    start.italic = Font.Italic;
    start.underline = Font.Underline;
    start.strikeOut = Font.StrikeOut;
    start.color = Font.Color;
    const auto answer = Dialogs().runFontDialog(start, parent);
    if (!answer) return false;
    Font.Name = answer->choice.face;
    Font.Height = rtl::FontHeightFromTenths(answer->choice.sizeTenths, watermark::kPixelsPerInch);
    confirmedTenths_ = answer->choice.sizeTenths;
    confirmedHeight_ = Font.Height;
    Font.Bold = answer->choice.bold;
    Font.Italic = answer->choice.italic;
    Font.Underline = answer->choice.underline;
    Font.StrikeOut = answer->choice.strikeOut;
    // The colour is left alone unless one was picked during this showing.
    if (answer->colorPicked) Font.Color = answer->choice.color;
    return true;
}

}  // namespace ui
