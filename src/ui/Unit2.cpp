#include "Unit2.h"

#include "widgets/Stretch.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace ui {

TForm2::TForm2(QWidget* owner)
    // A tool window owned by the main window: no task-bar entry, kept in front of its owner.
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint)
{
    setWindowTitle("Form2");
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    resize(normalSize_);
}

void TForm2::SetWindowState(TWindowState state)
{
    windowState_ = state;
    if (isVisible() && state == TWindowState::wsMaximized) applyMaximized();
}

void TForm2::SetSize(int width, int height)
{
    normalSize_ = QSize(width, height);
    if (windowState_ == TWindowState::wsNormal) resize(normalSize_);
}

void TForm2::applyMaximized()
{
    // Covers the available area itself: window managers may ignore maximizing
    // a borderless window, and there may be no window manager at all.
    QScreen* screen = QGuiApplication::primaryScreen();
    if (parentWidget() != nullptr && parentWidget()->screen() != nullptr) screen = parentWidget()->screen();
    if (screen != nullptr) setGeometry(screen->availableGeometry());
    setWindowState(windowState() | Qt::WindowMaximized);
}

void TForm2::ShowViewer()
{
    if (!isVisible()) {
        if (!centred_) {
            QScreen* primary = QGuiApplication::primaryScreen();
            if (primary != nullptr) {
                const QRect screen = primary->geometry();
                const QRect desktop = primary->virtualGeometry();
                const int left = std::max((screen.width() - width()) / 2, desktop.left());
                const int top = std::max((screen.height() - height()) / 2, desktop.top());
                move(left, top);
            }
            centred_ = true;
        }
        if (windowState_ == TWindowState::wsMaximized) {
            applyMaximized();
            show();
        } else {
            setWindowState(windowState() & ~Qt::WindowMaximized);
            resize(normalSize_);
            show();
        }
    }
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
    if (shown_.empty()) return;
    // Only the exposed part is converted: a 24-megapixel picture costs what the screen shows.
    const QRect exposed = event->rect();
    const QImage part = widgets::CropToImage(shown_, exposed);
    if (part.isNull()) return;
    QPainter painter(this);
    painter.drawImage(exposed.topLeft(), part);
}

void TForm2::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) FormDblClick();
}

void TForm2::hideEvent(QHideEvent* event)
{
    shown_ = picture::Bitmap();
    QWidget::hideEvent(event);
}

}  // namespace ui
