#include "form1_fixture.h"

#include "rtl/Exceptions.h"
#include "text/HexCodec.h"

#include <gmock/gmock.h>

#include <QLineEdit>
#include <QTest>
#include <QTimer>

namespace form1_test {
namespace {

using testing_support::ReadAll;
using testing_support::WriteAll;

void tab(int times)
{
    for (int i = 0; i < times; ++i) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(QApplication::focusWidget(), &key);
    }
}

TEST_F(Form1Test, TwoTabsFromTheLastBoxAndEnterDumpThePictureBytes)
{
    const std::string source = writeJpeg("photo.jpg", Solid(64, 48, 10, 200, 30));
    load(source);
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->Edit3->setFocus();
    tab(2);
    ASSERT_EQ(QApplication::focusWidget(), form->Button1);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(form->Button1, &enter);

    const auto bytes = ReadAll(source);
    EXPECT_EQ(form->RichEdit1->text(), text::BytesToHex(bytes));
    EXPECT_TRUE(form->RichEdit1->text().starts_with("FFD8"));
    EXPECT_TRUE(form->Picture().holds<picture::JpegImage>()) << "the dump does not change the picture";

    // After drawing, the picture is a bitmap and dumps as a BMP file image.
    press(form->Button6);
    press(form->Button1);
    EXPECT_TRUE(form->RichEdit1->text().starts_with("424D"));
}

TEST_F(Form1Test, ACloseRequestedDuringTheDumpWaitsForItsEnd)
{
    // Big enough that the dump lets events through at least once.
    form->Picture().assignBitmap(Gradient(3000, 2000));
    const std::string expected = text::BytesToHex(form->Picture().saveToBytes());
    form->show();
    int pictureChanges = 0;
    bool openDuringTheDump = false;
    QTimer::singleShot(0, form.get(), [&] {
        form->close();
        openDuringTheDump = form->isVisible();
        form->Picture().assignBitmap(Solid(2, 2, 0, 0, 0));  // a command run meanwhile
        ++pictureChanges;
    });
    press(form->Button1);
    EXPECT_EQ(pictureChanges, 1);
    EXPECT_TRUE(openDuringTheDump);
    EXPECT_EQ(form->RichEdit1->text(), expected) << "the run keeps the bytes it started with";
    EXPECT_FALSE(form->isVisible()) << "the close took effect after the dump";
}

// A main window whose first dump runs out of memory after letting events run once.
class DumpFailsOnceForm : public ui::TForm1 {
protected:
    void ProcessPendingEvents() override
    {
        TForm1::ProcessPendingEvents();
        if (!failed_) {
            failed_ = true;
            throw rtl::EOutOfMemory(rtl::kOutOfMemory);
        }
    }

private:
    bool failed_ = false;
};

TEST_F(Form1Test, ACloseRequestedDuringADumpThatFailsTakesEffectWhenItEnds)
{
    useForm<DumpFailsOnceForm>();
    form->Picture().assignBitmap(Gradient(3000, 2000));
    form->show();
    bool openDuringTheDump = false;
    QTimer::singleShot(0, form.get(), [&] {
        form->close();
        openDuringTheDump = form->isVisible();
    });
    press(form->Button1);
    EXPECT_TRUE(openDuringTheDump);
    EXPECT_EQ(lastError(), "Out of memory.");
    EXPECT_FALSE(form->isVisible()) << "the close took effect when the failed dump ended";

    // The close is spent: a later dump that succeeds leaves the window open.
    form->show();
    press(form->Button1);
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(form->RichEdit1->text().starts_with("424D"));
}

TEST_F(Form1Test, DumpOfNothingEmptiesTheBox)
{
    press(form->Button1);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(form->RichEdit1->text(), "");

    form->RichEdit1->setText("typed");
    WriteAll(file("empty.bmp"), {});
    load(file("empty.bmp"));
    press(form->Button1);
    EXPECT_EQ(form->RichEdit1->text(), "");
}

TEST_F(Form1Test, RestoreShowsTheJpegInTheMaximizedViewer)
{
    const std::string source = writeJpeg("photo.jpg", Solid(64, 48, 10, 200, 30));
    load(source);
    press(form->Button1);
    std::string text = form->RichEdit1->text();
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    form->RichEdit1->setText(text + "\r\n");
    press(form->Button2);
    ASSERT_TRUE(errors.empty()) << lastError();
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_EQ(viewer->WindowState(), ui::TWindowState::wsMaximized);
    EXPECT_EQ(viewer->shownPicture().width(), 64);
    EXPECT_EQ(viewer->geometry(), viewer->screen()->availableGeometry());

    // Maximized for good: the full-size show keeps the state.
    viewer->FormDblClick();
    form->Image1DblClick();
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_EQ(viewer->WindowState(), ui::TWindowState::wsMaximized);
}

TEST_F(Form1Test, RestoreFailuresArriveWhereTheyShould)
{
    // The start-up box holds one line break: no FF D8, the viewer stays hidden.
    press(form->Button2);
    // Its one byte, then the first of the end-of-image marker libjpeg supplies.
    EXPECT_THAT(lastError(), testing::MatchesRegex("Not a JPEG file: starts with 0x.. 0xff\\."));
    EXPECT_FALSE(viewer->isVisible());

    // An empty box shows the viewer, then fails to decode nothing.
    form->RichEdit1->setText("");
    press(form->Button2);
    EXPECT_EQ(lastError(), "Empty input file.");
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_EQ(form->RichEdit1->text(), "");
}

// A JPEG whose header reads well but whose quantisation tables are gone:
// decoding fails only once the pixels are wanted.
std::vector<uint8_t> WithoutQuantTables(const std::vector<uint8_t>& jpeg)
{
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
        const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (jpeg[at + 1] != 0xDB) out.insert(out.end(), jpeg.begin() + ptrdiff_t(at), jpeg.begin() + ptrdiff_t(at + 2 + length));
        at += 2 + length;
    }
    out.insert(out.end(), jpeg.begin() + ptrdiff_t(at), jpeg.end());
    return out;
}

