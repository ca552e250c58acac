/*
 * Builds the modal font dialog: a face edit above the installed families, a style list, a size
 * edit above common sizes, strike-out and underline boxes, a colour list and a sample. The
 * constructor creates the controls, lays them out and syncs the lists to the starting choice, and
 * only then connects the signals. Edits and lists mirror each other through follow, whose syncing_
 * flag drops the signals that a mirrored change sets off; follow then enables OK and redraws the
 * sample. choice() reads the controls over the starting choice, so a field that is blank,
 * unparsable or unselected keeps its starting value.
 */
#include "FontDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <array>

namespace ui {

namespace {

// Rows of the style list: bit 0 is bold, bit 1 italic.
constexpr std::array<const char*, 4> kStyles{"Regular", "Bold", "Italic", "Bold Italic"};

// Whole point sizes offered in the size list; a typed size that is not among them selects nothing.
constexpr std::array<int, 16> kSizes{8, 9, 10, 11, 12, 14, 16, 18, 20, 22, 24, 26, 28, 36, 48, 72};

// Goes through rtl::ResolveColor, so a system colour shows as an RGB value in both the swatches
// and the sample.
QColor ToQColor(rtl::TColor color)
{
    const rtl::Rgb rgb = rtl::ResolveColor(color);
    return QColor(rgb.r, rgb.g, rgb.b);
}

// 120 tenths shows as "12" and 105 as "10.5"; whole sizes have no decimal part, so they match the
// entries in the size list.
QString FormatTenths(int tenths)
{
    if (tenths % 10 == 0) return QString::number(tenths / 10);
    return QStringLiteral("%1.%2").arg(tenths / 10).arg(tenths % 10);
}

// Returns the first entry that equals the text, ignoring case, or null; the caller treats null as
// "no exact entry".
QListWidgetItem* FindText(QListWidget* list, const QString& text)
{
    for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->text().compare(text, Qt::CaseInsensitive) == 0) return list->item(row);
    }
    return nullptr;
}

// The entry the user selected. Lists are followed by their selection rather
// than their current entry: a list that takes the keyboard focus without a
// current entry makes its first one current, which is no choice.
QListWidgetItem* Selected(const QListWidget* list)
{
    const auto items = list->selectedItems();
    return items.isEmpty() ? nullptr : items.front();
}

// The buddy makes the label's "&" mnemonic move focus to that control.
QLabel* Caption(const QString& text, QWidget* buddy)
{
    auto* label = new QLabel(text);
    label->setBuddy(buddy);
    return label;
}

}  // namespace

std::optional<int> ParseSizeTenths(const QString& text)
{
    return rtl::ParseFontSizeTenths(text.toStdString());
}

FontDialogWindow::FontDialogWindow(const FontChoice& start, QWidget* parent) : QDialog(parent), start_(start)
{
    setWindowTitle(QStringLiteral("字体"));
    setModal(true);
    createFontControls(start);
    createEffectControls(start);
    QDialogButtonBox* buttons = createButtons();
    layOut(buttons);
    // The lists follow the starting face and size before any signal is
    // connected, so nothing set up here counts as a choice of the user.
    faceTyped(faceEdit_->text());
    // Also runs before any signal is connected, so this first sync of the size list is not taken
    // as a choice either.
    sizeTyped(sizeEdit_->text());
    updateSample();
    connectControls(buttons);
    // Focus starts in the face edit rather than in a list, which would otherwise make its first
    // entry current.
    faceEdit_->setFocus();
}

void FontDialogWindow::createFontControls(const FontChoice& start)
{
    faceEdit_ = new QLineEdit(QString::fromStdString(start.face));
    faceEdit_->setObjectName("faceEdit");
    faceList_ = new QListWidget;
    faceList_->setObjectName("faceList");
    faceList_->addItems(QFontDatabase::families());

    styleList_ = new QListWidget;
    styleList_->setObjectName("styleList");
    for (const char* style : kStyles) styleList_->addItem(QString::fromLatin1(style));
    // The row is built from two bits: bold sets bit 0 and italic sets bit 1, so bold italic gives
    // row 3, "Bold Italic".
    styleList_->setCurrentRow((start.bold ? 1 : 0) | (start.italic ? 2 : 0));

    sizeEdit_ = new QLineEdit(FormatTenths(start.sizeTenths));
    sizeEdit_->setObjectName("sizeEdit");
    // The pattern admits up to four digits and one decimal after "." or ","; it also admits
    // partial input such as "" or "10.", so whether OK is enabled depends on ParseSizeTenths.
    sizeEdit_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,4}([.,]\\d?)?")), sizeEdit_));
    sizeList_ = new QListWidget;
    sizeList_->setObjectName("sizeList");
    for (int size : kSizes) sizeList_->addItem(QString::number(size));
}

