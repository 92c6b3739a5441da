#pragma once

#include <QScrollArea>

namespace tavirel::app {

// The view around the picture: the content widget is placed by the window
// (see TForm1::CenterImage), both bars track, and the wheel scrolls nothing.
class ScrollBox : public QScrollArea {
    Q_OBJECT

public:
    explicit ScrollBox(QWidget *parent = nullptr);

    void setBackground(const QColor &color);

signals:
    void resized();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace tavirel::app
