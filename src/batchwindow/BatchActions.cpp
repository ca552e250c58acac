// The batch window's controls read into a BatchSetup and filled from one,
// and the preview the engine draws from them.
#include "BatchWindow.h"

#include "cli/Batch.h"
#include "cli/MarkJobs.h"
#include "cli/MarkOptions.h"
#include "cli/MarkSettings.h"
#include "cli/Preview.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QRadioButton>
#include <QSpinBox>

#include <filesystem>

namespace batchwindow {

namespace {

std::string Std(const QString& text)
{
    return text.toStdString();
}

QString Qt8(const std::string& text)
{
    return QString::fromStdString(text);
}

}  // namespace

// Stopped and joined here, in the body, so the run's thread has ended before any of the window's
// members is destroyed.
BatchWindow::~BatchWindow()
{
    run_.stopAndWait();
}

// Reads the controls as they stand. The output is Folder when toFolder_ is checked, else InPlace
// when inPlace_ is, else Suffix, so beside_ itself is never read. extra_ carries the preset
// options that no control shows.
BatchSetup BatchWindow::setup() const
{
    BatchSetup setup;
    for (int row = 0; row < sources_->count(); ++row) setup.sources.push_back(Std(sources_->item(row)->text()));
    setup.recursive = recursive_->isChecked();
    setup.output = toFolder_->isChecked() ? OutputMode::Folder
                   : inPlace_->isChecked() ? OutputMode::InPlace
                                           : OutputMode::Suffix;
    setup.folder = Std(folder_->text());
    setup.suffix = Std(suffix_->text());
    setup.text = Std(text_->toPlainText());
    setup.face = Std(face_->currentText());
    setup.sizePercent = size_->value();
    setup.colour = Std(colour_->currentText());
    setup.opacity = opacity_->value();
    setup.outlinePercent = outline_->value();
    setup.shadow = Std(shadow_->text());
    setup.angle = angle_->value();
    setup.tile = tile_->isChecked();
    setup.spacingPercent = spacing_->value();
    setup.logo = Std(logo_->text());
    setup.logoWidthPercent = logoWidth_->value();
    // Each checked cell overwrites gravity, so the last checked one wins; with none checked,
    // gravity keeps BatchSetup's own value.
    for (int cell = 0; cell < 9; ++cell)
        if (grid_[size_t(cell)]->isChecked()) setup.gravity = cell;
    setup.marginPercent = margin_->value();
    setup.extra = extra_;
    return setup;
}

void BatchWindow::showSetup(const BatchSetup& setup)
{
    // changed() does nothing while showing_ is set, so the call at the end starts one redraw once
    // every control holds the new setup.
    showing_ = true;
    sources_->clear();
    for (const std::string& source : setup.sources) sources_->addItem(Qt8(source));
    // Selecting the first source gives previewedFile a current item to show.
    if (sources_->count() > 0) sources_->setCurrentRow(0);
    recursive_->setChecked(setup.recursive);
    toFolder_->setChecked(setup.output == OutputMode::Folder);
    beside_->setChecked(setup.output == OutputMode::Suffix);
    inPlace_->setChecked(setup.output == OutputMode::InPlace);
    folder_->setText(Qt8(setup.folder));
    suffix_->setText(Qt8(setup.suffix));
    text_->setPlainText(Qt8(setup.text));
    face_->setCurrentText(Qt8(setup.face));
    size_->setValue(setup.sizePercent);
    colour_->setCurrentText(Qt8(setup.colour));
    opacity_->setValue(setup.opacity);
    outline_->setValue(setup.outlinePercent);
    shadow_->setText(Qt8(setup.shadow));
    angle_->setValue(setup.angle);
    tile_->setChecked(setup.tile);
    spacing_->setValue(setup.spacingPercent);
    logo_->setText(Qt8(setup.logo));
    logoWidth_->setValue(setup.logoWidthPercent);
    // A gravity outside 0 to 8 leaves every cell unchecked.
    for (int cell = 0; cell < 9; ++cell) grid_[size_t(cell)]->setChecked(cell == setup.gravity);
    margin_->setValue(setup.marginPercent);
    extra_ = setup.extra;
    showing_ = false;
    changed();
}

void BatchWindow::changed()
{
    if (!showing_) redraw_.start();
}

// Chooses the file the preview shows: a failure picked by double click while one is set, else the
// current source, else the first. An empty list gives an empty string. A folder is walked as a run
// would walk it, and its first picture is cached under a key that tells the recursive walk apart,
// e.g. "/photos" and "/photos\n-r". A folder with no picture caches the empty string, so it is not
// walked again.
std::string BatchWindow::previewedFile()
{
    if (!shownFailure_.empty()) return shownFailure_;
    const QListWidgetItem* item = sources_->currentItem() ? sources_->currentItem() : sources_->item(0);
    if (item == nullptr) return {};
    const std::string source = Std(item->text());
    std::error_code error;
    if (!std::filesystem::is_directory(source, error)) return source;
    // A folder shows its first picture, as the run would take it.
    const std::string key = source + (recursive_->isChecked() ? "\n-r" : "");
    const auto found = firstPictures_.find(key);
    if (found != firstPictures_.end()) return found->second;
    cli::MarkOptions walk;
    walk.inputs = {source};
    walk.recursive = recursive_->isChecked();
    // The suffix gives the walk an output choice; only the jobs' inputs are used.
    walk.suffix = "_";
    const cli::MarkPlan plan = cli::PlanJobs(walk);
    const std::string first = plan.jobs.empty() ? std::string() : plan.jobs.front().input;
    firstPictures_[key] = first;
    return first;
}

// Builds the options from a copy of the setup, so a mistake in any setting shows as a note in the
// preview instead of a picture.
void BatchWindow::redrawPreview()
{
    const std::string file = previewedFile();
    if (file.empty()) {
        preview_->showNote("添加图片或文件夹后，这里显示写入后的样子");
        return;
    }
    BatchSetup look = setup();
    // Only how the picture is marked matters here, not where the result goes.
    look.sources = {file};
    look.output = OutputMode::Suffix;
    look.suffix = "_";
    try {
        const cli::MarkOptions options = MarkOptionsOf(look);
        const std::shared_ptr<const cli::PreviewPicture> picture = cache_.picture(file, options.maxPixels);
        if (!picture) return;  // drawn once it is read
        preview_->showImage(cli::DrawPreview(*picture, cli::SettingsOf(options)));
    } catch (...) {
        preview_->showNote(Qt8(cli::MessageOf(std::current_exception())));
    }
}

void BatchWindow::setRunning(bool running)
{
    // The keyboard goes from 开始 to 停止 and back, so that Enter starts
    // the next run as it started this one.
    // (A button that loses its enabled state passes the focus on at once.)
    QPushButton* const from = running ? start_ : stop_;
    QPushButton* const to = running ? stop_ : start_;
    const bool keyboardHere = from->hasFocus() || focusWidget() == nullptr;
    // Enabled and focused before from is disabled, so the focus that from gives up lands on an
    // enabled button.
    to->setEnabled(true);
    if (keyboardHere) to->setFocus();
    from->setEnabled(false);
}

}  // namespace batchwindow
