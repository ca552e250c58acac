/*
 * Shows the picture scaled to the widget without smoothing, and passes pointer movement, the
 * pointer leaving and left double-clicks on as signals. The scaled image is cached against the
 * picture's generation and the widget's size. Painting and shownImage both go through refresh, so
 * scaling runs again only after one of those two changes.
 */
#include "PictureArea.h"

#include "Stretch.h"

#include <QMouseEvent>
#include <QPainter>

namespace widgets {

PictureArea::PictureArea(picture::Picture& picture, QWidget* parent) : QWidget(parent), picture_(picture)
{
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void PictureArea::refresh()
{
    if (cachedGeneration_ == picture_.generation() && cachedSize_ == size()) return;
    cachedGeneration_ = picture_.generation();
    cachedSize_ = size();
    // The cache is emptied before scaling, so a stretch that fails leaves a null image and
    // paintEvent draws nothing over the background.
    cache_ = QImage();
    // Decoding and scaling happen once per change; repaints reuse the result.
    ReportFailureLater(this, showFailure_, [&] { cache_ = StretchNearest(picture_.asShown(), width(), height()); });
}

QImage PictureArea::shownImage()
{
    refresh();
    return cache_;
}

void PictureArea::paintEvent(QPaintEvent*)
{
    refresh();
    if (cache_.isNull()) return;  // the panel's colour shows through
    QPainter painter(this);
    painter.drawImage(0, 0, cache_);
}

void PictureArea::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    emit pointerMoved(p.x(), p.y());
}

void PictureArea::leaveEvent(QEvent*)
{
    emit pointerLeft();
}

void PictureArea::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) emit doubleClicked();
}

}  // namespace widgets
