// The viewer: a borderless window owned by the main window that shows a
// picture at its own pixel size. Shown at a size, or maximized once the
// restore command has maximized it; a double-click hides it.
#pragma once

#include "picture/Bitmap.h"

#include <QWidget>

#include <vector>

namespace ui {

enum class TWindowState { wsNormal, wsMaximized };

class TForm2 : public QWidget {
    Q_OBJECT
public:
    explicit TForm2(QWidget* owner);

    TWindowState WindowState() const { return windowState_; }
    void SetWindowState(TWindowState state);

    // The client size of the normal state; applied at once, also while hidden.
    void SetSize(int width, int height);
    // Shows the viewer on its owner's monitor (centred on the primary screen
    // the first time) and brings it to the front. What an earlier show drew
    // goes: a show that fails to draw leaves the viewer empty.
    void ShowViewer();
    // Draws a picture at the top-left corner, unscaled; it stays visible until the next show or hide.
    void DrawPicture(const picture::Bitmap& bitmap);

    const picture::Bitmap& shownPicture() const { return shown_; }

public slots:
    void FormDblClick();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void applyMaximized();
    QScreen* ownerScreen() const;

    TWindowState windowState_ = TWindowState::wsNormal;
    bool centred_ = false;  // the first showing centres the window; later ones keep its place
    QSize normalSize_{434, 321};
    picture::Bitmap shown_;
};

// Where a hidden viewer of the rectangle `viewer` goes when it is shown, on a
// desktop of `monitors` (rectangles of the whole desktop, `primary` the index
// of the primary one) with its owner at `owner`. The first showing centres it
// on the primary screen, never above or left of the desktop; every showing
// then brings it onto the owner's monitor if it is elsewhere: centred there
// the first time, else at the same offset from the monitor's top-left corner,
// moved left or up so that it ends on that monitor. A rectangle is on the
// monitor it overlaps most, or the nearest one.
QPoint ViewerPosition(const std::vector<QRect>& monitors, int primary, const QRect& owner, const QRect& viewer,
                      bool firstShowing);

}  // namespace ui
