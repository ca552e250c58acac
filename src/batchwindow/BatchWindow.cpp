// The batch window's controls and their layout.
#include "BatchWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace batchwindow {

namespace {

// Copies of at most this many pixels on their longer edge: sharp in a pane
// on a large screen, a few megabytes each.
constexpr int kPreviewEdge = 1600;
// Changes that come quickly (typing, a spin box held down) are drawn once.
constexpr int kRedrawDelayMs = 30;

// The fields the text menu inserts, with what each stands for.
const std::pair<const char*, const char*> kFields[] = {
    {"{DateTimeOriginal:%Y}", "拍摄年份"},
    {"{DateTimeOriginal:%Y-%m-%d}", "拍摄日期"},
    {"{Make}", "相机厂商"},
    {"{Model}", "相机型号"},
    {"{Artist}", "作者"},
    {"{Copyright}", "版权"},
    {"{name}", "文件名"},
};

// The arrows on the place grid, row by row like kGravityNames, so one index gives a cell's arrow,
// its name and the gravity it sets: 0 top left, 4 centre, 8 bottom right.
const char* const kGridArrows[9] = {"↖", "↑", "↗", "←", "·", "→", "↙", "↓", "↘"};

// A percentage box from 0 to `most` in steps of 0.5 with one decimal; at 0 it shows `none` instead
// of a number, so a field where 0 means none or a default reads as such, the size box as 默认 (8 磅).
QDoubleSpinBox* PercentBox(double most, const QString& none)
{
    auto* box = new QDoubleSpinBox;
    box->setRange(0, most);
    box->setDecimals(1);
    box->setSingleStep(0.5);
    box->setSuffix(" %");
    box->setSpecialValueText(none);
    return box;
}

}  // namespace

// Room for a note or a small picture; beyond that the pane grows with the five parts the
// constructor's top row gives it.
PreviewPane::PreviewPane(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(360, 270);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// An image and a note are never both kept: paintEvent draws the note only while the image is null,
// so each setter clears the other.
void PreviewPane::showImage(const QImage& image)
{
    image_ = image;
    note_.clear();
    update();
}

void PreviewPane::showNote(const QString& note)
{
    image_ = QImage();
    note_ = note;
    update();
}

void PreviewPane::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().dark());
    if (image_.isNull()) {
        painter.setPen(palette().brightText().color());
        painter.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, note_);
        return;
    }
    // Scaled for the screen only: never enlarged, the proportions kept.
    const QSize fitted = image_.size().boundedTo(size()).expandedTo(QSize(1, 1));
    const QSize shown = image_.size().scaled(fitted, Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image_);
}

BatchWindow::BatchWindow(const BatchSetup& setup, QWidget* parent)
    : QDialog(parent), cache_(kPreviewEdge)
{
    setWindowTitle("批量水印");
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setAcceptDrops(true);
    // Made before the layout, which holds it directly; the make* calls fill every control pointer
    // that connectChanges and showSetup use, so they come first.
    preview_ = new PreviewPane;

    auto* left = new QVBoxLayout;
    left->addWidget(makeSources(), 1);
    left->addWidget(makeOutput());
    auto* middle = new QVBoxLayout;
    middle->addWidget(makeMark());
    middle->addWidget(makePlace());
    middle->addStretch();
    auto* top = new QHBoxLayout;
    top->addLayout(left, 3);
    top->addLayout(middle, 3);
    top->addWidget(preview_, 5);
    auto* whole = new QVBoxLayout(this);
    whole->addLayout(top, 1);
    whole->addWidget(makeRun());
    resize(1180, 760);

    // Single-shot: each timeout draws the preview once and the timer does not repeat until started
    // again.
    redraw_.setSingleShot(true);
    redraw_.setInterval(kRedrawDelayMs);
    connect(&redraw_, &QTimer::timeout, this, [this] { redrawPreview(); });
    // Any picture the cache finishes brings a redraw, whichever file it was; a failure, below, is
    // shown only for the file previewed now, so a slow read of a picture already left behind does
    // not cover the current one.
    connect(&cache_, &PreviewCache::loaded, this, [this] { redrawPreview(); });
    connect(&cache_, &PreviewCache::failed, this, [this](const QString& name, const QString& message) {
        if (name.toStdString() == previewedFile()) preview_->showNote(name + "\n" + message);
    });
    connect(&run_, &BatchRun::reported, this, &BatchWindow::RunReported);
    connect(&run_, &BatchRun::advanced, this, &BatchWindow::RunAdvanced);
    connect(&run_, &BatchRun::ended, this, &BatchWindow::RunEnded);
    // After every control exists and before showSetup, so filling the controls from the setup
    // reaches changed() through the same signals as the user's edits.
    connectChanges();
    showSetup(setup);
    setRunning(false);
    start_->setFocus();
}

