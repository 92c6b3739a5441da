#pragma once

#include <QLabel>

namespace tavirel::app {

// A static text that reports a left click (the colour swatch).
class ClickLabel : public QLabel {
    Q_OBJECT

public:
    using QLabel::QLabel;

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};

} // namespace tavirel::app