void FontDialogWindow::createEffectControls(const FontChoice& start)
{
    strikeOutBox_ = new QCheckBox(QStringLiteral("删除线(&K)"));
    strikeOutBox_->setObjectName("strikeOutBox");
    strikeOutBox_->setChecked(start.strikeOut);
    underlineBox_ = new QCheckBox(QStringLiteral("下划线(&U)"));
    underlineBox_->setObjectName("underlineBox");
    underlineBox_->setChecked(start.underline);

    colorList_ = new QListWidget;
    colorList_->setObjectName("colorList");
    for (const rtl::NamedColor& entry : rtl::kStandardColors) {
        QPixmap swatch(16, 12);
        swatch.fill(ToQColor(entry.color));
        auto* item = new QListWidgetItem(QIcon(swatch), QString::fromLatin1(entry.name), colorList_);
        // Each entry carries its TColor; choice() reads the colour back from this data, not from
        // the name shown.
        item->setData(Qt::UserRole, entry.color);
        // The entry equal to the starting colour becomes current, but the colour only counts once
        // colorChosen has run.
        if (entry.color == start.color) colorList_->setCurrentItem(item);
    }

    sample_ = new QLabel(QStringLiteral("AaBbYyZz 水印测试"));
    sample_->setObjectName("sampleLabel");
    sample_->setAlignment(Qt::AlignCenter);
    sample_->setMinimumSize(220, 70);
    // A large size is cut off in the box instead of growing the dialog.
    sample_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

QDialogButtonBox* FontDialogWindow::createButtons()
{
    auto* const buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    okButton_ = buttons->button(QDialogButtonBox::Ok);
    okButton_->setObjectName("okButton");
    okButton_->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName("cancelButton");
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    return buttons;
}

// Three columns stretched 3:2:1 for face, style and size; the style list spans the edit row and
// the list row because it has no edit above it.
void FontDialogWindow::layOut(QDialogButtonBox* buttons)
{
    auto* lists = new QGridLayout;
    lists->addWidget(Caption(QStringLiteral("字体(&F):"), faceEdit_), 0, 0);
    lists->addWidget(faceEdit_, 1, 0);
    lists->addWidget(faceList_, 2, 0);
    lists->addWidget(Caption(QStringLiteral("字形(&Y):"), styleList_), 0, 1);
    lists->addWidget(styleList_, 1, 1, 2, 1);
    lists->addWidget(Caption(QStringLiteral("大小(&S):"), sizeEdit_), 0, 2);
    lists->addWidget(sizeEdit_, 1, 2);
    lists->addWidget(sizeList_, 2, 2);
    lists->setColumnStretch(0, 3);
    lists->setColumnStretch(1, 2);
    lists->setColumnStretch(2, 1);

    auto* effects = new QGroupBox(QStringLiteral("效果"));
    auto* effectsLayout = new QVBoxLayout(effects);
    effectsLayout->addWidget(strikeOutBox_);
    effectsLayout->addWidget(underlineBox_);
    effectsLayout->addWidget(Caption(QStringLiteral("颜色(&C):"), colorList_));
    effectsLayout->addWidget(colorList_);
    colorList_->setMaximumHeight(110);

    auto* sampleBox = new QGroupBox(QStringLiteral("示例"));
    auto* sampleLayout = new QVBoxLayout(sampleBox);
    sampleLayout->addWidget(sample_);

    auto* lower = new QHBoxLayout;
    lower->addWidget(effects, 1);
    lower->addWidget(sampleBox, 2);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(lists);
    layout->addLayout(lower);
    layout->addWidget(buttons);
}

void FontDialogWindow::connectControls(QDialogButtonBox* buttons)
{
    // The face edit listens to textEdited, which only typing emits, so faceChosen's setText does
    // not call faceTyped. The size edit listens to textChanged, which setText also emits; in that
    // case sizeTyped reaches follow while syncing_ is set and does nothing.
    connect(faceEdit_, &QLineEdit::textEdited, this, &FontDialogWindow::faceTyped);
    connect(faceList_, &QListWidget::itemSelectionChanged, this, &FontDialogWindow::faceChosen);
    connect(styleList_, &QListWidget::itemSelectionChanged, this, &FontDialogWindow::updateSample);
    connect(sizeEdit_, &QLineEdit::textChanged, this, &FontDialogWindow::sizeTyped);
    connect(sizeList_, &QListWidget::itemSelectionChanged, this, &FontDialogWindow::sizeChosen);
    connect(strikeOutBox_, &QCheckBox::toggled, this, &FontDialogWindow::updateSample);
    connect(underlineBox_, &QCheckBox::toggled, this, &FontDialogWindow::updateSample);
    // A click on the entry already selected is a pick as well.
    connect(colorList_, &QListWidget::itemSelectionChanged, this, &FontDialogWindow::colorChosen);
    connect(colorList_, &QListWidget::itemClicked, this, &FontDialogWindow::colorChosen);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Starts from the starting choice and replaces only what the controls hold validly: a blank face,
// an unparsable size, a style list with no selection, or a colour not yet picked keeps its
// starting value.
FontChoice FontDialogWindow::choice() const
{
    FontChoice result = start_;
    const QString face = faceEdit_->text().trimmed();
    if (!face.isEmpty()) result.face = face.toStdString();
    if (const auto tenths = ParseSizeTenths(sizeEdit_->text())) result.sizeTenths = *tenths;
    if (const QListWidgetItem* style = Selected(styleList_)) {
        const int row = styleList_->row(style);
        result.bold = (row & 1) != 0;
        result.italic = (row & 2) != 0;
    }
    result.underline = underlineBox_->isChecked();
    result.strikeOut = strikeOutBox_->isChecked();
    const QListWidgetItem* color = Selected(colorList_);
    if (colorPicked_ && color != nullptr) result.color = color->data(Qt::UserRole).value<rtl::TColor>();
    return result;
}

// Stops re-entry: the signals raised by change() call follow again while syncing_ is set and
// return at once. OK is then enabled only for a non-blank face and a size that parses, and the
// sample is redrawn once.
void FontDialogWindow::follow(const std::function<void()>& change)
{
    if (syncing_) return;
    syncing_ = true;
    change();
    okButton_->setEnabled(!faceEdit_->text().trimmed().isEmpty() && ParseSizeTenths(sizeEdit_->text()).has_value());
    syncing_ = false;
    updateSample();
}

// Typing clears the list's selection unless the trimmed text names an entry exactly; a prefix only
// scrolls, so a partly typed face is not taken from the list.
void FontDialogWindow::faceTyped(const QString& text)
{
    follow([&] {
        // An exact name selects its entry; a beginning only scrolls to the first
        // entry it fits, the way a typed prefix searches a list.
        const QString wanted = text.trimmed();
        if (QListWidgetItem* item = FindText(faceList_, wanted)) {
            faceList_->setCurrentItem(item);
            faceList_->scrollToItem(item, QAbstractItemView::PositionAtTop);
        } else {
            faceList_->clearSelection();
            const auto matches = faceList_->findItems(wanted, Qt::MatchStartsWith);
            if (!wanted.isEmpty() && !matches.isEmpty())
                faceList_->scrollToItem(matches.front(), QAbstractItemView::PositionAtTop);
        }
    });
}

// Copies the selected family into the edit; a cleared selection leaves the edit as it is.
void FontDialogWindow::faceChosen()
{
    if (const QListWidgetItem* item = Selected(faceList_)) follow([&] { faceEdit_->setText(item->text()); });
}

// Only whole sizes can select an entry: "12" parses to 120 and finds "12", while "10.5" gives 105,
// matches nothing and clears the list's selection.
void FontDialogWindow::sizeTyped(const QString& text)
{
    follow([&] {
        const auto tenths = ParseSizeTenths(text);
        QListWidgetItem* item =
            tenths && *tenths % 10 == 0 ? FindText(sizeList_, QString::number(*tenths / 10)) : nullptr;
        if (item != nullptr) {
            sizeList_->setCurrentItem(item);
            sizeList_->scrollToItem(item);
        } else {
            sizeList_->clearSelection();
        }
    });
}

void FontDialogWindow::sizeChosen()
{
    if (const QListWidgetItem* item = Selected(sizeList_)) follow([&] { sizeEdit_->setText(item->text()); });
}

// A change that leaves nothing selected does not count as a pick; after the first pick, choice()
// takes the selected entry's colour.
void FontDialogWindow::colorChosen()
{
    if (Selected(colorList_) == nullptr) return;
    colorPicked_ = true;
    updateSample();
}

// Draws the sample from choice(), so it shows exactly what OK would return: the point size is
// tenths / 10 (105 gives 10.5), and the colour is set as the label's WindowText.
void FontDialogWindow::updateSample()
{
    const FontChoice current = choice();
    QFont font(QString::fromStdString(current.face));
    font.setPointSizeF(current.sizeTenths / 10.0);
    font.setBold(current.bold);
    font.setItalic(current.italic);
    font.setUnderline(current.underline);
    font.setStrikeOut(current.strikeOut);
    sample_->setFont(font);
    QPalette palette = sample_->palette();
    palette.setColor(QPalette::WindowText, ToQColor(current.color));
    sample_->setPalette(palette);
}

}  // namespace ui