QWidget* BatchWindow::makeSources()
{
    auto* box = new QGroupBox("来源");
    sources_ = new QListWidget;
    sources_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto* addFiles = new QPushButton("添加文件…");
    auto* addFolder = new QPushButton("添加文件夹…");
    auto* remove = new QPushButton("移除");
    recursive_ = new QCheckBox("包括子文件夹");
    auto* buttons = new QHBoxLayout;
    // With autoDefault off, a focused button does not become the dialog's default, so these never
    // take Enter from start_.
    for (QPushButton* button : {addFiles, addFolder, remove}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(sources_, 1);
    layout->addLayout(buttons);
    layout->addWidget(recursive_);
    connect(addFiles, &QPushButton::clicked, this, &BatchWindow::AddFilesClick);
    connect(addFolder, &QPushButton::clicked, this, &BatchWindow::AddFolderClick);
    connect(remove, &QPushButton::clicked, this, &BatchWindow::RemoveClick);
    return box;
}

QWidget* BatchWindow::makeOutput()
{
    auto* box = new QGroupBox("输出");
    // The three radio buttons end up children of the same group box, so Qt keeps only one of them
    // checked.
    toFolder_ = new QRadioButton("输出到文件夹");
    folder_ = new QLineEdit;
    auto* browse = new QPushButton("浏览…");
    browse->setAutoDefault(false);
    beside_ = new QRadioButton("保存在原文件旁，文件名加后缀");
    suffix_ = new QLineEdit;
    inPlace_ = new QRadioButton("覆盖原文件");
    auto* layout = new QGridLayout(box);
    layout->addWidget(toFolder_, 0, 0, 1, 2);
    layout->addWidget(folder_, 1, 0);
    layout->addWidget(browse, 1, 1);
    layout->addWidget(beside_, 2, 0, 1, 2);
    layout->addWidget(suffix_, 3, 0, 1, 2);
    layout->addWidget(inPlace_, 4, 0, 1, 2);
    connect(browse, &QPushButton::clicked, this, &BatchWindow::BrowseFolderClick);
    return box;
}

QToolButton* BatchWindow::makeFieldsMenu()
{
    auto* button = new QToolButton;
    button->setText("插入字段");
    // InstantPopup opens the menu on any click, since the button has no action of its own.
    button->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(button);
    for (const auto& [field, meaning] : kFields) {
        QAction* action = menu->addAction(QString("%1  %2").arg(meaning, field));
        // Each action keeps its own QString copy of the field and inserts it at text_'s cursor;
        // the menu line shows the meaning first, then the field.
        connect(action, &QAction::triggered, this, [this, field = QString(field)] { text_->insertPlainText(field); });
    }
    button->setMenu(menu);
    return button;
}

QWidget* BatchWindow::makeMark()
{
    auto* box = new QGroupBox("水印");
    text_ = new QPlainTextEdit;
    text_->setTabChangesFocus(true);
    // Tall enough for three lines in the control's font, plus 12 pixels.
    text_->setFixedHeight(text_->fontMetrics().lineSpacing() * 3 + 12);
    face_ = new QComboBox;
    // Editable, so a family missing from the installed list can still be typed.
    face_->setEditable(true);
    face_->addItems(QFontDatabase::families());
    size_ = PercentBox(100, "默认 (8 磅)");
    size_->setToolTip("字高，占较短边的百分比");
    colour_ = new QComboBox;
    // Editable: the list offers a few values, and any text --colour takes can be typed, as the
    // setup's colour field holds it.
    colour_->setEditable(true);
    colour_->addItems({"red", "white", "black", "auto", "rgba(255,255,255,0.8)"});
    auto* pick = new QToolButton;
    pick->setText("…");
    auto* colourRow = new QHBoxLayout;
    colourRow->addWidget(colour_, 1);
    colourRow->addWidget(pick);
    opacity_ = new QSpinBox;
    opacity_->setRange(0, 100);
    opacity_->setSuffix(" %");
    outline_ = PercentBox(100, "无");
    outline_->setToolTip("描边宽度，占字高的百分比");
    shadow_ = new QLineEdit;
    shadow_->setPlaceholderText("DX,DY[,模糊]");
    angle_ = new QDoubleSpinBox;
    angle_->setRange(-360, 360);
    angle_->setSuffix("°");
    tile_ = new QCheckBox("平铺");
    spacing_ = PercentBox(100, "默认间距");
    spacing_->setToolTip("平铺的间距，占较短边的百分比");
    auto* tileRow = new QHBoxLayout;
    tileRow->addWidget(tile_);
    tileRow->addWidget(spacing_, 1);
    logo_ = new QLineEdit;
    auto* browseLogo = new QToolButton;
    browseLogo->setText("…");
    logoWidth_ = PercentBox(100, "默认宽度");
    logoWidth_->setToolTip("标志的宽度，占图片宽度的百分比");
    auto* logoRow = new QHBoxLayout;
    logoRow->addWidget(logo_, 1);
    logoRow->addWidget(browseLogo);
    logoRow->addWidget(logoWidth_);

    auto* form = new QFormLayout(box);
    auto* textRow = new QHBoxLayout;
    textRow->addWidget(text_, 1);
    textRow->addWidget(makeFieldsMenu(), 0, Qt::AlignTop);
    form->addRow("文字", textRow);
    form->addRow("字体", face_);
    form->addRow("大小", size_);
    form->addRow("颜色", colourRow);
    form->addRow("不透明度", opacity_);
    form->addRow("描边", outline_);
    form->addRow("阴影", shadow_);
    form->addRow("角度", angle_);
    form->addRow("", tileRow);
    form->addRow("标志", logoRow);
    connect(pick, &QToolButton::clicked, this, &BatchWindow::PickColourClick);
    connect(browseLogo, &QToolButton::clicked, this, &BatchWindow::BrowseLogoClick);
    return box;
}

QWidget* BatchWindow::makePlace()
{
    auto* box = new QGroupBox("位置");
    auto* cells = new QGridLayout;
    cells->setSpacing(2);
    // Placed by cell / 3 and cell % 3: cell 5 lands on row 1, column 2, with the → arrow and the
    // tooltip kGravityNames[5]. A click passes its cell to GridClick, and grid_ keeps the buttons
    // by the same index.
    for (int cell = 0; cell < 9; ++cell) {
        auto* button = new QToolButton;
        button->setText(kGridArrows[cell]);
        button->setCheckable(true);
        button->setFixedSize(28, 28);
        button->setToolTip(kGravityNames[cell]);
        cells->addWidget(button, cell / 3, cell % 3);
        connect(button, &QToolButton::clicked, this, [this, cell] { GridClick(cell); });
        grid_[size_t(cell)] = button;
    }
    // At most half the shorter edge, and shown as 0 at 0 rather than a word.
    margin_ = PercentBox(50, "0");
    margin_->setToolTip("与边缘的距离，占较短边的百分比");
    auto* side = new QFormLayout;
    side->addRow("边距", margin_);
    // An unchecked grid stands for gravity -1 in the setup.
    side->addRow(new QLabel("不选：主窗口的默认位置"));
    auto* layout = new QHBoxLayout(box);
    layout->addLayout(cells);
    layout->addLayout(side, 1);
    return box;
}

QWidget* BatchWindow::makeRun()
{
    auto* panel = new QWidget;
    progress_ = new QProgressBar;
    progressText_ = new QLabel;
    failures_ = new QListWidget;
    failures_->setMaximumHeight(110);
    summary_ = new QLabel;
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    start_ = new QPushButton("开始");
    // The dialog's default button; the others below have autoDefault off so none becomes default
    // when focused.
    start_->setDefault(true);
    // The & makes Alt+S the stop key.
    stop_ = new QPushButton("停止(&S)");
    auto* copy = new QPushButton("复制命令");
    auto* load = new QPushButton("载入预设…");
    auto* save = new QPushButton("保存预设…");
    for (QPushButton* button : {stop_, copy, load, save}) button->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(load);
    buttons->addWidget(save);
    buttons->addWidget(copy);
    buttons->addStretch();
    buttons->addWidget(start_);
    buttons->addWidget(stop_);
    auto* bar = new QHBoxLayout;
    bar->addWidget(progress_, 1);
    bar->addWidget(progressText_);
    auto* layout = new QVBoxLayout(panel);
    // No margins of its own, so the panel lines up with the group boxes above.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(bar);
    layout->addWidget(failures_);
    layout->addWidget(summary_);
    layout->addLayout(buttons);
    connect(start_, &QPushButton::clicked, this, &BatchWindow::StartClick);
    connect(stop_, &QPushButton::clicked, this, &BatchWindow::StopClick);
    connect(copy, &QPushButton::clicked, this, &BatchWindow::CopyCommandClick);
    connect(load, &QPushButton::clicked, this, &BatchWindow::LoadPresetClick);
    connect(save, &QPushButton::clicked, this, &BatchWindow::SavePresetClick);
    connect(failures_, &QListWidget::itemDoubleClicked, this, &BatchWindow::FailureDoubleClick);
    return panel;
}

void BatchWindow::connectChanges()
{
    // Every control that feeds the setup ends in changed(); this one lambda serves all but the
    // source list.
    const auto changes = [this] { changed(); };
    // Forgets shownFailure_, the picture a failure's line asked to show, before changed() runs.
    connect(sources_, &QListWidget::currentRowChanged, this, [this] {
        shownFailure_.clear();
        changed();
    });
    for (QCheckBox* box : {recursive_, tile_}) connect(box, &QCheckBox::toggled, this, changes);
    for (QRadioButton* button : {toFolder_, beside_, inPlace_}) connect(button, &QRadioButton::toggled, this, changes);
    for (QLineEdit* edit : {folder_, suffix_, shadow_, logo_}) connect(edit, &QLineEdit::textChanged, this, changes);
    connect(text_, &QPlainTextEdit::textChanged, this, changes);
    for (QComboBox* box : {face_, colour_}) connect(box, &QComboBox::currentTextChanged, this, changes);
    for (QDoubleSpinBox* box : {size_, outline_, angle_, spacing_, logoWidth_, margin_})
        connect(box, &QDoubleSpinBox::valueChanged, this, changes);
    connect(opacity_, &QSpinBox::valueChanged, this, changes);
}

}  // namespace batchwindow
