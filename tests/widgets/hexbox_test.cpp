/*
 * Drives HexBox, a scrolling text box that holds its text as raw bytes, with key and mouse events
 * sent synchronously through QCoreApplication::sendEvent. Tests check that text round-trips byte
 * for byte, that CR LF, CR and LF each end a line, and how lines wrap at the box width. They also
 * check that edits which re-lay only part of the text leave the same line starts as a fresh box
 * given the whole text. Other tests cover focus, typing, selection, the clipboard, the mouse,
 * arrow keys and a text of 150 million digits.
 */
#include "widgets/HexBox.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using widgets::HexBox;

// Sends a press and then its release, so keys handled on either event are covered.
void key(QWidget* target, int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {})
{
    QKeyEvent press(QEvent::KeyPress, code, modifiers, text);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, code, modifiers, text);
    QCoreApplication::sendEvent(target, &release);
}

// Letters and digits get the key code of their upper-case form and anything else gets Key_unknown;
// the character itself always travels as the event text.
void type(QWidget* target, const QString& text)
{
    for (const QChar c : text)
        key(target, c.isLetterOrNumber() ? int(c.toUpper().unicode()) : int(Qt::Key_unknown), Qt::NoModifier, QString(c));
}

// Qt::LeftButton is always passed as the button that changed, while buttons gives those held, so a
// release passes Qt::NoButton.
void mouse(QWidget* viewport, QEvent::Type kind, QPointF at, Qt::MouseButtons buttons)
{
    QMouseEvent event(kind, at, viewport->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &event);
}

// Byte offset at which each laid-out line begins, in order.
std::vector<std::size_t> lineStarts(const HexBox& box)
{
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < box.lineCount(); ++i)
        starts.push_back(box.lineStart(i));
    return starts;
}

// A box of the size the main window gives it, shown so that it has its real width.
std::unique_ptr<HexBox> shownBox(int width = 361, int height = 281)
{
    auto box = std::make_unique<HexBox>();
    // A fixed face and pixel size make the number of characters per line repeatable from run to
    // run.
    QFont font("Tahoma");
    font.setPixelSize(11);
    box->setPlainFont(font);
    box->resize(width, height);
    box->show();
    return box;
}

// The background is sampled near the bottom middle. The rightmost 30 columns, where the always-on
// vertical scroll bar sits, are skipped, and only pixels darker than mid-grey count as text.
bool hasInk(const QImage& image)
{
    const QRgb background = image.pixel(image.width() / 2, image.height() - 3);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width() - 30; ++x) {
            if (image.pixel(x, y) != background && qGray(image.pixel(x, y)) < 128)
                return true;
        }
    }
    return false;
}

