#include "Unit1.h"

#include "Application.h"
#include "Unit2.h"
#include "picture/BmpCodec.h"
#include "rtl/FileIO.h"
#include "rtl/SysUtils.h"
#include "text/HexCodec.h"
#include "text/Rtf.h"
#include "text/TextFile.h"
#include "watermark/Placement.h"
#include "watermark/Watermark.h"
#include "widgets/Failures.h"
#include "widgets/HexBox.h"
#include "widgets/PictureArea.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDropEvent>
#include <QFile>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>

namespace ui {

namespace {

constexpr int kClientWidth = 352;
constexpr int kClientHeight = 428;
constexpr const char* kPictureFilter = "jpg(*.jpg)|*.jpg|bmp(*.bmp)|*.bmp";
constexpr const char* kTextFilter = "Txt(*.txt)|*.txt";

QFont tahoma(int pixels)
{
    QFont font("Tahoma");
    font.setPixelSize(pixels);
    return font;
}

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// The command buttons: where each sits and what it runs.
struct CommandButton {
    QPushButton* TForm1::*control;
    const char* caption;
    QRect place;
    void (TForm1::*handler)();
};

const CommandButton kCommandButtons[] = {
    {&TForm1::Button1, "转换为16进制", {72, 538, 97, 25}, &TForm1::Button1Click},
    {&TForm1::Button2, "还原", {184, 538, 75, 25}, &TForm1::Button2Click},
    {&TForm1::Button3, "载入图片", {280, 538, 75, 25}, &TForm1::Button3Click},
    {&TForm1::Button4, "保存到文本", {376, 538, 75, 25}, &TForm1::Button4Click},
    {&TForm1::Button5, "导入文本", {480, 538, 75, 25}, &TForm1::Button5Click},
    {&TForm1::Button6, "先加载图片再加水印", {513, 368, 161, 25}, &TForm1::Button6Click},
    {&TForm1::Button7, "保存", {680, 368, 75, 25}, &TForm1::Button7Click},
    {&TForm1::Button8, "写入水印", {127, 17, 75, 25}, &TForm1::Button8Click},
    {&TForm1::Button9, "Button9", {680, 399, 75, 25}, &TForm1::Button9Click},
    {&TForm1::Button10, "加载图片的时候已经增加了水印", {208, 430, 299, 25}, &TForm1::Button10Click},
    {&TForm1::Button12, "加载图片", {16, 17, 81, 25}, &TForm1::Button12Click},
    {&TForm1::Button13, "保存图片", {254, 17, 75, 25}, &TForm1::Button13Click},
};

// Counts a running command for as long as it runs, however it ends.
class Running {
public:
    explicit Running(int& count) : count_(count) { ++count_; }
    ~Running() { --count_; }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

private:
    int& count_;
};

// The one local file a drag offers to copy. Several files are refused rather
// than cut down to one, since the window holds a single picture; a drag that
// only offers to move is refused too, as its source would delete the file
// once the drop reported it moved.
std::optional<std::string> droppedFile(const QDropEvent& event)
{
    const QMimeData* data = event.mimeData();
    if (data == nullptr || !data->hasUrls() || !(event.possibleActions() & Qt::CopyAction)) return std::nullopt;
    const QList<QUrl> urls = data->urls();
    if (urls.size() != 1 || !urls.front().isLocalFile()) return std::nullopt;
    return QFile::encodeName(urls.front().toLocalFile()).toStdString();
}

}  // namespace

ExtensionKind KindOfExtension(std::string_view extension)
{
    if (extension == ".bmp") return ExtensionKind::Bmp;
    if (extension == ".jpg" || extension == ".jpeg") return ExtensionKind::Jpeg;
    return ExtensionKind::Other;
}

void HexToJpeg(const std::string& hexText, picture::JpegImage& image)
{
    image.loadFromBytes(text::HexToBinary(hexText));
}

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint)
{
    setWindowTitle(text("图片增加水印"));
    setFixedSize(kClientWidth, kClientHeight);
    setFont(tahoma(11));
    setAcceptDrops(true);

    const auto label = [this](const char* caption, int left, int top) {
        auto* l = new QLabel(text(caption), this);
        l->move(left, top);
        l->adjustSize();
        return l;
    };
    const auto edit = [this](const char* content, int left, int top, int width, int height) {
        auto* e = new QLineEdit(text(content), this);
        e->setGeometry(left, top, width, height);
        return e;
    };

    RichEdit1 = new widgets::HexBox(this);
    RichEdit1->setGeometry(561, 457, 361, 281);
    RichEdit1->setPlainFont(tahoma(11));
    for (const CommandButton& command : kCommandButtons) {
        auto* b = new QPushButton(text(command.caption), this);
        b->setGeometry(command.place);
        b->setAutoDefault(false);
        b->installEventFilter(this);
        connect(b, &QPushButton::clicked, this,
                [this, handler = command.handler] { runCommand([&] { (this->*handler)(); }); });
        this->*command.control = b;
    }
    Edit1 = edit("水印测试", 16, 48, 281, 26);
    Label1 = label("水印左上角坐标", 16, 83);
    Label1->resize(84, 13);
    Edit2 = edit("20", 143, 80, 80, 21);
    Edit3 = edit("10", 249, 80, 80, 21);
    Label2 = label("", 16, 103);

    Panel1 = new QFrame(this);
    Panel1->setGeometry(17, 122, 313, 281);
    Panel1->setFrameStyle(QFrame::Box | QFrame::Plain);
    Panel1->setLineWidth(2);
    QPalette framePalette = Panel1->palette();
    framePalette.setColor(QPalette::WindowText, framePalette.color(QPalette::Mid));
    Panel1->setPalette(framePalette);
    Panel1->setFocusPolicy(Qt::NoFocus);
    Image1 = new widgets::PictureArea(picture_, Panel1);
    Image1->setGeometry(Panel1->contentsRect());

    Label3 = label("", 18, 409);
    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setText(text("字体"));
    SpeedButton1->setGeometry(298, 48, 31, 26);
    SpeedButton1->setFocusPolicy(Qt::NoFocus);
    Label4 = label("双击查看大图", 257, 409);
    Label4->resize(72, 13);

    Edit1Font.Name = "Tahoma";
    Edit1Font.Height = -15;
    Edit1Font.Color = rtl::clRed;
    applyEdit1Font();

    // Tab order: the hex box first, then the off-screen buttons, then the visible controls.
    const QWidget* order[] = {RichEdit1, Button1, Button2,  Button3, Button4, Button5,  Button6, Button7,
                              Button8,   Button9, Button10, Edit1,   Button12, Button13, Edit2,   Edit3};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(const_cast<QWidget*>(order[i]), const_cast<QWidget*>(order[i + 1]));

    connect(SpeedButton1, &QToolButton::clicked, this, [this] { runCommand([this] { SpeedButton1Click(); }); });
    connect(Image1, &widgets::PictureArea::doubleClicked, this, [this] { runCommand([this] { Image1DblClick(); }); });
    connect(Image1, &widgets::PictureArea::pointerMoved, this, &TForm1::Image1MouseMove);
    connect(Image1, &widgets::PictureArea::pointerLeft, this, &TForm1::Image1MouseLeave);
    picture_.setOnChange([this] { Image1->update(); });
    Image1->setShowFailure(ShowErrorBox);

    RichEdit1->setFocus();
    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::FormCreate()
{
    OpenDialog1.Filter = kPictureFilter;
    OpenDialog1.DefaultExt = "*.jpg";
    SaveDialog1.Filter = kPictureFilter;
    SaveDialog1.DefaultExt = "*.jpg";
}

void TForm1::applyEdit1Font()
{
    QFont font(QString::fromStdString(Edit1Font.Name));
    font.setPixelSize(-Edit1Font.Height);
    Edit1->setFont(font);
    QPalette palette = Edit1->palette();
    const rtl::Rgb rgb = rtl::ResolveColor(Edit1Font.Color);
    palette.setColor(QPalette::Text, QColor(rgb.r, rgb.g, rgb.b));
    Edit1->setPalette(palette);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    // Enter presses the focused button, as Space does; it is the only way to
    // reach the buttons outside the visible area. The keypad's Enter comes
    // with the keypad flag and counts as Enter.
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        auto* pressed = qobject_cast<QPushButton*>(watched);
        if (pressed != nullptr && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            pressed->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (placed_) return;
    placed_ = true;
    // Centred on the primary screen by the outer frame's size, never above or
    // left of the desktop. (The window's own screen is only the one at its
    // position before it was placed.)
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        const QSize outer = frameGeometry().size();
        const int left = std::max(area.left() + (area.width() - outer.width()) / 2, screen->virtualGeometry().left());
        const int top = std::max(area.top() + (area.height() - outer.height()) / 2, screen->virtualGeometry().top());
        move(left, top);
    }
}

void TForm1::runCommand(const std::function<void()>& command)
{
    widgets::ReportFailure(ShowErrorBox, command);
    // A close asked for while a dump ran takes effect once the last one is
    // over, however it ended, and after its failure has been reported.
    if (dumpsRunning_ == 0 && closePending_) {
        closePending_ = false;
        close();
    }
}

void TForm1::ProcessPendingEvents()
{
    QCoreApplication::processEvents();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    if (dumpsRunning_ > 0) {
        closePending_ = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
    QApplication::quit();
}

void TForm1::dragEnterEvent(QDragEnterEvent* event)
{
    if (!droppedFile(*event)) return;
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TForm1::dropEvent(QDropEvent* event)
{
    const auto name = droppedFile(*event);
    if (!name) return;
    event->setDropAction(Qt::CopyAction);
    event->accept();
    LoadPictureFileLater(*name);
}

void TForm1::LoadPictureFileLater(const std::string& name)
{
    QTimer::singleShot(0, this, [this, name] { runCommand([&] { LoadPictureFile(name); }); });
}

// "加载图片"
void TForm1::Button12Click()
{
    if (!OpenDialog1.Execute(this)) return;
    LoadPictureFile(OpenDialog1.FileName);
}

// The record takes the extension before the file is read, and the size only
// once the whole load has succeeded.
void TForm1::LoadPictureFile(std::string name)
{
    OpenDialog1.FileName = name;
    loaded_.LoadedExt = rtl::ExtractFileExt(name);
    loaded_.Kind = KindOfExtension(loaded_.LoadedExt);
    picture_.loadFromFile(name);
    int width = 0;
    int height = 0;
    if (loaded_.Kind == ExtensionKind::Bmp) {
        width = picture_.width();
        height = picture_.height();
    } else if (const auto* jpeg = std::get_if<picture::JpegImage>(&picture_.graphic())) {
        // The picture holds these very bytes read as JPEG; their header gives the size.
        width = jpeg->width();
        height = jpeg->height();
    } else {
        picture::JpegImage sizeOnly;
        sizeOnly.loadFromFile(name);
        width = sizeOnly.width();
        height = sizeOnly.height();
    }
    loaded_.LoadedWidth = width;
    loaded_.LoadedHeight = height;
    Label3->setText(text("图片分辨率：") + QString::number(width) + " " + QString::number(height));
    Label3->adjustSize();
}

// "载入图片": Cancel reloads the name the dialog remembers.
void TForm1::Button3Click()
{
    OpenDialog1.Execute(this);
    picture_.loadFromFile(OpenDialog1.FileName);
}

// "写入水印"
void TForm1::Button8Click()
{
    const std::string watermarkText = Edit1->text().toStdString();
    const int32_t x = rtl::StrToInt(Edit2->text().toStdString());
    const int32_t px = watermark::ScaleCoordinate(x, loaded_.LoadedWidth, Image1->width());
    const int32_t y = rtl::StrToInt(Edit3->text().toStdString());
    const int32_t py = watermark::ScaleCoordinate(y, loaded_.LoadedHeight, Image1->height());
    const watermark::Stamp stamp{watermarkText, Edit1Font.Color, Edit1Font.Name, FontDialog1.Font.Size()};

    if (loaded_.Kind == ExtensionKind::Bmp) {
        picture::Bitmap& bitmap = picture_.bitmapForDrawing();
        watermark::DrawStamp(bitmap, px, py, stamp);
        picture_.changed();
    } else if (loaded_.Kind == ExtensionKind::Jpeg) {
        // Each press starts again from the file, so only the latest text is seen.
        picture::Bitmap working;
        if (auto decoded = watermark::DecodeJpegFile(OpenDialog1.FileName)) {
            working = std::move(*decoded);
            watermark::DrawStamp(working, px, py, stamp);
        }
        picture_.assignBitmap(working);
    }
}

// "保存图片": the path follows the record, never the chosen name; a picture
// with nothing to save is refused.
void TForm1::Button13Click()
{
    if (!SaveDialog1.Execute(this)) return;
    if (loaded_.Kind == ExtensionKind::Bmp)
        picture_.saveToFile(SaveDialog1.FileName);
    else
        picture_.saveAsJpeg(SaveDialog1.FileName);
}

// "保存": the picture in its own format at a fixed path. A picture holding
// nothing writes nothing; a bitmap without pixels writes an empty file.
void TForm1::Button7Click()
{
    if (picture_.hasGraphic()) rtl::WriteFileBytes("E:\\sdf.bmp", picture_.saveToBytes());
}

// "字体": colour and face go to the text box; the size stays in the dialog.
void TForm1::SpeedButton1Click()
{
    if (!FontDialog1.Execute(this)) return;
    Edit1Font.Color = FontDialog1.Font.Color;
    const bool faceChanged = Edit1Font.Name != FontDialog1.Font.Name;
    Edit1Font.Name = FontDialog1.Font.Name;
    applyEdit1Font();
    if (faceChanged) Edit1->resize(Edit1->width(), QFontMetrics(Edit1->font()).height() + 8);
}

// "先加载图片再加水印"
void TForm1::Button6Click()
{
    picture::Bitmap& bitmap = picture_.bitmapForDrawing();
    watermark::DrawStamp(bitmap, 20, 10, watermark::WhiteStamp("水印测试"));
    watermark::DrawStamp(bitmap, 20, 30, watermark::WhiteStamp("这是一个水印测试"));
    picture_.changed();
}

// "加载图片的时候已经增加了水印": stamps silently, whatever fails.
void TForm1::Button10Click()
{
    widgets::IgnoreFailure([this] {
        std::optional<picture::Bitmap> decoded;
        if (OpenDialog1.Execute(this)) {
            if (KindOfExtension(rtl::ExtractFileExt(OpenDialog1.FileName)) == ExtensionKind::Jpeg)
                decoded = watermark::DecodeJpegFile(OpenDialog1.FileName);
        }
        // Without a JPEG picture the file is read as a bitmap: after Cancel, the remembered one.
        picture::Bitmap working =
            decoded ? std::move(*decoded) : picture::ReadBmp(rtl::ReadFileBytes(OpenDialog1.FileName));
        watermark::DrawStamp(working, 0, 5, watermark::RedSystemStamp("这是一个测试"));
        picture_.assignBitmap(working);
    });
}

// Stamps silently too: whatever fails, the result is nothing.
std::optional<picture::Bitmap> TForm1::WatermarkJpegFile(const std::string& source, const std::string& text,
                                                         const std::string& dest)
{
    std::optional<picture::Bitmap> stamped;
    widgets::IgnoreFailure([&] {
        auto result = watermark::WatermarkJpegFile(source, text, dest);
        if (result) picture_.assignBitmap(*result);
        stamped = std::move(result);
    });
    return stamped;
}

// "Button9"
void TForm1::Button9Click()
{
    WatermarkJpegFile("E:\\aa.jpg", "quorvel网", "e:\\a1.jpg");
}

// Double-click on the picture area: the viewer at the picture's own size.
void TForm1::Image1DblClick()
{
    const picture::Bitmap shown = picture_.asShown();
    Form2->SetSize(shown.width(), shown.height());
    Form2->ShowViewer();
    Form2->DrawPicture(shown);
}

void TForm1::Image1MouseMove(int x, int y)
{
    Label2->setText(text("当前鼠标坐标") + QString::number(x) + " -- " + QString::number(y));
    Label2->adjustSize();
}

void TForm1::Image1MouseLeave()
{
    Label2->setText(text("当前鼠标不在图片范围内"));
    Label2->adjustSize();
}

// "转换为16进制": the picture's encoded bytes as hexadecimal text. Events keep
// flowing meanwhile; the bytes were taken before, so commands run in between
// do not change this run's result.
void TForm1::Button1Click()
{
    if (!picture_.hasGraphic()) {
        RichEdit1->setText(std::string());
        return;
    }
    const std::vector<uint8_t> bytes = picture_.saveToBytes();
    std::string hexText;
    {
        const Running dump(dumpsRunning_);
        hexText = text::DumpToHex(bytes, [this] { ProcessPendingEvents(); });
    }
    RichEdit1->setText(std::move(hexText));
    ProcessPendingEvents();
}

// "还原": the hex box's text as a JPEG, shown in the maximized viewer.
void TForm1::Button2Click()
{
    picture::JpegImage image;
    HexToJpeg(RichEdit1->text(), image);
    Form2->SetWindowState(TWindowState::wsMaximized);
    Form2->ShowViewer();
    if (!image.empty()) Form2->DrawPicture(image.bitmap());
}

// "保存到文本": the dialog keeps the text-file settings from now on.
void TForm1::Button4Click()
{
    SaveDialog1.Filter = kTextFilter;
    SaveDialog1.DefaultExt = "*.txt";
    if (!SaveDialog1.Execute(this)) return;
    const std::string document = text::WriteRtf(RichEdit1->text());
    rtl::WriteFileBytes(SaveDialog1.FileName,
                        std::span(reinterpret_cast<const uint8_t*>(document.data()), document.size()));
}

// "导入文本"
void TForm1::Button5Click()
{
    OpenDialog1.Filter = kTextFilter;
    OpenDialog1.DefaultExt = "*.txt";
    if (!OpenDialog1.Execute(this)) return;
    const std::vector<uint8_t> bytes = rtl::ReadFileBytes(OpenDialog1.FileName);
    RichEdit1->setText(text::ReadTextFile(bytes));
}

}  // namespace ui