TEST_F(Form1Test, ARestoreThatDrawsNothingLeavesNoEarlierPictureInTheViewer)
{
    const std::vector<uint8_t> jpeg = picture::EncodeJpeg(Solid(64, 48, 10, 200, 30));
    const std::string good = text::BytesToHex(jpeg);
    struct Case {
        const char* what;
        std::string text;
        const char* message;
    };
    const Case failures[] = {
        {"an empty box", "", "Empty input file."},
        {"a good header over broken data", text::BytesToHex(WithoutQuantTables(jpeg)),
         "Quantization table 0x00 was not defined."},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.what);
        form->RichEdit1->setText(good);
        press(form->Button2);
        ASSERT_EQ(viewer->shownPicture().width(), 64);
        errors.clear();
        form->RichEdit1->setText(c.text);
        press(form->Button2);
        EXPECT_EQ(lastError(), c.message);
        EXPECT_TRUE(viewer->isVisible());
        EXPECT_TRUE(viewer->shownPicture().empty());
        // What the viewer paints is its background, not the earlier picture.
        const QImage painted = viewer->grab(QRect(0, 0, 64, 48)).toImage();
        EXPECT_EQ(painted.pixelColor(10, 10).name(), viewer->palette().color(QPalette::Button).name());
    }
}

TEST_F(Form1Test, TextFilesRoundTripAndKeepTheTextFilter)
{
    const std::string text = "FFD8FFE0\r\n00112233";
    form->RichEdit1->setText(text);
    dialogs->files.push_back(file("dump.txt"));
    press(form->Button4);
    ASSERT_TRUE(errors.empty()) << lastError();
    const auto saved = ReadAll(file("dump.txt"));
    ASSERT_GT(saved.size(), 5u);
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + 5), "{\\rtf");

    form->RichEdit1->setText("other");
    dialogs->files.push_back(file("dump.txt"));
    press(form->Button5);
    ASSERT_TRUE(errors.empty()) << lastError();
    EXPECT_EQ(form->RichEdit1->text(), text);

    // Both dialogs list text files from now on, Cancel included.
    dialogs->files.push_back(std::nullopt);
    press(form->Button12);
    EXPECT_EQ(dialogs->fileRequests.back().filters.front().first, "Txt(*.txt)");
    EXPECT_EQ(dialogs->fileRequests.back().defaultExt, "*.txt");

    // Plain text imports with every line break made CR LF.
    WriteAll(file("plain.txt"), {'A', 'B', '\n', 'C', '\r', 'D'});
    dialogs->files.push_back(file("plain.txt"));
    press(form->Button5);
    EXPECT_EQ(form->RichEdit1->text(), "AB\r\nC\r\nD");

    dialogs->files.push_back(file("missing.txt"));
    press(form->Button5);
    EXPECT_EQ(lastError(), "Cannot open file \"" + file("missing.txt") + "\". No such file or directory.");
    EXPECT_EQ(form->RichEdit1->text(), "AB\r\nC\r\nD");
}

}  // namespace
}  // namespace form1_test