TEST(HexBox, StartsWithOneEmptyLine)
{
    HexBox box;
    // A new box holds one CR LF, so it has two lines: an empty one and the one after the break.
    EXPECT_EQ(box.text(), "\r\n");
    EXPECT_EQ(box.lineCount(), 2u);
    EXPECT_EQ(box.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(box.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST(HexBox, SetTextKeepsEveryByte)
{
    const std::string cases[] = {
        "",
        "FFD8FFE0",
        "0A\r\n1B\r\n",
        "\xE6\xB0\xB4\xE5\x8D\xB0 0A",                // UTF-8 text from an imported file
        std::string("\xFF\xC3\x00\x01\t\x7F", 6),     // bytes that are no UTF-8, a NUL among them
        "a\rb\nc\r\n\r\r\n\n",                        // every kind of line break, kept as it came
    };
    const auto box = shownBox();
    for (const std::string& text : cases) {
        box->setText(text);
        EXPECT_EQ(box->text(), text);
        // grab paints the box, so each text must also get through painting, not only storing.
        box->grab();
    }
}

TEST(HexBox, LineBreaksEndParagraphs)
{
    const auto box = shownBox();
    box->setText("0A\r\n1B\n2C\r3D");
    // CR LF ends a line as one break, and a lone LF or CR each as one. "0A\r\n" covers bytes 0 to
    // 3, "1B\n" 4 to 6 and "2C\r" 7 to 9, so lines start at 0, 4, 7 and 10. A final break starts
    // one more, empty line, as the second text shows.
    EXPECT_EQ(lineStarts(*box), (std::vector<std::size_t>{0, 4, 7, 10}));
    box->setText("0A\r\n");
    EXPECT_EQ(lineStarts(*box), (std::vector<std::size_t>{0, 4}));
}

TEST(HexBox, EqualTextChangesNothing)
{
    const auto box = shownBox();
    int changes = 0;
    QObject::connect(box.get(), &HexBox::textChanged, [&] { ++changes; });
    box->setText("0A1B2C");
    EXPECT_EQ(changes, 1);
    box->setCursorPosition(4);
    // Setting equal text emits no textChanged and keeps the cursor; different text emits it and
    // moves the cursor to 0.
    box->setText(std::string("0A1B2C"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(box->cursorPosition(), 4u);
    box->setText("0A1B2D");
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(box->cursorPosition(), 0u);
}

TEST(HexBox, WrapsDigitsAtTheBoxWidthWithoutAddingCharacters)
{
    const auto box = shownBox();
    const std::string digits(5000, 'D');
    box->setText(digits);
    const std::vector<std::size_t> starts = lineStarts(*box);
    ASSERT_GT(starts.size(), 10u);
    // With only digits every line holds the same count, so line i starts at i times the first
    // line's length.
    const std::size_t perLine = starts[1];
    EXPECT_GT(perLine, 10u);
    for (std::size_t i = 0; i < starts.size(); ++i)
        EXPECT_EQ(starts[i], i * perLine);
    EXPECT_EQ(box->text(), digits);

    // A stray character at the end is laid out on the slow path; the digits before it
    // must break exactly where they did.
    box->setText(digits + "G");
    const std::vector<std::size_t> stray = lineStarts(*box);
    ASSERT_GE(stray.size(), starts.size());
    EXPECT_TRUE(std::equal(starts.begin(), starts.end(), stray.begin()));

    // processEvents lets the wider size take effect, after which a line holds more digits.
    box->resize(600, 281);
    QCoreApplication::processEvents();
    box->setText(digits);
    EXPECT_GT(box->lineStart(1), perLine);
}

// Edits re-wrap only what they touch; after any of them the lines must be exactly those
// of a box that was given the edited text in one piece.
void expectSameLinesAsFresh(const HexBox& edited, int width, const std::string& context)
{
    // A fresh box of the same width lays out the whole text at once, giving the lines that edits
    // must reproduce.
    const auto fresh = shownBox(width, 200);
    fresh->setText(edited.text());
    ASSERT_EQ(lineStarts(edited), lineStarts(*fresh)) << context;
}

TEST(HexBox, EditsThatJoinOrSplitBreaksAndCharacters)
{
    struct Case {
        const char* name;
        std::string text;
        std::size_t from, to;
        std::string inserted;
        std::string expected;
    };
    // Each case selects from..to and replaces it with inserted. In the offsets case, 3 lies inside
    // the character starting at 1 and 5 inside the CR LF starting at 4, so bytes 1 to 3 go and
    // "A\r\nB" remains.
    const Case cases[] = {
        {"emptied line between CR and LF", "\rX\n", 1, 2, "", "\r\n"},
        {"deleted break leaves CR before LF", "A\rB\r\n\nC", 2, 5, "", "A\r\nC"},
        {"break typed after a lone CR", "A\rB", 2, 3, "\r\n", "A\r\r\n"},
        {"CR LF split by deleting the text around it", "AB\r\nCD", 1, 5, "", "AD"},
        {"UTF-8 sequence completed", "G\xE6\xB0", 3, 3, "\xB4", "G\xE6\xB0\xB4"},
        {"UTF-8 sequence joined", "G\xE6X\xB0\xB4", 2, 3, "", "G\xE6\xB0\xB4"},
        {"offsets inside a character or a CR LF move to its start", "A\xE6\xB0\xB4\r\nB", 3, 5, "", "A\r\nB"},
        {"digits typed into a wrapped line with a letter", "G" + std::string(60, 'D'), 1, 1, std::string(24, 'D'),
         "G" + std::string(84, 'D')},
        {"digits typed over digits of a wrapped line", "GW" + std::string(60, '1'), 3, 9, std::string(20, '2'),
         "GW1" + std::string(20, '2') + std::string(53, '1')},
    };
    for (const int width : {40, 361}) {
        for (const Case& c : cases) {
            const auto box = shownBox(width, 200);
            box->setText(c.text);
            box->setCursorPosition(c.from);
            box->setCursorPosition(c.to, true);
            box->insertText(c.inserted);
            EXPECT_EQ(box->text(), c.expected) << c.name;
            expectSameLinesAsFresh(*box, width, c.name);
        }
    }
}

// Lines that start inside freshly inserted text must be laid out anew even where an old
// line started at the same distance from the edit: here a wide W would take the place of a
// narrow full stop.
TEST(HexBox, InsertedTextThatFillsTheFirstLineIsLaidOutAnew)
{
    for (const int width : {60, 180}) {
        const auto probe = shownBox(width, 200);
        probe->setText("." + std::string(40, 'W'));
        // firstLine is how many bytes of a dot followed by Ws fit on the first line. Inserting
        // that many Ws after the dot fills the new first line with Ws where the old text had
        // digits.
        const std::size_t firstLine = probe->lineStart(1);
        const auto box = shownBox(width, 200);
        box->setText("." + std::string(60, '5'));
        box->setCursorPosition(1);
        box->insertText(std::string(firstLine, 'W'));
        expectSameLinesAsFresh(*box, width, "width " + std::to_string(width));
    }
}

TEST(HexBox, RandomEditsLeaveTheSameLinesAsAFreshLayout)
{
    const std::vector<std::string> pieces = {"0", "7", "A", "f", "DDDDDDDDDDDDDDDDDDDDDDDDDDDDDD", "G", " ", "W",
                                             "\xE6\xB0\xB4", "\xE6", "\xB0", "\xB4", "\r\n", "\r", "\n"};
    // A fixed seed makes every run perform the same edits, so a failure repeats.
    std::mt19937 random(20240601);
    const auto piece = [&] { return pieces[random() % pieces.size()]; };

    for (const int width : {60, 180}) {
        const auto edited = shownBox(width, 200);
        const auto fresh = shownBox(width, 200);
        // 1500 nines with 300 random pieces inserted: digit runs, letters, breaks, and whole and
        // partial multi-byte sequences.
        std::string text(1500, '9');
        for (int i = 0; i < 300; ++i)
            text.insert(random() % text.size(), piece());
        edited->setText(text);

        for (int step = 0; step < 400; ++step) {
            const std::size_t size = edited->text().size();
            // a lies anywhere from 0 to size inclusive and b at most 5 bytes further. Actions 2
            // and 3 both insert, so about half the steps replace a selection.
            const std::size_t a = size ? random() % (size + 1) : 0;
            const std::size_t b = std::min(size, a + random() % 6);
            const int action = int(random() % 4);
            if (action == 0) {
                edited->setCursorPosition(a);
                key(edited.get(), Qt::Key_Backspace);
            } else if (action == 1) {
                edited->setCursorPosition(a);
                key(edited.get(), Qt::Key_Delete);
            } else {
                std::string inserted = piece();
                // Lone CR or LF pieces are inserted as CR LF.
                if (inserted == "\r" || inserted == "\n")
                    inserted = "\r\n";
                edited->setCursorPosition(a);
                edited->setCursorPosition(b, true);
                // The expected text uses the selection as the box reports it, since the box may
                // move ends that fall inside a character or a CR LF to its start.
                const std::size_t from = edited->selectionStart();
                const std::size_t to = edited->selectionEnd();
                std::string expected = edited->text();
                expected.replace(from, to - from, inserted);
                edited->insertText(inserted);
                ASSERT_EQ(edited->text(), expected) << "step " << step;
                // The cursor ends just after what was inserted.
                ASSERT_EQ(edited->cursorPosition(), from + inserted.size());
            }
            // The layout is compared after every step, so the first edit that re-lays wrongly is
            // the one reported.
            fresh->setText(edited->text());
            ASSERT_EQ(lineStarts(*edited), lineStarts(*fresh)) << "width " << width << ", step " << step;
        }
    }
}

TEST(HexBox, TabMovesTheFocusInsteadOfTyping)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* before = new QLineEdit;
    auto* box = new HexBox;
    auto* after = new QPushButton("after");
    layout->addWidget(before);
    layout->addWidget(box);
    layout->addWidget(after);
    window.show();
    // Activating the window lets focus changes take effect.
    window.activateWindow();

    box->setFocus();
    ASSERT_EQ(window.focusWidget(), box);
    // Tab and Backtab move focus to the next and previous widget and type nothing, so the text
    // stays the initial CR LF.
    key(box, Qt::Key_Tab, Qt::NoModifier, "\t");
    EXPECT_EQ(window.focusWidget(), after);

    box->setFocus();
    key(box, Qt::Key_Backtab, Qt::ShiftModifier, "\t");
    EXPECT_EQ(window.focusWidget(), before);
    EXPECT_EQ(box->text(), "\r\n");
}

TEST(HexBox, TypingEnterBackspaceAndDelete)
{
    const auto box = shownBox();
    HexBox* target = box.get();
    int changes = 0;
    QObject::connect(target, &HexBox::textChanged, [&] { ++changes; });

    // Typing goes before the initial CR LF. Each character emits textChanged once, so two
    // characters give 2.
    type(target, "0A");
    EXPECT_EQ(box->text(), "0A\r\n");
    EXPECT_EQ(box->cursorPosition(), 2u);
    EXPECT_EQ(changes, 2);

    // Return inserts a CR LF.
    key(target, Qt::Key_Return);
    EXPECT_EQ(box->text(), "0A\r\n\r\n");
    key(target, Qt::Key_Backspace);  // a CR LF goes in one piece
    EXPECT_EQ(box->text(), "0A\r\n");

    // The character is stored as three bytes, and Left and Delete treat the three as one.
    type(target, QString::fromUtf8("水"));
    EXPECT_EQ(box->text(), "0A\xE6\xB0\xB4\r\n");
    key(target, Qt::Key_Left);
    EXPECT_EQ(box->cursorPosition(), 2u);  // over the whole character
    key(target, Qt::Key_Delete);
    EXPECT_EQ(box->text(), "0A\r\n");
    key(target, Qt::Key_Backspace);
    EXPECT_EQ(box->text(), "0\r\n");

    key(target, Qt::Key_Home);
    key(target, Qt::Key_Backspace);  // nothing before the start
    // Escape changes nothing.
    key(target, Qt::Key_Escape, Qt::NoModifier, "\x1b");
    EXPECT_EQ(box->text(), "0\r\n");
}

TEST(HexBox, ShiftArrowsSelectAndTypingReplacesTheSelection)
{
    const auto box = shownBox();
    // Two Shift+Right select "0A" and typing F replaces it; Shift+End then selects from the caret
    // to the end.
    box->setText("0A1B2C");
    key(box.get(), Qt::Key_Right, Qt::ShiftModifier);
    key(box.get(), Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(box->selectedText(), "0A");
    type(box.get(), "F");
    EXPECT_EQ(box->text(), "F1B2C");
    key(box.get(), Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(box->selectedText(), "1B2C");
}

TEST(HexBox, SelectAllCopyAndPaste)
{
    const auto box = shownBox();
    box->setText("0A1B");
    // Ctrl with A, C, V and X acts as select all, copy, paste and cut.
    key(box.get(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(box->selectedText(), "0A1B");
    key(box.get(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "0A1B");

    key(box.get(), Qt::Key_End, Qt::ControlModifier);
    key(box.get(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(box->text(), "0A1B0A1B");
    EXPECT_EQ(box->cursorPosition(), 8u);

    // A pasted LF or CR on its own each become CR LF, and the text goes in as UTF-8.
    QGuiApplication::clipboard()->setText(QString::fromUtf8("FF\n水\rEE"));
    key(box.get(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(box->text(), "0A1B0A1BFF\r\n\xE6\xB0\xB4\r\nEE");

    key(box.get(), Qt::Key_A, Qt::ControlModifier);
    key(box.get(), Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(box->text(), "");
    // Cutting everything leaves the box empty and puts the text on the clipboard decoded from
    // UTF-8.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("0A1B0A1BFF\r\n水\r\nEE"));
}

TEST(HexBox, MouseClickPlacesTheCaretAndDragSelects)
{
    const auto box = shownBox();
    box->setText(std::string(3000, 'C'));
    QWidget* viewport = box->viewport();
    // secondLine is the offset where the wrapped second line begins.
    const std::size_t secondLine = box->lineStart(1);

    // Pressing at the top left and dragging to the middle of the second line must select from 0 to
    // a point inside that line.
    mouse(viewport, QEvent::MouseButtonPress, QPointF(1, 3), Qt::LeftButton);
    mouse(viewport, QEvent::MouseMove, QPointF(viewport->width() / 2.0, 20), Qt::LeftButton);
    mouse(viewport, QEvent::MouseButtonRelease, QPointF(viewport->width() / 2.0, 20), Qt::NoButton);
    EXPECT_EQ(box->selectionStart(), 0u);
    EXPECT_GT(box->selectionEnd(), secondLine);
    EXPECT_LT(box->selectionEnd(), box->lineStart(2));

    // A click past the end of a wrapped line leaves the caret at that line's end.
    mouse(viewport, QEvent::MouseButtonPress, QPointF(viewport->width() - 1, 3), Qt::LeftButton);
    mouse(viewport, QEvent::MouseButtonRelease, QPointF(viewport->width() - 1, 3), Qt::NoButton);
    EXPECT_FALSE(box->hasSelection());
    // The end of the first line and the start of the second are the same offset. Home then going
    // to 0 shows the caret belongs to the first line.
    EXPECT_EQ(box->cursorPosition(), secondLine);
    key(box.get(), Qt::Key_Home);
    EXPECT_EQ(box->cursorPosition(), 0u);
}

TEST(HexBox, ArrowsKeepTheirColumnAcrossLines)
{
    const auto box = shownBox();
    box->setText(std::string(2000, 'B'));
    const std::size_t perLine = box->lineStart(1);
    box->setCursorPosition(5);
    key(box.get(), Qt::Key_Down);
    // Down keeps column 5, landing at perLine + 5.
    EXPECT_EQ(box->cursorPosition(), perLine + 5);
    key(box.get(), Qt::Key_PageDown);
    const std::size_t page = box->cursorPosition() / perLine - 1;
    EXPECT_GT(page, 5u);
    EXPECT_EQ(box->cursorPosition() % perLine, 5u);
    EXPECT_GT(box->firstVisibleLine(), 0u);
    key(box.get(), Qt::Key_PageUp);
    EXPECT_EQ(box->cursorPosition(), perLine + 5);
    key(box.get(), Qt::Key_End);
    EXPECT_EQ(box->cursorPosition(), 2 * perLine);  // shown at the end of the second line
    key(box.get(), Qt::Key_Home);
    EXPECT_EQ(box->cursorPosition(), perLine);
}

// A dump of a 75 MB picture: setting it, painting it, going to its end and typing there
// must all be done without laying out the whole text again.
TEST(HexBox, HandlesOneHundredFiftyMillionDigits)
{
    const auto box = shownBox();
    // The markers at both ends show where typed text must land.
    constexpr std::size_t kSize = 150'000'000;
    std::string digits(kSize, 'A');
    digits.replace(0, 4, "FFD8");
    digits.replace(kSize - 4, 4, "FFD9");
    box->setText(std::move(digits));
    ASSERT_EQ(box->text().size(), kSize);
    // More than kSize / 100 lines means fewer than 100 digits per line.
    EXPECT_GT(box->lineCount(), kSize / 100);
    EXPECT_TRUE(hasInk(box->grab().toImage()));

    // Ctrl+End moves to the very end and scrolls to the bottom.
    key(box.get(), Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(box->cursorPosition(), kSize);
    EXPECT_EQ(box->verticalScrollBar()->value(), box->verticalScrollBar()->maximum());
    EXPECT_TRUE(hasInk(box->grab().toImage()));

    // Typing at the end appends and keeps the view at the bottom.
    type(box.get(), "0");
    EXPECT_EQ(box->text().size(), kSize + 1);
    EXPECT_EQ(box->text().substr(kSize - 4), "FFD90");
    EXPECT_EQ(box->verticalScrollBar()->value(), box->verticalScrollBar()->maximum());

    // Ctrl+Home and typing puts the digit before the first marker and scrolls back to the first
    // line.
    key(box.get(), Qt::Key_Home, Qt::ControlModifier);
    type(box.get(), "1");
    EXPECT_EQ(box->text().substr(0, 5), "1FFD8");
    EXPECT_EQ(box->firstVisibleLine(), 0u);
    EXPECT_TRUE(hasInk(box->grab().toImage()));
}

}  // namespace
