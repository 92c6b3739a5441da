#include "screen_placement.h"
#include "promised_frame.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace tavirel::app {
namespace {

// How long a shown window waits for its frame: X window managers send the
// extents within a few event-loop turns, and without a manager none come.
constexpr int kFramePollMs = 15;
constexpr int kFramePolls = 40;

class ShowCentring : public QObject {
public:
    ShowCentring(QWidget &window, bool everyShow) : QObject(&window), m_window(window), m_everyShow(everyShow)
    {
        m_poll.setInterval(kFramePollMs);
        connect(&m_poll, &QTimer::timeout, this, &ShowCentring::poll);
        window.installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Moved at the show itself only where the frame is known by then;
        // otherwise what placed the window before is the better guess until
        // the window manager's extents arrive.
        if (watched != &m_window)
            return false;
        if (event->type() == QEvent::Show && (m_everyShow || !m_placed)) {
            m_placed = true;
            m_polls = 0;
            if (framed())
                centreOnScreen(m_window);
            m_poll.start();
        } else if (event->type() == QEvent::Resize && m_poll.isActive() && framed()) {
            // A window that sizes itself as it shows (a message box) is
            // placed by its final size.
            centreOnScreen(m_window);
        }
        return false;
    }

private:
    bool framed() const { return m_window.frameGeometry().size() != m_window.size(); }

    // Until the frame is known, or for a few more turns once it is.
    void poll()
    {
        if (framed())
            centreOnScreen(m_window);
        if (++m_polls >= kFramePolls || !m_window.isVisible() || (framed() && m_polls > 2))
            m_poll.stop();
    }

    QWidget &m_window;
    bool m_everyShow;
    bool m_placed = false;
    int m_polls = 0;
    QTimer m_poll;
};

const QScreen *screenOf(const QWidget &window)
{
    const QWidget *owner = window.parentWidget();
    const QScreen *screen = owner ? owner->screen() : window.screen();
    return screen ? screen : QGuiApplication::primaryScreen();
}

} // namespace

void centreOnScreen(QWidget &window)
{
    const QScreen *screen = screenOf(window);
    if (!screen)
        return;
    QRect frame(QPoint(), window.frameGeometry().size());
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

void centreBeforeShowing(QWidget &window)
{
    const QScreen *screen = screenOf(window);
    const std::optional<QMargins> margins = promisedFrameMargins(window);
    if (!screen || !margins) {
        centreOnScreen(window);
        return;
    }
    QRect frame(QPoint(), window.size().grownBy(*margins));
    frame.moveCenter(screen->availableGeometry().center());
    // The client area itself, which a move of a hidden window may or may not take the frame for.
    window.setGeometry(frame - *margins);
}

void centreWhenShown(QWidget &window, bool everyShow) { new ShowCentring(window, everyShow); }

} // namespace tavirel::app
