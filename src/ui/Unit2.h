// The viewer: a borderless window owned by the main window that shows a
// picture at its own pixel size. Shown at a size, or maximized once the
// restore command has maximized it; a double-click hides it.
#pragma once

#include "picture/Bitmap.h"

#include <QWidget>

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
    // Shows the viewer (centred on the primary screen the first time) and brings it to the front.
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

    TWindowState windowState_ = TWindowState::wsNormal;
    bool centred_ = false;  // the first showing centres the window; later ones keep its place
    QSize normalSize_{434, 321};
    picture::Bitmap shown_;
};

}  // namespace ui
