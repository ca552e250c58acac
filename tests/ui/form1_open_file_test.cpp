// A picture named on the command line or dropped on the main window loads as
// one chosen with "加载图片" does, with its failures in the error box once the
// event loop takes the load up.
#include "form1_fixture.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace form1_test {
namespace {

using testing_support::WriteAll;

// What a load leaves behind for the commands after it.
struct Outcome {
    std::string loadedExt;
    int32_t loadedWidth = 0;
    int32_t loadedHeight = 0;
    ui::ExtensionKind kind = ui::ExtensionKind::Other;
    std::string caption;
    std::string rememberedName;
    int pictureWidth = 0;
    std::vector<std::string> errors;  // "caption: text" of each error box
    bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o)
{
    out << "{" << o.loadedExt << " " << o.loadedWidth << "x" << o.loadedHeight << " kind " << int(o.kind) << " \""
        << o.caption << "\" name " << o.rememberedName << " picture width " << o.pictureWidth << " errors";
    for (const std::string& e : o.errors) out << " \"" << e << "\"";
    return out << "}";
}

class OpenFileTest : public Form1Test {
protected:
    Outcome outcome(ui::TForm1& f, size_t errorsBefore) const
    {
        Outcome o{f.Loaded().LoadedExt,     f.Loaded().LoadedWidth, f.Loaded().LoadedHeight, f.Loaded().Kind,
                  f.Label3->text().toStdString(), f.OpenDialog1.FileName, f.Picture().width(),  {}};
        for (size_t i = errorsBefore; i < errors.size(); ++i) o.errors.push_back(errors[i].caption + ": " + errors[i].text);
        return o;
    }

