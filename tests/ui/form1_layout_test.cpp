/*
 * Drives the main watermark form through its fixture and checks what a user meets before any
 * picture work: each control's geometry and text, the focus cycle under Tab and Shift+Tab, keys
 * that press a button, the pointer readout over the picture, and how a loaded picture is scaled
 * into the picture area. Widgets are driven by sending Qt events to them directly, so only the
 * focus test needs the window shown and active. The fixture's dialogs object records each
 * open-file request, which lets a press be counted without a real dialog.
 */
#include "form1_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace form1_test {
namespace {

// One expected placement: a widget, its geometry relative to its parent, and its text, or nullptr
// where the widget shows none.
struct Place {
    QWidget* widget;
    int left, top, width, height;
    const char* text;  // nullptr: not checked
};

// Returns the text of buttons, line edits and labels; any other widget, such as the panel, gives
// an empty string, which is why its row passes nullptr.
QString textOf(QWidget* widget)
{
    if (auto* b = qobject_cast<QAbstractButton*>(widget)) return b->text();
    if (auto* e = qobject_cast<QLineEdit*>(widget)) return e->text();
    if (auto* l = qobject_cast<QLabel*>(widget)) return l->text();
    return {};
}

TEST_F(Form1Test, EveryControlSitsAtItsPlaceWithItsText)
{
    EXPECT_EQ(form->windowTitle(), QString::fromUtf8("图片增加水印"));
    EXPECT_EQ(form->size(), QSize(352, 428));
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    // Equal minimum and maximum sizes and no minimize or maximize hints keep the window at exactly
    // 352 x 428.
    EXPECT_FALSE(form->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));

    // Many rows lie outside the 352 x 428 window, the hex box at 561, 457 among them, so those
    // controls exist and take focus yet stay out of view.
    const Place places[] = {
        {form->Button12, 16, 17, 81, 25, "加载图片"},
        {form->Button8, 127, 17, 75, 25, "写入水印"},
        {form->Button13, 254, 17, 75, 25, "保存图片"},
        {form->Edit1, 16, 48, 281, 26, "水印测试"},
        {form->SpeedButton1, 298, 48, 31, 26, "字体"},
        {form->Edit2, 143, 80, 80, 21, "20"},
        {form->Edit3, 249, 80, 80, 21, "10"},
        {form->Panel1, 17, 122, 313, 281, nullptr},
        {form->RichEdit1, 561, 457, 361, 281, nullptr},
        {form->Button1, 72, 538, 97, 25, "转换为16进制"},
        {form->Button2, 184, 538, 75, 25, "还原"},
        {form->Button3, 280, 538, 75, 25, "载入图片"},
        {form->Button4, 376, 538, 75, 25, "保存到文本"},
        {form->Button5, 480, 538, 75, 25, "导入文本"},
        {form->Button6, 513, 368, 161, 25, "先加载图片再加水印"},
        {form->Button7, 680, 368, 75, 25, "保存"},
        {form->Button9, 680, 399, 75, 25, "Button9"},
        {form->Button10, 208, 430, 299, 25, "加载图片的时候已经增加了水印"},
    };
    for (const Place& p : places) {
        // The widget's text is streamed with a geometry failure so the message names the control
        // that moved.
        EXPECT_EQ(p.widget->geometry(), QRect(p.left, p.top, p.width, p.height)) << textOf(p.widget).toStdString();
        if (p.text != nullptr) {
            EXPECT_EQ(textOf(p.widget), QString::fromUtf8(p.text));
        }
    }
    EXPECT_EQ(form->Label1->pos(), QPoint(16, 83));
    EXPECT_EQ(form->Label1->text(), QString::fromUtf8("水印左上角坐标"));
    EXPECT_EQ(form->Label2->pos(), QPoint(16, 103));
    EXPECT_TRUE(form->Label2->text().isEmpty());
    EXPECT_EQ(form->Label3->pos(), QPoint(18, 409));
    EXPECT_EQ(form->Label4->pos(), QPoint(257, 409));
    EXPECT_EQ(form->Label4->text(), QString::fromUtf8("双击查看大图"));
    // The image control fills the panel inside its 2-pixel frame.
    EXPECT_EQ(form->Image1->geometry(), QRect(2, 2, 309, 277));
    // Qt reports pixelSize as -1 for a font set in points, so these checks also require both fonts
    // to be set in pixels.
    EXPECT_EQ(form->font().pixelSize(), 11);
    EXPECT_EQ(form->Edit1->font().pixelSize(), 15);
    EXPECT_EQ(form->RichEdit1->text(), "\r\n");
}

