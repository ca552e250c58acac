// The main window "图片增加水印": its controls at their fixed places, and the
// command handlers. Handlers stay thin: they read their controls, call the
// library and put the result back; failures end in the error box.
#pragma once

#include "Dialogs.h"
#include "picture/Picture.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QDragEnterEvent;
class QDropEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace widgets {
class HexBox;
class PictureArea;
}

namespace ui {

class TForm2;

// The branch that "写入水印" and "保存图片" take for a loaded picture, by its
// extension's exact bytes: ".bmp" is Bmp, ".jpg" and ".jpeg" are Jpeg, and
// everything else (".BMP" and no extension included) is Other.
enum class ExtensionKind { Bmp, Jpeg, Other };
ExtensionKind KindOfExtension(std::string_view extension);

// The loaded-picture record: what the last "加载图片" loaded. Only that
// command writes it; it describes that picture even when another one is shown.
struct LoadedPicture {
    std::string LoadedExt;  // the extension as extracted, dot included, case kept
    int32_t LoadedWidth = 0;
    int32_t LoadedHeight = 0;
    ExtensionKind Kind = ExtensionKind::Other;  // decided from LoadedExt when it is set
};

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The viewer, created hidden after the main window.
    void SetViewer(TForm2* viewer) { Form2 = viewer; }

    // Controls, in the order the window holds them.
    widgets::HexBox* RichEdit1;
    QPushButton* Button1;
    QPushButton* Button2;
    TOpenDialog OpenDialog1;
    QPushButton* Button3;
    QPushButton* Button4;
    TSaveDialog SaveDialog1;
    QPushButton* Button5;
    QPushButton* Button6;
    QPushButton* Button7;
    QPushButton* Button8;
    QPushButton* Button9;
    QPushButton* Button10;
    QLineEdit* Edit1;
    QPushButton* Button12;
    QPushButton* Button13;
    QLabel* Label1;
    QLineEdit* Edit2;
    QLineEdit* Edit3;
    QLabel* Label2;
    QFrame* Panel1;
    widgets::PictureArea* Image1;
    QLabel* Label3;
    TFontDialog FontDialog1;
    QToolButton* SpeedButton1;
    QLabel* Label4;

    // The watermark's colour and face live in the text box's font.
    TFont Edit1Font;

    picture::Picture& Picture() { return picture_; }
    const LoadedPicture& Loaded() const { return loaded_; }

    // "加载图片" for a name chosen elsewhere (the command line, a drop) as well
    // as in the open dialog: the dialog remembers it as if chosen in it.
    // Failures pass to the caller.
    void LoadPictureFile(std::string name);
    // The same once the event loop takes it up, failures in the error box: a
    // drop must not wait for the box, nor a start-up load for the window.
    void LoadPictureFileLater(const std::string& name);

    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button8Click();
    void Button9Click();
    void Button10Click();
    void Button12Click();
    void Button13Click();
    void SpeedButton1Click();
    void Image1DblClick();
    void Image1MouseMove(int x, int y);
    void Image1MouseLeave();

protected:
    // Lets the events that arrived meanwhile run, from inside a long command (the dump).
    virtual void ProcessPendingEvents();

    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void FormCreate();
    // Runs a command under the window's failure policy (widgets/Failures.h).
    void runCommand(const std::function<void()>& command);
    void applyEdit1Font();
    std::optional<picture::Bitmap> WatermarkJpegFile(const std::string& source, const std::string& text,
                                                     const std::string& dest);

    picture::Picture picture_;
    LoadedPicture loaded_;
    TForm2* Form2 = nullptr;
    int dumpsRunning_ = 0;  // the dump lets events run, a close among them, which waits for it
    bool closePending_ = false;
    bool placed_ = false;
};

// The hex box's text as JPEG data: converts the text and loads all floor(L / 2)
// bytes into the image, whether the conversion reached them or not. Decoder
// errors (EJPEG) pass to the caller.
void HexToJpeg(const std::string& hexText, picture::JpegImage& image);

}  // namespace ui
