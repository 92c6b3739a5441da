/*
 * Paints an Image through a QImage laid over the same pixels. A new or resized buffer must be
 * followed by imageReallocated(), or m_shown would still point at the old one; pixelsChanged() is
 * enough for edits in place.
 */
#include "image_view.h"

#include "qt_bridge.h"

#include <QPaintEvent>
#include <QPainter>

namespace tavirel::app {

ImageView::ImageView(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    resize(0, 0);
}

void ImageView::imageReallocated()
{
    m_shown = wrapImage(m_image);
    resize(m_image.width(), m_image.height());
    if (QWidget *content = parentWidget()) {
        const QSize needed(x() + width(), y() + height());
        // The parent only grows here; a smaller picture does not shrink it.
        if (needed.width() > content->width() || needed.height() > content->height())
            content->resize(content->size().expandedTo(needed));
    }
    // Needed even after resize(), which does nothing when the new picture has the old size.
    update();
}

void ImageView::replaceImage(Image image)
{
    m_image = std::move(image);
    imageReallocated();
}

void ImageView::pixelsChanged() { update(); }

void ImageView::pixelsChanged(const Rect &rect)
{
    if (!rect.isEmpty())
        update(rect.x, rect.y, rect.width, rect.height);
}

QSize ImageView::sizeHint() const { return {m_image.width(), m_image.height()}; }

void ImageView::paintEvent(QPaintEvent *event)
{
    if (m_shown.isNull())
        return;
    QPainter painter(this);
    // Source and target are the same rectangle, so nothing is scaled.
    for (const QRect &r : event->region())
        painter.drawImage(r.topLeft(), m_shown, r);
}

} // namespace tavirel::app
