#pragma once

#include "core/band_frame.h"
#include "core/image.h"

#include <QImage>
#include <QWidget>

namespace tavirel::app {

// Shows the working image at its natural size over the image's own memory.
// Painting converts only the exposed spans, so a change of a few lines costs
// a few lines, whatever the picture's size.
class ImageView : public QWidget {
    Q_OBJECT

public:
    explicit ImageView(QWidget *parent = nullptr);

    Image &image() { return m_image; }
    const Image &image() const { return m_image; }
    // The QImage currently painted (shares the image's memory).
    const QImage &shown() const { return m_shown; }

    // Call after anything that may have reallocated the image (a resize, a
    // replacement): re-wraps it, sizes the widget to it and repaints.
    void imageReallocated();
    void replaceImage(Image image);
    void pixelsChanged();
    void pixelsChanged(const Rect &rect);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Image m_image;
    QImage m_shown;
};

} // namespace tavirel::app
