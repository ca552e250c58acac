/*
 * Places and shows the borderless viewer window and paints the picture it was given.
 * ViewerPosition works on plain monitor rectangles and uses monitorOf to decide which monitor a
 * rectangle belongs to. ShowViewer gathers the screens from Qt, asks ViewerPosition where the
 * window goes, and then applies the normal or maximized state. The picture lives in shown_:
 * DrawPicture sets it, ShowViewer and hideEvent clear it, and paintEvent converts only the exposed
 * part of it. centred_ records that the first showing has happened, so only that showing centres
 * the window.
 */
#include "Unit2.h"

#include "widgets/Stretch.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cstdint>

namespace ui {

namespace {

// The monitor a rectangle is on: the one it overlaps most, else the nearest
// one. An empty rectangle counts as its top-left pixel.
int monitorOf(const std::vector<QRect>& monitors, const QRect& rect)
{
    const QRect area = rect.isEmpty() ? QRect(rect.topLeft(), QSize(1, 1)) : rect;
    int best = 0;
    int64_t bestOverlap = 0;
    int64_t bestDistance = INT64_MAX;
    for (size_t i = 0; i < monitors.size(); ++i) {
        const QRect common = monitors[i].intersected(area);
        const int64_t overlap = common.isEmpty() ? 0 : int64_t(common.width()) * common.height();
        // The gap between the rectangles along x, zero where their columns overlap. QRect's
        // right() is inclusive, so two rectangles that merely touch are one pixel apart.
        const int64_t dx = std::max({0, monitors[i].left() - area.right(), area.left() - monitors[i].right()});
        const int64_t dy = std::max({0, monitors[i].top() - area.bottom(), area.top() - monitors[i].bottom()});
        const int64_t distance = dx * dx + dy * dy;
        // Distance only breaks ties while no monitor has overlapped yet, so overlap always wins
        // over nearness, and equal overlaps keep the earlier index. For example, a 100x100
        // rectangle at (1900,0), with monitors at (0,0) and (1920,0), overlaps the first by 20x100
        // = 2000 pixels and the second by 80x100 = 8000 pixels, so it lands on the second.
        if (overlap > bestOverlap || (bestOverlap == 0 && overlap == 0 && distance < bestDistance)) {
            best = int(i);
            bestOverlap = overlap;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace

QPoint ViewerPosition(const std::vector<QRect>& monitors, int primary, const QRect& owner, const QRect& viewer,
                      bool firstShowing)
{
    // With no monitors to go by, the viewer stays where it is.
    if (monitors.empty()) return viewer.topLeft();
    const int width = viewer.width();
    const int height = viewer.height();
    QPoint place = viewer.topLeft();
    if (firstShowing && primary >= 0 && size_t(primary) < monitors.size()) {
        QRect desktop;
        for (const QRect& monitor : monitors) desktop |= monitor;
        const QRect screen = monitors[size_t(primary)];
        // The max with the desktop's edges keeps a viewer larger than the primary screen from
        // starting above or left of the desktop. For example, a 2000-pixel-wide viewer on a
        // 1920-pixel-wide primary screen at x 0 would get x -40; if that screen is the leftmost, x
        // becomes 0.
        place = QPoint(std::max(screen.left() + (screen.width() - width) / 2, desktop.left()),
                       std::max(screen.top() + (screen.height() - height) / 2, desktop.top()));
    }
    const int target = monitorOf(monitors, owner);
    // The viewer's monitor is judged at the place just computed, so a first showing is measured
    // where it was centred.
    const int current = monitorOf(monitors, QRect(place, viewer.size()));
    if (target == current) return place;
    const QRect to = monitors[size_t(target)];
    const QRect from = monitors[size_t(current)];
    // The first showing that lands on another monitor is centred on the owner's monitor, with no
    // clamping.
    if (firstShowing) return QPoint(to.left() + (to.width() - width) / 2, to.top() + (to.height() - height) / 2);
    // Later showings keep their offset from the old monitor's corner, pulled back only on the
    // right and bottom. For example, from a monitor at (0,0) with place x 1800 and width 434, onto
    // a monitor at x 1920 that is 1280 wide: 1920+1800 = 3720 runs past 3200, so x becomes
    // 3200-434 = 2766.
    int left = to.left() + place.x() - from.left();
    if (left + width > to.left() + to.width()) left = to.left() + to.width() - width;
    int top = to.top() + place.y() - from.top();
    if (top + height > to.top() + to.height()) top = to.top() + to.height() - height;
    return QPoint(left, top);
}

TForm2::TForm2(QWidget* owner)
    // A tool window owned by the main window: no task-bar entry, kept in front of its owner.
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint)
{
    setWindowTitle("Form2");
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    // Starts at the default normal size until SetSize changes it.
    resize(normalSize_);
}

void TForm2::SetWindowState(TWindowState state)
{
    windowState_ = state;
    // Only maximizing a visible viewer takes effect at once. A hidden viewer, or a switch back to
    // normal, waits for ShowViewer to apply the state.
    if (isVisible() && state == TWindowState::wsMaximized) applyMaximized();
}

void TForm2::SetSize(int width, int height)
{
    normalSize_ = QSize(width, height);
    // A maximized viewer keeps its geometry; the stored size is used at the next normal showing.
    if (windowState_ == TWindowState::wsNormal) resize(normalSize_);
}

void TForm2::applyMaximized()
{
    // Covers the available area itself: window managers may ignore maximizing
    // a borderless window, and there may be no window manager at all.
    if (QScreen* screen = ownerScreen()) setGeometry(screen->availableGeometry());
    setWindowState(windowState() | Qt::WindowMaximized);
}

QScreen* TForm2::ownerScreen() const
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (parentWidget() == nullptr || screens.isEmpty()) return QGuiApplication::primaryScreen();
    std::vector<QRect> monitors;
    for (const QScreen* screen : screens) monitors.push_back(screen->geometry());
    // The owner's frame picks a screen by the same overlap-then-distance rule that ViewerPosition
    // uses; indices in monitors match those in screens.
    return screens[monitorOf(monitors, parentWidget()->frameGeometry())];
}

void TForm2::ShowViewer()
{
    // The caller draws after showing; if that fails, nothing of an earlier
    // picture may stay on screen.
    shown_ = picture::Bitmap();
    // Repaints at once, so the cleared picture also erases what is on screen.
    update();
    if (!isVisible()) {
        std::vector<QRect> monitors;
        int primary = 0;
        for (const QScreen* screen : QGuiApplication::screens()) {
            // Index of the primary screen in monitors; it stays 0 if no screen matches.
            if (screen == QGuiApplication::primaryScreen()) primary = int(monitors.size());
            monitors.push_back(screen->geometry());
        }
        // With no owner, the empty rectangle counts as the point (0,0) in monitorOf.
        const QRect owner = parentWidget() != nullptr ? parentWidget()->frameGeometry() : QRect();
        // The rectangle uses the normal size, not the current size, since a maximized window may
        // have been resized.
        move(ViewerPosition(monitors, primary, owner, QRect(pos(), normalSize_), !centred_));
        centred_ = true;
        if (windowState_ == TWindowState::wsMaximized) {
            applyMaximized();
            show();
        } else {
            // Clears any earlier maximized flag and geometry before showing at the normal size.
            setWindowState(windowState() & ~Qt::WindowMaximized);
            resize(normalSize_);
            show();
        }
    }
    // Raised and activated on every call, including when it is already visible.
    raise();
    activateWindow();
}

void TForm2::DrawPicture(const picture::Bitmap& bitmap)
{
    shown_ = bitmap;
    update();
}

void TForm2::FormDblClick()
{
    close();
}

void TForm2::paintEvent(QPaintEvent* event)
{
    // With no picture, only the auto-filled Button-role background shows.
    if (shown_.empty()) return;
    // Only the exposed part is converted: a 24-megapixel picture costs what the screen shows.
    const QRect exposed = event->rect();
    const QImage part = widgets::CropToImage(shown_, exposed);
    if (part.isNull()) return;
    QPainter painter(this);
    // Drawn at the exposed rectangle's corner, so each widget pixel shows the same picture pixel,
    // unscaled.
    painter.drawImage(exposed.topLeft(), part);
}

void TForm2::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Only a left double-click closes the viewer.
    if (event->button() == Qt::LeftButton) FormDblClick();
}

void TForm2::hideEvent(QHideEvent* event)
{
    // A hidden viewer keeps no picture, so a later show can never repaint the old one.
    shown_ = picture::Bitmap();
    QWidget::hideEvent(event);
}

}  // namespace ui
