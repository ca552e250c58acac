// The picture area: the document stretched to the control's size without
// smoothing, drawn opaque, and the pointer reported in the control's units.
#pragma once

#include "Failures.h"
#include "picture/Picture.h"

#include <QImage>
#include <QWidget>

namespace widgets {

class PictureArea : public QWidget {
    Q_OBJECT
public:
    explicit PictureArea(picture::Picture& picture, QWidget* parent = nullptr);

    // The stretched picture as last painted (for tests and screenshots).
    QImage shownImage();

    // Where a failure to draw the picture (a JPEG that cannot be decoded) is
    // shown: once per change of the picture, after the paint that met it.
    void setShowFailure(ShowFailure show) { showFailure_ = std::move(show); }

signals:
    void pointerMoved(int x, int y);
    void pointerLeft();
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void refresh();

    picture::Picture& picture_;
    QImage cache_;
    uint64_t cachedGeneration_ = ~uint64_t{0};
    QSize cachedSize_;
    ShowFailure showFailure_;
};

}  // namespace widgets
