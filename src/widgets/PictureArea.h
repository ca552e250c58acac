// The picture area: the document stretched to the control's size without
// smoothing, drawn opaque, and the pointer reported in the control's units.
#pragma once

#include "picture/Picture.h"

#include <QImage>
#include <QWidget>
#include <functional>

namespace widgets {

class PictureArea : public QWidget {
    Q_OBJECT
public:
    explicit PictureArea(picture::Picture& picture, QWidget* parent = nullptr);

    // The stretched picture as last painted (for tests and screenshots).
    QImage shownImage();

    // Failures met while painting (a JPEG that cannot be decoded) are handed
    // here once per change of the picture; painting itself never throws.
    void setPaintErrorHandler(std::function<void(std::exception_ptr)> handler) { onPaintError_ = std::move(handler); }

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
    std::function<void(std::exception_ptr)> onPaintError_;
};

}  // namespace widgets