TEST_F(Form1Test, TabWalksTheControlsFromTheHiddenHexBoxAndBack)
{
    // Focus only settles once the window is shown and active; the ASSERT ends the test if the
    // window is never activated.
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(QApplication::focusWidget(), form->RichEdit1);

    // Focus after each Tab: the ten numbered buttons, the top row and the coordinate boxes, then
    // the hex box again, closing a 16-step cycle; labels, the panel, the picture and SpeedButton1
    // never take focus.
    const QWidget* order[] = {form->Button1, form->Button2,  form->Button3, form->Button4,  form->Button5,
                              form->Button6, form->Button7,  form->Button8, form->Button9,  form->Button10,
                              form->Edit1,   form->Button12, form->Button13, form->Edit2,  form->Edit3,
                              form->RichEdit1};
    for (const QWidget* expected : order) {
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        // Each Tab goes to whatever holds focus now, as a real keystroke would, so one wrong step
        // shifts all later ones; ASSERT_EQ stops at the first mismatch.
        QApplication::sendEvent(QApplication::focusWidget(), &tab);
        ASSERT_EQ(QApplication::focusWidget(), expected);
    }
    // Shift+Tab arrives as Key_Backtab with the Shift modifier, and from the hex box it steps back
    // to Edit3.
    QKeyEvent back(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
    QApplication::sendEvent(QApplication::focusWidget(), &back);
    EXPECT_EQ(QApplication::focusWidget(), form->Edit3);
    // The hex box keeps the text it had: Tab is never typed into it.
    EXPECT_EQ(form->RichEdit1->text(), "\r\n");
}

TEST_F(Form1Test, EnterAndSpacePressTheFocusedButton)
{
    form->Button12->setFocus();
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(form->Button12, &enter);
    // Each press of the load button makes one open-file request, so the request count counts
    // presses.
    EXPECT_EQ(dialogs->fileRequests.size(), 1u);
    // The keypad's Enter comes with the keypad flag.
    QKeyEvent keypadEnter(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier);
    QApplication::sendEvent(form->Button12, &keypadEnter);
    EXPECT_EQ(dialogs->fileRequests.size(), 2u);
    // Other modifiers do not press.
    QKeyEvent shiftEnter(QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier);
    QApplication::sendEvent(form->Button12, &shiftEnter);
    EXPECT_EQ(dialogs->fileRequests.size(), 2u);

    // Space presses on release, as push buttons do.
    QKeyEvent spaceDown(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QKeyEvent spaceUp(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(form->Button12, &spaceDown);
    QApplication::sendEvent(form->Button12, &spaceUp);
    // The press and the release together count once, taking the total from 2 to 3.
    EXPECT_EQ(dialogs->fileRequests.size(), 3u);
    // FormCreate gave the open dialog the picture filter.
    ASSERT_EQ(dialogs->fileRequests[0].filters.size(), 2u);
    EXPECT_EQ(dialogs->fileRequests[0].filters[0], std::make_pair(std::string("jpg(*.jpg)"), std::string("*.jpg")));
    EXPECT_EQ(dialogs->fileRequests[0].defaultExt, "*.jpg");
}

TEST_F(Form1Test, PointerReadoutFollowsThePointerInAreaUnits)
{
    // Sends a move at (x, y) in Image1's own coordinates, with the matching global point and the
    // given held buttons, then returns the readout label's text.
    const auto move = [&](int x, int y, Qt::MouseButtons buttons) {
        QMouseEvent event(QEvent::MouseMove, QPointF(x, y), form->Image1->mapToGlobal(QPointF(x, y)), Qt::NoButton,
                          buttons, Qt::NoModifier);
        QApplication::sendEvent(form->Image1, &event);
        return form->Label2->text().toStdString();
    };
    // Coordinates are printed as received: (308, 276) is the far corner of the 309 x 277 area, and
    // (-7, 300) outside it is printed unclamped, even with the left button held.
    EXPECT_EQ(move(0, 0, Qt::NoButton), "当前鼠标坐标0 -- 0");
    EXPECT_EQ(move(308, 276, Qt::NoButton), "当前鼠标坐标308 -- 276");
    EXPECT_EQ(move(-7, 300, Qt::LeftButton), "当前鼠标坐标-7 -- 300");
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(form->Image1, &leave);
    EXPECT_EQ(form->Label2->text().toStdString(), "当前鼠标不在图片范围内");
}

TEST_F(Form1Test, ThePictureAreaStretchesWithoutSmoothing)
{
    // Four quadrants of a 2 x 2 picture each fill a quarter of the area.
    picture::Bitmap quads(2, 2, 24);
    // Colours are written as 0xRRGGBB so they compare directly with QImage::pixel once its alpha
    // byte is masked off.
    const uint32_t colours[2][2] = {{0xFF0000, 0x00FF00}, {0x0000FF, 0xFFFFFF}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            // A 24-bit scan line holds three bytes per pixel, stored blue first, then green, then
            // red.
            uint8_t* p = quads.mutableScanLine(y) + 3 * x;
            p[0] = colours[y][x] & 0xFF;
            p[1] = (colours[y][x] >> 8) & 0xFF;
            p[2] = colours[y][x] >> 16;
        }
    load(writeBmp("quads.bmp", quads));
    ASSERT_TRUE(errors.empty()) << lastError();
    const QImage shown = form->Image1->shownImage();
    ASSERT_EQ(shown.size(), QSize(309, 277));
    EXPECT_EQ(shown.pixel(0, 0) & 0xFFFFFF, 0xFF0000u);
    // Halfway is 154.5 across and 138.5 down, so (153, 137) still falls in the top-left quadrant
    // while column 155 already falls in the top-right.
    EXPECT_EQ(shown.pixel(153, 137) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(shown.pixel(155, 0) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(shown.pixel(0, 276) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(shown.pixel(308, 276) & 0xFFFFFF, 0xFFFFFFu);
    // Nothing but the four colours: no smoothing at the seams.
    for (int y = 0; y < 277; ++y)
        for (int x = 0; x < 309; ++x) {
            const uint32_t c = shown.pixel(x, y) & 0xFFFFFF;
            // ASSERT stops at the first blended pixel and prints its position instead of failing
            // tens of thousands of times.
            ASSERT_TRUE(c == 0xFF0000 || c == 0x00FF00 || c == 0x0000FF || c == 0xFFFFFF) << x << "," << y;
        }
}

}  // namespace
}  // namespace form1_test