    // Runs what the event loop has been asked to do.
    static void runPostedWork()
    {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // Offers the mime data to the main window as a drag entering it, then
    // drops it; true when the window took the drop as a copy.
    bool dragAndDrop(const QMimeData& data, Qt::DropActions actions)
    {
        const QPoint overPicture(150, 250);
        QDragEnterEvent enter(overPicture, actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &enter);
        QDropEvent drop(overPicture, actions, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form.get(), &drop);
        EXPECT_EQ(enter.isAccepted(), drop.isAccepted()) << "the drag is taken or refused from its start";
        return drop.isAccepted() && drop.dropAction() == Qt::CopyAction;
    }

    static std::unique_ptr<QMimeData> files(const std::vector<QUrl>& urls)
    {
        auto data = std::make_unique<QMimeData>();
        data->setUrls(QList<QUrl>(urls.begin(), urls.end()));
        return data;
    }
};

// One window loads through its open dialog, the other as at start-up; after
// every step both hold the same record, caption, remembered name, picture
// and error messages, the failures included.
TEST_F(OpenFileTest, AStartUpLoadEndsAsAChosenFileDoes)
{
    ui::TForm1 started;
    WriteAll(file("bmpdata.jpg"), picture::WriteBmp(Solid(9, 9, 0, 0, 0)));
    WriteAll(file("x.png"), {1, 2, 3});
    WriteAll(file("empty.jpg"), {});
    const std::string steps[] = {
        writeBmp("first.bmp", Solid(127, 64, 0, 0, 255)),
        writeBmp("x.BMP", Solid(20, 10, 255, 0, 0)),  // shows, then the size step fails
        file("bmpdata.jpg"),
        file("x.png"),
        file("missing.jpg"),
        writeJpeg("photo.jpeg", Solid(40, 30, 0, 255, 0)),
        file("empty.jpg"),
    };
    for (const std::string& name : steps) {
        size_t before = errors.size();
        load(name);
        const Outcome chosen = outcome(*form, before);

        before = errors.size();
        started.LoadPictureFileLater(name);
        EXPECT_EQ(errors.size(), before) << name << ": nothing happens before the event loop runs";
        runPostedWork();
        EXPECT_EQ(outcome(started, before), chosen) << name;
    }
}

TEST_F(OpenFileTest, TheLoadedNameServesTheCommandsThatReadTheOpenDialog)
{
    const std::string source = writeJpeg("photo.jpg", Solid(200, 150, 255, 255, 255));
    form->LoadPictureFileLater(source);
    runPostedWork();
    ASSERT_TRUE(errors.empty()) << lastError();
    EXPECT_EQ(form->Label3->text().toStdString(), "图片分辨率：200 150");

    // "写入水印" reads the JPEG again from the dialog's name.
    press(form->Button8);
    ASSERT_TRUE(errors.empty()) << lastError();
    ASSERT_TRUE(form->Picture().holds<picture::Bitmap>());
    EXPECT_TRUE(Diff(picture::DecodeJpeg(testing_support::ReadAll(source)), form->Picture().asShown()).any());

    // "载入图片" cancelled loads the name again; "加载图片" offers it.
    dialogs->files.push_back(std::nullopt);
    press(form->Button3);
    EXPECT_TRUE(form->Picture().holds<picture::JpegImage>());
    ASSERT_FALSE(dialogs->fileRequests.empty());
    EXPECT_EQ(dialogs->fileRequests.back().fileName, source);
    dialogs->files.push_back(std::nullopt);
    press(form->Button12);
    EXPECT_EQ(dialogs->fileRequests.back().fileName, source);
}

TEST_F(OpenFileTest, ADroppedFileLoadsOnceTheDropIsOver)
{
    const std::string name = writeBmp("水印 照片#1.bmp", Solid(31, 17, 0, 0, 255));
    const auto data = files({QUrl::fromLocalFile(QString::fromStdString(name))});
    ASSERT_TRUE(dragAndDrop(*data, Qt::CopyAction | Qt::MoveAction));
    EXPECT_TRUE(form->Loaded().LoadedExt.empty()) << "the drop returns before the picture is read";
    runPostedWork();
    ASSERT_TRUE(errors.empty()) << lastError();
    EXPECT_EQ(form->Loaded().LoadedExt, ".bmp");
    EXPECT_EQ(form->Loaded().LoadedWidth, 31);
    EXPECT_EQ(form->Label3->text().toStdString(), "图片分辨率：31 17");
    EXPECT_EQ(form->OpenDialog1.FileName, name);

    // A file that cannot be read ends in the error box, after the drop.
    WriteAll(file("text.jpg"), {'h', 'i'});
    const auto bad = files({QUrl::fromLocalFile(QString::fromStdString(file("text.jpg")))});
    ASSERT_TRUE(dragAndDrop(*bad, Qt::CopyAction));
    EXPECT_TRUE(errors.empty());
    runPostedWork();
    EXPECT_EQ(lastError(), "Not a JPEG file: starts with 0x68 0x69.");
    EXPECT_EQ(form->Loaded().LoadedExt, ".jpg");
    EXPECT_EQ(form->Picture().width(), 31);
}

TEST_F(OpenFileTest, DragsOfAnythingButOneLocalFileToCopyAreRefused)
{
    const QUrl first = QUrl::fromLocalFile(QString::fromStdString(writeBmp("a.bmp", Solid(8, 8, 0, 0, 0))));
    const QUrl second = QUrl::fromLocalFile(QString::fromStdString(writeBmp("b.bmp", Solid(9, 9, 0, 0, 0))));
    auto text = std::make_unique<QMimeData>();
    text->setText(first.toLocalFile());
    struct Case {
        const char* what;
        std::unique_ptr<QMimeData> data;
        Qt::DropActions actions;
    };
    Case cases[] = {
        {"two files", files({first, second}), Qt::CopyAction},
        {"a remote file", files({QUrl("http://example.invalid/a.bmp")}), Qt::CopyAction},
        {"no file at all", files({}), Qt::CopyAction},
        {"a path as plain text", std::move(text), Qt::CopyAction},
        {"a file offered only to move", files({first}), Qt::MoveAction},
        {"a file offered only to link", files({first}), Qt::LinkAction},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(dragAndDrop(*c.data, c.actions)) << c.what;
        runPostedWork();
        EXPECT_TRUE(form->Loaded().LoadedExt.empty()) << c.what;
        EXPECT_TRUE(errors.empty()) << c.what << ": " << lastError();
    }
}

}  // namespace
}  // namespace form1_test
