// The font dialog: it shows the starting choice, accepts fractional sizes,
// and reports a colour only when the user picked one.
#include "ui/FontDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

using ui::FontChoice;
using ui::FontDialogWindow;

// Looks up a named descendant of the given type; a missing one fails the test through EXPECT_NE
// but still returns null to the caller.
template <typename Widget>
Widget* Child(const FontDialogWindow& dialog, const char* name)
{
    auto* widget = dialog.findChild<Widget*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// Returns the text of the first selected item, or an empty QString when nothing is selected, so
// "no selection" compares equal to "".
QString SelectedText(const QListWidget* list)
{
    const auto items = list->selectedItems();
    return items.isEmpty() ? QString() : items.front()->text();
}

// Scrolls the row into view first so its rectangle lies inside the viewport, then sends a left
// press and release at its centre to the viewport, which is the widget that receives the list's
// mouse input.
void Click(QListWidget* list, int row)
{
    QWidget* viewport = list->viewport();
    list->scrollToItem(list->item(row));
    const QPointF point = list->visualItemRect(list->item(row)).center();
    const QPointF global = viewport->mapToGlobal(point);
    QMouseEvent press(QEvent::MouseButtonPress, point, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, point, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &press);
    QApplication::sendEvent(viewport, &release);
}

// Sends only a key press with no release, which is enough for a list to move its current row.
void PressKey(QWidget* widget, Qt::Key key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

// Compares field by field so a failure names the field that differs.
void ExpectSameChoice(const FontChoice& actual, const FontChoice& expected)
{
    EXPECT_EQ(actual.face, expected.face);
    EXPECT_EQ(actual.sizeTenths, expected.sizeTenths);
    EXPECT_EQ(actual.bold, expected.bold);
    EXPECT_EQ(actual.italic, expected.italic);
    EXPECT_EQ(actual.underline, expected.underline);
    EXPECT_EQ(actual.strikeOut, expected.strikeOut);
    EXPECT_EQ(actual.color, expected.color);
}

TEST(FontDialog, ShowsTheStartingChoice)
{
    // Size 105 tenths must show as "10.5", and bold without italic must select "Bold" in the style
    // list.
    const FontChoice start{"DejaVu Sans", 105, true, false, true, false, rtl::clNavy};
    FontDialogWindow dialog(start);
    dialog.show();

    EXPECT_EQ(SelectedText(Child<QListWidget>(dialog, "faceList")), "DejaVu Sans");
    EXPECT_EQ(SelectedText(Child<QListWidget>(dialog, "styleList")), "Bold");
    EXPECT_EQ(Child<QLineEdit>(dialog, "sizeEdit")->text(), "10.5");
    EXPECT_TRUE(Child<QCheckBox>(dialog, "underlineBox")->isChecked());
    EXPECT_FALSE(Child<QCheckBox>(dialog, "strikeOutBox")->isChecked());
    EXPECT_EQ(SelectedText(Child<QListWidget>(dialog, "colorList")), "Navy");
    EXPECT_TRUE(Child<QPushButton>(dialog, "okButton")->isEnabled());

    // Accepting without touching anything must report no colour pick and hand back the starting
    // choice unchanged.
    Child<QPushButton>(dialog, "okButton")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.colorPicked());
    ExpectSameChoice(dialog.choice(), start);
}

// "Tahoma" is not installed and the window-text colour is none of the 16:
// both are kept as they are, with nothing selected in their lists, even
// after the colour list takes the keyboard focus.
TEST(FontDialog, KeepsAFaceAndColourItCannotList)
{
    const FontChoice start{"Tahoma", 80, false, false, false, false, rtl::clWindowText};
    FontDialogWindow dialog(start);
    dialog.show();
    // The dialog is made the active window so that setFocus really moves keyboard focus;
    // processEvents then delivers the focus events before the checks run.
    QApplication::setActiveWindow(&dialog);
    auto* colors = Child<QListWidget>(dialog, "colorList");
    colors->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();

    EXPECT_EQ(SelectedText(Child<QListWidget>(dialog, "faceList")), "");
    EXPECT_EQ(SelectedText(colors), "");
    EXPECT_EQ(SelectedText(Child<QListWidget>(dialog, "styleList")), "Regular");
    EXPECT_FALSE(dialog.colorPicked());
    ExpectSameChoice(dialog.choice(), start);
}

TEST(FontDialog, ReportsAColourOnlyWhenOneIsPicked)
{
    {
        SCOPED_TRACE("click on another entry");
        FontDialogWindow dialog(FontChoice{"DejaVu Sans", 80, false, false, false, false, rtl::clRed});
        dialog.show();
        auto* colors = Child<QListWidget>(dialog, "colorList");
        EXPECT_FALSE(dialog.colorPicked());
        Click(colors, 12);
        EXPECT_TRUE(dialog.colorPicked());
        EXPECT_EQ(SelectedText(colors), "Blue");
        EXPECT_EQ(dialog.choice().color, rtl::clBlue);
    }
    {
        SCOPED_TRACE("click on the entry already selected");
        FontDialogWindow dialog(FontChoice{"DejaVu Sans", 80, false, false, false, false, rtl::clRed});
        dialog.show();
        // Row 9 holds the starting Red, so this click changes nothing visible yet must still count
        // as a pick.
        Click(Child<QListWidget>(dialog, "colorList"), 9);
        EXPECT_TRUE(dialog.colorPicked());
        EXPECT_EQ(dialog.choice().color, rtl::clRed);
    }
    {
        SCOPED_TRACE("picked with the keyboard");
        FontDialogWindow dialog(FontChoice{"DejaVu Sans", 80, false, false, false, false, rtl::clRed});
        dialog.show();
        auto* colors = Child<QListWidget>(dialog, "colorList");
        // One step down from Red must land on Lime and count as a pick.
        PressKey(colors, Qt::Key_Down);
        EXPECT_TRUE(dialog.colorPicked());
        EXPECT_EQ(dialog.choice().color, rtl::clLime);
    }
    {
        SCOPED_TRACE("everything else changed");
        FontDialogWindow dialog(FontChoice{"DejaVu Sans", 80, false, false, false, false, rtl::clWindowText});
        dialog.show();
        // Row 3 must give bold together with italic, as checked below, and none of these changes
        // may count as a colour pick.
        Child<QListWidget>(dialog, "styleList")->setCurrentRow(3);
        Child<QCheckBox>(dialog, "underlineBox")->setChecked(true);
        Child<QCheckBox>(dialog, "strikeOutBox")->setChecked(true);
        Child<QLineEdit>(dialog, "sizeEdit")->setText("20");
        EXPECT_FALSE(dialog.colorPicked());
        const FontChoice choice = dialog.choice();
        EXPECT_EQ(choice.color, rtl::clWindowText);
        EXPECT_TRUE(choice.bold && choice.italic && choice.underline && choice.strikeOut);
        EXPECT_EQ(choice.sizeTenths, 200);
    }
}

TEST(FontDialog, FaceEditAndFaceListFollowEachOther)
{
    // Only face and size are given, so the remaining fields take their defaults.
    FontDialogWindow dialog(FontChoice{"Tahoma", 80});
    dialog.show();
    auto* faces = Child<QListWidget>(dialog, "faceList");
    auto* edit = Child<QLineEdit>(dialog, "faceEdit");

    const auto serif = faces->findItems("DejaVu Serif", Qt::MatchExactly);
    ASSERT_FALSE(serif.isEmpty()) << "DejaVu Serif comes with fonts-dejavu-core";
    Click(faces, faces->row(serif.front()));
    EXPECT_EQ(edit->text(), "DejaVu Serif");
    EXPECT_EQ(dialog.choice().face, "DejaVu Serif");

    edit->selectAll();
    // insert goes through the edit as typing would, unlike setText on the list side.
    edit->insert("dejavu sans");  // typed: matched without regard to case
    EXPECT_EQ(SelectedText(faces), "DejaVu Sans");

    edit->selectAll();
    // An empty face must disable OK.
    edit->insert("");
    EXPECT_FALSE(Child<QPushButton>(dialog, "okButton")->isEnabled());
}

TEST(FontDialog, AcceptsWholeAndFractionalSizes)
{
    FontDialogWindow dialog(FontChoice{"DejaVu Sans", 80});
    dialog.show();
    auto* size = Child<QLineEdit>(dialog, "sizeEdit");
    auto* ok = Child<QPushButton>(dialog, "okButton");
    const struct {
        const char* text;
        int tenths;  // 0: refused and OK disabled
    } cases[] = {{"10.5", 105}, {"12", 120}, {"10,5", 105}, {"7.", 70}, {"1638", 16380}, {"1", 10},
                 {"0", 0},      {"1639", 0}, {"", 0},       {"0.5", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        size->setText(c.text);
        // "1638" accepted and "1639" refused mark the upper limit; "0" and "0.5" are refused while
        // "1" gives 10; a comma is read like a point, and "7." gives 70.
        EXPECT_EQ(ok->isEnabled(), c.tenths != 0);
        if (c.tenths != 0) {
            EXPECT_EQ(dialog.choice().sizeTenths, c.tenths);
        }
    }

    size->setText("");
    // insert passes through the edit's input check, so the whole of "10.55x" is refused and the
    // text stays empty.
    size->insert("10.55x");  // the edit refuses what can never become a size
    EXPECT_EQ(size->text(), "");

    auto* sizes = Child<QListWidget>(dialog, "sizeList");
    Click(sizes, 3);
    EXPECT_EQ(size->text(), sizes->item(3)->text());
    // The list entries are read as whole numbers, so the expected value is that number times 10;
    // for example, an entry "12" gives 120.
    EXPECT_EQ(dialog.choice().sizeTenths, sizes->item(3)->text().toInt() * 10);
}

}  // namespace
