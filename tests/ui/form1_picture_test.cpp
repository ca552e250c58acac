/*
 * Exercises the main form's picture commands against real files in the fixture's temporary folder:
 * loading through the open dialog and the record of extension, kind and size a load leaves,
 * failures in the error box, drawing errors, watermarking, the font dialog, saving, the fixed-path
 * commands and the picture viewer. Dialog answers are queued on the dialogs object before a press,
 * a nullopt file answer acting as Cancel, and every error box shown is appended to errors.
 * Pictures come from Solid or Gradient and are written by writeBmp or writeJpeg, and Diff gives
 * the bounds of the pixels where two bitmaps differ.
 */
#include "form1_fixture.h"

#include "rtl/Graphics.h"

#include <QLabel>
#include <QLineEdit>

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>

namespace form1_test {
namespace {

using testing_support::ReadAll;
using testing_support::WriteAll;

// Two bytes searched for in an encoded JPEG to find the frame header whose size fields the
// oversized-picture test overwrites.
constexpr uint8_t kStartOfFrame[] = {0xFF, 0xC0};

std::string caption(const ui::TForm1& form)
{
    return form.Label3->text().toStdString();
}

// Matching is byte-exact and case-sensitive: only .bmp, .jpg and .jpeg are recognised, while
// capitals, a bare dot, .jpe and a trailing space all give Other.
TEST(KindOfExtension, ComparesTheExactBytes)
{
    const std::pair<const char*, ui::ExtensionKind> cases[] = {
        {".bmp", ui::ExtensionKind::Bmp},    {".jpg", ui::ExtensionKind::Jpeg},  {".jpeg", ui::ExtensionKind::Jpeg},
        {".BMP", ui::ExtensionKind::Other},  {".JPG", ui::ExtensionKind::Other}, {".Jpeg", ui::ExtensionKind::Other},
        {"", ui::ExtensionKind::Other},      {".", ui::ExtensionKind::Other},    {".jpe", ui::ExtensionKind::Other},
        {".bmp ", ui::ExtensionKind::Other},
    };
    for (const auto& [extension, kind] : cases) EXPECT_EQ(ui::KindOfExtension(extension), kind) << extension;
}

TEST_F(Form1Test, LoadingFillsTheRecordAndTheSizeCaption)
{
    const std::string bmp = writeBmp("x.bmp", Solid(127, 64, 0, 0, 255));
    load(bmp);
    ASSERT_TRUE(errors.empty()) << lastError();
    EXPECT_EQ(form->Loaded().LoadedExt, ".bmp");
    EXPECT_EQ(form->Loaded().Kind, ui::ExtensionKind::Bmp);
    EXPECT_EQ(form->Loaded().LoadedWidth, 127);
    EXPECT_EQ(form->Loaded().LoadedHeight, 64);
    EXPECT_EQ(caption(*form), "图片分辨率：127 64");
    EXPECT_TRUE(form->Picture().holds<picture::Bitmap>());

    const std::string jpeg = writeJpeg("y.JPG", Solid(40, 30, 0, 255, 0));
    load(jpeg);
    ASSERT_TRUE(errors.empty()) << lastError();
    EXPECT_EQ(form->Loaded().LoadedExt, ".JPG");
    // Kind Other does not stop the file loading as a JPEG image, and its size still reaches the
    // caption because this file really holds JPEG data.
    EXPECT_EQ(form->Loaded().Kind, ui::ExtensionKind::Other) << "only the exact lower-case extensions count";
    EXPECT_EQ(caption(*form), "图片分辨率：40 30");
    EXPECT_TRUE(form->Picture().holds<picture::JpegImage>());

    // Cancel changes nothing.
    dialogs->files.push_back(std::nullopt);
    // The handler is called directly; the queued nullopt makes the dialog return Cancel.
    form->Button12Click();
    EXPECT_EQ(form->Loaded().LoadedExt, ".JPG");
}

TEST_F(Form1Test, LoadFailuresLeaveTheStateTheTableGives)
{
    const picture::Bitmap red = Solid(127, 64, 0, 0, 255);
    load(writeBmp("first.bmp", red));
    ASSERT_EQ(caption(*form), "图片分辨率：127 64");

    // A BMP named .BMP shows, then fails in the size step.
    load(writeBmp("x.BMP", Solid(20, 10, 255, 0, 0)));
    // The .BMP name gives kind Other, so the size step reads the file as JPEG and rejects the
    // bitmap bytes; the 20-wide picture already shows while the loaded width and caption keep the
    // earlier 127 x 64.
    EXPECT_EQ(lastError(), "Not a JPEG file: starts with 0x42 0x4d.");
    EXPECT_EQ(errors.back().caption, "shuiyin");
    EXPECT_EQ(form->Loaded().LoadedExt, ".BMP");
    EXPECT_EQ(form->Picture().width(), 20);
    EXPECT_EQ(form->Loaded().LoadedWidth, 127);
    EXPECT_EQ(caption(*form), "图片分辨率：127 64");

    struct Case {
        std::string name;
        std::vector<uint8_t> content;
        std::string message;
        std::string extension;
    };
    // The dot in the folder name a.b leaves photo without an extension, so the recorded extension
    // is empty while the message still shows a dot.
    std::filesystem::create_directory(dir.path() / "a.b");
    const Case cases[] = {
        {"bmpdata.jpg", picture::WriteBmp(red), "Not a JPEG file: starts with 0x42 0x4d.", ".jpg"},
        {"x.png", {1, 2, 3}, "Unknown picture file extension (.png)", ".png"},
        {"a.b/photo", {1, 2, 3}, "Unknown picture file extension (.)", ""},
        {"bad.bmp", {'B', 'M', 0, 0}, "Bitmap image is not valid.", ".bmp"},
    };
    for (const Case& c : cases) {
        WriteAll(file(c.name), c.content);
        const size_t before = errors.size();
        load(file(c.name));
        // Each failing load reports exactly one error box.
        ASSERT_EQ(errors.size(), before + 1) << c.name;
        EXPECT_EQ(lastError(), c.message) << c.name;
        EXPECT_EQ(form->Loaded().LoadedExt, c.extension) << c.name;
        // None of these failures replaces the 20-wide picture from x.BMP, while the recorded
        // extension follows each new name.
        EXPECT_EQ(form->Picture().width(), 20) << c.name << ": the picture stays";
    }
    load(file("missing.jpg"));
    EXPECT_EQ(lastError(), "Cannot open file \"" + file("missing.jpg") + "\". No such file or directory.");
}

TEST_F(Form1Test, EmptyFilesLoadAsEmptyPictures)
{
    WriteAll(file("empty.jpg"), {});
    load(file("empty.jpg"));
    ASSERT_TRUE(errors.empty()) << lastError();
    // An empty file raises no error with either extension; its size reads 0 x 0 and nothing is
    // drawn.
    EXPECT_EQ(caption(*form), "图片分辨率：0 0");
    WriteAll(file("empty.bmp"), {});
    load(file("empty.bmp"));
    ASSERT_TRUE(errors.empty()) << lastError();
    EXPECT_EQ(caption(*form), "图片分辨率：0 0");
    EXPECT_TRUE(form->Image1->shownImage().isNull());
}

TEST_F(Form1Test, APictureThatCannotBeDrawnIsReportedOncePerChange)
{
    // A frame far too big for memory: the header reads, drawing it fails.
    std::vector<uint8_t> bytes = picture::EncodeJpeg(Solid(16, 16, 1, 2, 3));
    const auto sof = std::search(bytes.begin(), bytes.end(), std::begin(kStartOfFrame), std::end(kStartOfFrame));
    ASSERT_NE(sof, bytes.end());
    const uint8_t size[] = {0xFF, 0xDC, 0xFF, 0xDC};  // 65500 high and wide
    std::copy(std::begin(size), std::end(size), sof + 5);
    WriteAll(file("huge.jpg"), bytes);
    // Loading reads only the header, so the 65500 x 65500 size reaches the caption without error.
    load(file("huge.jpg"));
    ASSERT_TRUE(errors.empty()) << lastError();
    EXPECT_EQ(caption(*form), "图片分辨率：65500 65500");

    // The shown image stays null, and processing events lets the report from the failed draw reach
    // errors.
    const auto paint = [&] {
        EXPECT_TRUE(form->Image1->shownImage().isNull());
        QCoreApplication::processEvents();
    };
    paint();
    ASSERT_EQ(errors.size(), 1u) << "reported after the paint";
    EXPECT_EQ(lastError(), "Out of memory.");
    paint();
    EXPECT_EQ(errors.size(), 1u) << "painting the same picture again reports nothing";
    // Loading the same file again counts as a new picture, so its failed draw is reported a second
    // time.
    load(file("huge.jpg"));
    paint();
    EXPECT_EQ(errors.size(), 2u) << "a new picture is drawn, and reported, anew";
}

TEST_F(Form1Test, LoadWithoutRecordReloadsTheRememberedNameOnCancel)
{
    // With nothing loaded, a cancelled load reloads an empty remembered name, which fails as a
    // name without extension.
    dialogs->files.push_back(std::nullopt);
    press(form->Button3);
    EXPECT_EQ(lastError(), "Unknown picture file extension (.)");

    load(writeBmp("x.bmp", Solid(8, 8, 0, 0, 0)));
    const std::string other = writeJpeg("other.jpg", Solid(30, 20, 9, 9, 9));
    dialogs->files.push_back(other);
    // Choosing another file puts the JPEG in the picture but leaves the record and caption of
    // x.bmp.
    press(form->Button3);
    EXPECT_TRUE(form->Picture().holds<picture::JpegImage>());
    EXPECT_EQ(form->Loaded().LoadedExt, ".bmp");
    EXPECT_EQ(form->Loaded().LoadedWidth, 8);
    EXPECT_EQ(caption(*form), "图片分辨率：8 8");

    // Cancel loads the remembered name again.
    form->Picture().assignBitmap(picture::Bitmap());
    dialogs->files.push_back(std::nullopt);
    press(form->Button3);
    EXPECT_EQ(form->Picture().width(), 30);
}

TEST_F(Form1Test, WatermarkOnABmpLandsAtTheScaledPointAndAddsUp)
{
    const picture::Bitmap white = Solid(1024, 768, 255, 255, 255);
    load(writeBmp("big.bmp", white));
    press(form->Button8);
    ASSERT_TRUE(errors.empty()) << lastError();
    const picture::Bitmap first = form->Picture().asShown();
    const Changes c = Diff(white, first);
    ASSERT_TRUE(c.any());
    // The default coordinates 20, 10 are scaled from the 309 x 277 area to the 1024 x 768 picture:
    // 20 * 1024 / 309 ≈ 66.3 and 10 * 768 / 277 ≈ 27.7, so ink starts at or after (66, 27) and
    // within 6 and 11 pixels of it.
    EXPECT_GE(c.left, 66);
    EXPECT_GE(c.top, 27);
    EXPECT_LT(c.left, 66 + 6);
    EXPECT_LT(c.top, 27 + 11);
    // Red ink, in the watermark colour.
    bool red = false;
    for (int y = c.top; y <= c.bottom; ++y)
        for (int x = c.left; x <= c.right; ++x) {
            const uint32_t p = PixelAt(first, x, y);
            // A loose colour test: red above 0xC0 with green and blue below 0x60 counts as red
            // ink.
            red = red || ((p >> 16) > 0xC0 && ((p >> 8) & 0xFF) < 0x60 && (p & 0xFF) < 0x60);
        }
    EXPECT_TRUE(red);

    // 150 scales to about 497 (150 * 1024 / 309), so the new text lands to the right while the
    // first stays, each press drawing on top of the last on a BMP.
    form->Edit2->setText("150");
    press(form->Button8);
    const picture::Bitmap second = form->Picture().asShown();
    const Changes both = Diff(white, second);
    EXPECT_EQ(both.left, c.left) << "the first text stays";
    EXPECT_GT(both.right, c.right);
}

TEST_F(Form1Test, WatermarkOnAJpegStartsAgainFromTheFile)
{
    const std::string source = writeJpeg("photo.jpg", Solid(1024, 768, 200, 200, 200));
    load(source);
    const picture::Bitmap original = picture::DecodeJpeg(ReadAll(source));

    // An empty text still turns the JPEG into a bitmap but changes no pixel.
    form->Edit1->setText("");
    press(form->Button8);
    ASSERT_TRUE(errors.empty()) << lastError();
    ASSERT_TRUE(form->Picture().holds<picture::Bitmap>());
    EXPECT_FALSE(Diff(original, form->Picture().asShown()).any()) << "an empty text draws nothing";

    form->Edit1->setText("AB");
    press(form->Button8);
    const Changes first = Diff(original, form->Picture().asShown());
    ASSERT_TRUE(first.any());
    form->Edit2->setText("200");
    press(form->Button8);
    const Changes second = Diff(original, form->Picture().asShown());
    // Nothing differs left of where the first text ended, so its ink is gone: each press decodes
    // the file afresh.
    EXPECT_GT(second.left, first.right) << "only the latest press is seen";
    EXPECT_EQ(form->Loaded().LoadedExt, ".jpg");
}

TEST_F(Form1Test, WatermarkConvertsTheBoxesFirstAndDrawsOnlyForKnownExtensions)
{
    // The coordinate boxes are converted before anything else, so a non-number fails even with no
    // picture loaded.
    form->Edit2->setText("abc");
    press(form->Button8);
    EXPECT_EQ(lastError(), "'abc' is not a valid integer value.");

    const picture::Bitmap white = Solid(64, 64, 255, 255, 255);
    load(writeBmp("x.BMP", white));  // fails in the size step, the picture shows it
    // Drops the size-step error from the load, so the check below sees only the press.
    errors.clear();
    form->Edit2->setText("1");
    press(form->Button8);
    // Kind Other: the press converts the boxes, then draws nothing and reports nothing.
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(Diff(white, form->Picture().asShown()).any());
}

TEST_F(Form1Test, FontDialogGivesColourAndFaceToTheTextBoxAndKeepsTheSize)
{
    ui::FontDialogAnswer noColour;
    noColour.choice.face = "DejaVu Sans";
    noColour.choice.sizeTenths = 200;
    noColour.choice.bold = true;
    noColour.choice.color = rtl::clBlue;
    dialogs->fonts.push_back(noColour);
    form->SpeedButton1->click();
    EXPECT_EQ(form->Edit1Font.Name, "DejaVu Sans");
    // With colorPicked false the text box takes the dialog font's own colour, clWindowText, not
    // the blue in the choice; its pixel size stays 15 whatever point size is chosen.
    EXPECT_EQ(form->Edit1Font.Color, rtl::clWindowText) << "no colour picked: the dialog font's colour";
    EXPECT_EQ(form->FontDialog1.Font.Size(), 20);
    EXPECT_EQ(form->Edit1->font().pixelSize(), 15);

    ui::FontDialogAnswer halfPoint = noColour;
    halfPoint.choice.sizeTenths = 105;
    halfPoint.colorPicked = true;
    dialogs->fonts.push_back(halfPoint);
    form->SpeedButton1->click();
    EXPECT_EQ(dialogs->fontStarts.back().sizeTenths, 200) << "each showing starts from the last choice";
    // 10.5 points are stored as a height of -14 pixels and read back as 11 whole points.
    EXPECT_EQ(form->FontDialog1.Font.Height, -14);
    EXPECT_EQ(form->FontDialog1.Font.Size(), 11);
    EXPECT_EQ(form->Edit1Font.Color, rtl::clBlue);

    form->SpeedButton1->click();  // Cancel
    EXPECT_EQ(form->Edit1Font.Color, rtl::clBlue);
    EXPECT_EQ(form->FontDialog1.Font.Size(), 11);
    EXPECT_EQ(dialogs->fontStarts.back().sizeTenths, 105) << "the confirmed 10.5 points, not the 11 they draw at";

    // Confirming that start again keeps the height.
    ui::FontDialogAnswer again = halfPoint;
    // Confirming the dialog's own 105-tenth start must give -14 again, not a height worked out
    // from the rounded 11 points.
    again.choice.sizeTenths = dialogs->fontStarts.back().sizeTenths;
    dialogs->fonts.push_back(again);
    form->SpeedButton1->click();
    EXPECT_EQ(form->FontDialog1.Font.Height, -14);
}

TEST_F(Form1Test, SaveFollowsTheRecordNotTheName)
{
    const picture::Bitmap blue = Solid(33, 17, 255, 0, 0);
    load(writeBmp("x.bmp", blue));
    dialogs->files.push_back(file("out.jpg"));
    press(form->Button13);
    ASSERT_TRUE(errors.empty()) << lastError();
    EXPECT_EQ(ReadAll(file("out.jpg")), picture::WriteBmp(blue)) << "a .bmp record writes the bitmap";

    const std::string source = writeJpeg("photo.jpg", Gradient(40, 30));
    load(source);
    dialogs->files.push_back(file("out.bmp"));
    press(form->Button13);
    const auto saved = ReadAll(file("out.bmp"));
    ASSERT_GE(saved.size(), 2u);
    EXPECT_EQ(saved[0], 0xFF);
    EXPECT_EQ(saved[1], 0xD8);
    EXPECT_NE(saved, ReadAll(source)) << "re-encoded, not the loaded bytes";
    EXPECT_TRUE(form->Picture().holds<picture::JpegImage>()) << "the picture itself is unchanged";

    // Cancel in the save dialog writes nothing and reports nothing.
    dialogs->files.push_back(std::nullopt);
    press(form->Button13);
    EXPECT_TRUE(errors.empty());
}

TEST_F(Form1Test, SavingNothingIsRefusedAndCreatesNoFile)
{
    dialogs->files.push_back(file("nothing.jpg"));
    press(form->Button13);
    EXPECT_EQ(lastError(), "There is no picture to save.");
    EXPECT_FALSE(std::filesystem::exists(file("nothing.jpg")));

    WriteAll(file("empty.bmp"), {});
    // A picture loaded from an empty file counts as no picture as well.
    load(file("empty.bmp"));
    dialogs->files.push_back(file("nothing.bmp"));
    press(form->Button13);
    EXPECT_EQ(lastError(), "There is no picture to save.");
    EXPECT_FALSE(std::filesystem::exists(file("nothing.bmp")));
}

// Points the fixed-path commands at a folder through SHUIYIN_DRIVE_E for the object's lifetime;
// the destructor removes the variable so later tests get the E: paths again.
class DriveE {
public:
    explicit DriveE(const std::string& folder) { ::setenv("SHUIYIN_DRIVE_E", folder.c_str(), 1); }
    ~DriveE() { ::unsetenv("SHUIYIN_DRIVE_E"); }
};

TEST_F(Form1Test, FixedPathCommandsUseTheDriveFolder)
{
    press(form->Button7);  // nothing loaded: nothing happens
    EXPECT_TRUE(errors.empty());

    const std::string source = writeJpeg("src.jpg", Solid(100, 60, 255, 255, 255));
    load(source);
    press(form->Button7);
    // Without the variable the path stays E:\sdf.bmp, which cannot be created here.
    EXPECT_EQ(lastError(), "Cannot create file \"E:\\sdf.bmp\". No such file or directory.");

    DriveE drive(dir.path().string());
    press(form->Button7);
    EXPECT_EQ(ReadAll(file("sdf.bmp")), ReadAll(source)) << "a JPEG picture writes its own bytes";

    // Button9 is silent without its source and writes the stamped JPEG with it.
    errors.clear();
    // Button9 reads aa.jpg from the drive folder; while that file is absent the press reports
    // nothing and writes no a1.jpg.
    press(form->Button9);
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(std::filesystem::exists(file("a1.jpg")));
    std::filesystem::copy_file(source, file("aa.jpg"));
    press(form->Button9);
    EXPECT_TRUE(errors.empty());
    const auto written = ReadAll(file("a1.jpg"));
    ASSERT_GT(written.size(), 2u);
    // The written JPEG keeps the 100-pixel width, and the form now shows a stamped bitmap whose
    // ink starts at least 5 rows down and within the first 10 columns.
    const picture::Bitmap stamped = picture::DecodeJpeg(written);
    EXPECT_EQ(stamped.width(), 100);
    ASSERT_TRUE(form->Picture().holds<picture::Bitmap>());
    const picture::Bitmap& shown = std::get<picture::Bitmap>(form->Picture().graphic());
    const Changes ink = Diff(picture::DecodeJpeg(ReadAll(source)), shown);
    ASSERT_TRUE(ink.any());
    EXPECT_GE(ink.top, 5);
    EXPECT_LT(ink.left, 10);
}

TEST_F(Form1Test, StampingCommands)
{
    const picture::Bitmap black = Solid(200, 100, 0, 0, 0);
    load(writeBmp("x.bmp", black));
    // On black the stamped text starts at or after (20, 10) and reaches below row 30 through its
    // second line.
    press(form->Button6);
    const picture::Bitmap white = form->Picture().asShown();
    const Changes c = Diff(black, white);
    ASSERT_TRUE(c.any());
    EXPECT_GE(c.left, 20);
    EXPECT_GE(c.top, 10);
    EXPECT_GT(c.bottom, 30) << "the second line at (20, 30)";

    // Button10: a confirmed .jpg is decoded and stamped; the record stays.
    const std::string jpeg = writeJpeg("p.jpg", Solid(120, 80, 0, 0, 0));
    dialogs->files.push_back(jpeg);
    press(form->Button10);
    ASSERT_TRUE(form->Picture().holds<picture::Bitmap>());
    EXPECT_EQ(form->Picture().width(), 120);
    EXPECT_EQ(form->Loaded().LoadedExt, ".bmp");

    // JPEG data named .JPG is read as BMP, fails, and nothing happens or is reported.
    std::filesystem::copy_file(jpeg, file("p.JPG"));
    dialogs->files.push_back(file("p.JPG"));
    press(form->Button10);
    EXPECT_EQ(form->Picture().width(), 120);
    EXPECT_TRUE(errors.empty());
}

TEST_F(Form1Test, DoubleClickShowsTheViewerAtThePicturesSize)
{
    const picture::Bitmap picture = Solid(123, 45, 1, 2, 3);
    load(writeBmp("x.bmp", picture));
    // The handler opens the viewer at the picture's 123 x 45 in normal state, showing the form's
    // own pixels rather than a copy.
    form->Image1DblClick();
    EXPECT_TRUE(viewer->isVisible());
    EXPECT_EQ(viewer->size(), QSize(123, 45));
    EXPECT_EQ(viewer->WindowState(), ui::TWindowState::wsNormal);
    EXPECT_TRUE(viewer->shownPicture().sharesPixelsWith(std::get<picture::Bitmap>(form->Picture().graphic())));
    // A double click on the viewer hides it again.
    viewer->FormDblClick();
    EXPECT_FALSE(viewer->isVisible());
}

}  // namespace
}  // namespace form1_test
