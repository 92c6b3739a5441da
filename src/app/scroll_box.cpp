/*
 * A scroll area that leaves the wheel unused and signals each resize, so that its owner can place
 * the content again.
 */
#include "scroll_box.h"

#include <QScrollBar>
#include <QWheelEvent>

namespace tavirel::app {

ScrollBox::ScrollBox(QWidget *parent) : QScrollArea(parent)
{
    setWidgetResizable(false);
    setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    setFocusPolicy(Qt::NoFocus);
    // A bar under the pointer receives wheel events itself, so wheelEvent() below would not stop
    // it; eventFilter() does.
    horizontalScrollBar()->installEventFilter(this);
    verticalScrollBar()->installEventFilter(this);
}

void ScrollBox::setBackground(const QColor &color)
{
    QPalette pal = viewport()->palette();
    pal.setColor(QPalette::Window, color);
    viewport()->setPalette(pal);
    // The content gets the same palette, so its area matches the viewport around it.
    if (widget())
        widget()->setPalette(pal);
}

void ScrollBox::resizeEvent(QResizeEvent *event)
{
    QScrollArea::resizeEvent(event);
    emit resized();
}

void ScrollBox::wheelEvent(QWheelEvent *event) { event->ignore(); }

bool ScrollBox::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Wheel)
        return true;
    return QScrollArea::eventFilter(watched, event);
}

} // namespace tavirel::app
