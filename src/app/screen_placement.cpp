#include "screen_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace tavirel::app {

void centreOnScreen(QWidget &window)
{
    const QWidget *owner = window.parentWidget();
    const QScreen *screen = owner ? owner->screen() : window.screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame(QPoint(), window.frameGeometry().size());
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

} // namespace tavirel::app
