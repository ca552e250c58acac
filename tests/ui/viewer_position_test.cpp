/*
 * Checks ui::ViewerPosition, which chooses a viewer window's top-left point. Its inputs are the
 * monitor rectangles, the primary monitor's index, the owner window's rectangle, the viewer's
 * current rectangle and whether this is the first showing. Each table row carries its own
 * description, and SCOPED_TRACE attaches it to any failure.
 */
#include "ui/Unit2.h"

#include <gtest/gtest.h>

namespace {

// Two monitors side by side: a large one at the origin and a smaller one to its right.
const QRect kLeft(0, 0, 1280, 1024);
const QRect kRight(1280, 0, 1024, 768);

struct Case {
    const char* what;
    std::vector<QRect> monitors;
    int primary;
    QRect owner;
    QRect viewer;
    bool first;
    QPoint expected;
};

TEST(ViewerPosition, FollowsThePrimaryScreenAndTheOwnersMonitor)
{
    const QRect onLeft(100, 100, 352, 428);
    const QRect onRight(1500, 100, 352, 428);
    // The expected points show each half is truncated. Row one gives ((1280 - 127) / 2, (1024 -
    // 64) / 2) = (576, 480). On a desktop starting at -1024, a 3000 x 2000 viewer gives (-860,
    // -488); only y is raised to the desktop's top, 0. For the last row, offset (1000, 900) moved
    // onto the right monitor is (2280, 900), then pulled back to end at 2304 and 768, giving
    // (2104, 668).
    const Case cases[] = {
        {"first showing, one monitor: centred", {kLeft}, 0, onLeft, QRect(0, 0, 127, 64), true, QPoint(576, 480)},
        {"first showing of 0 x 0: the centre itself", {kLeft}, 0, onLeft, QRect(0, 0, 0, 0), true, QPoint(640, 512)},
        {"first showing, owner on the other monitor: centred there", {kLeft, kRight}, 0, onRight,
         QRect(0, 0, 127, 64), true, QPoint(1728, 352)},
        {"first showing, primary away from the origin: centred on it", {kLeft, kRight}, 1, onRight,
         QRect(0, 0, 127, 64), true, QPoint(1728, 352)},
        {"first showing, larger than the screen: raised to the desktop's edge", {kLeft, kRight}, 0, onLeft,
         QRect(0, 0, 3000, 2000), true, QPoint(0, 0)},
        {"first showing, a desktop reaching left of the origin: halves truncated toward zero",
         {QRect(-1024, 0, 1024, 768), kLeft}, 1, onLeft, QRect(0, 0, 1281, 1025), true, QPoint(0, 0)},
        {"first showing, much wider: left of the origin, down to the desktop's edge",
         {QRect(-1024, 0, 1024, 768), kLeft}, 1, onLeft, QRect(0, 0, 3000, 2000), true, QPoint(-860, 0)},
        {"later showing on the owner's monitor: stays", {kLeft, kRight}, 0, onRight, QRect(1728, 352, 127, 64),
         false, QPoint(1728, 352)},
        {"later showing, owner elsewhere: same offset on its monitor", {kLeft, kRight}, 0, onLeft,
         QRect(1728, 352, 227, 149), false, QPoint(448, 352)},
        {"later showing onto a smaller monitor: moved left and up to end on it", {kLeft, kRight}, 0, onRight,
         QRect(1000, 900, 200, 100), false, QPoint(2104, 668)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ui::ViewerPosition(c.monitors, c.primary, c.owner, c.viewer, c.first), c.expected);
    }
}

}  // namespace
