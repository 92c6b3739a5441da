#include "screen_placement.h"
#include "promised_frame.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <optional>

namespace tavirel::app {
namespace {

// How long a shown window waits for its frame: X window managers send the
// extents within a few event-loop turns, and without a manager none come.
constexpr int kFramePollMs = 15;
constexpr int kFramePolls = 40;

class ShowCentring : public QObject {
public:
    ShowCentring(QWidget &window, bool everyShow, CentreOn on)
        : QObject(&window), m_window(window), m_everyShow(everyShow), m_on(on)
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
                centreWindow(m_window, m_on);
            m_poll.start();
        } else if (event->type() == QEvent::Resize && m_poll.isActive()) {
            // A window that sizes itself as it shows (a message box) is
            // placed by its final size, framed or not.
            centreWindow(m_window, m_on);
        }
        return false;
    }

private:
    bool framed() const { return m_window.frameGeometry().size() != m_window.size(); }

    // Until the frame is known, or for a few more turns once it is.
    void poll()
    {
        if (framed())
            centreWindow(m_window, m_on);
        if (++m_polls >= kFramePolls || !m_window.isVisible() || (framed() && m_polls > 2))
            m_poll.stop();
    }

    QWidget &m_window;
    bool m_everyShow;
    CentreOn m_on;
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

// Where an outer frame of `size` goes for the window; nothing without a
// screen or an owner to centre it on.
std::optional<QRect> centredFrame(const QWidget &window, QSize size, CentreOn on)
{
    QRect frame(QPoint(), size);
    const QScreen *screen = screenOf(window);
    const QWidget *owner = window.parentWidget() ? window.parentWidget()->window() : nullptr;
    if (on == CentreOn::Owner && owner) {
        frame.moveCenter(owner->frameGeometry().center());
        if (screen) {
            const QRect area = screen->availableGeometry();
            frame.moveRight(std::min(frame.right(), area.right()));
            frame.moveLeft(std::max(frame.left(), area.left()));
            frame.moveBottom(std::min(frame.bottom(), area.bottom()));
            frame.moveTop(std::max(frame.top(), area.top()));
        }
    } else if (screen) {
        frame.moveCenter(screen->availableGeometry().center());
    } else {
        return std::nullopt;
    }
    return frame;
}

} // namespace

void centreOnScreen(QWidget &window) { centreWindow(window, CentreOn::Screen); }

void centreWindow(QWidget &window, CentreOn on)
{
    if (const std::optional<QRect> frame = centredFrame(window, window.frameGeometry().size(), on))
        window.move(frame->topLeft());
}

void centreBeforeShowing(QWidget &window, CentreOn on)
{
    // The size a show would give it, as Qt settles it then.
    window.ensurePolished();
    if (!window.testAttribute(Qt::WA_Resized))
        window.adjustSize();
    const std::optional<QMargins> margins = promisedFrameMargins(window);
    if (!margins) {
        centreWindow(window, on);
        return;
    }
    // The client area itself, which a move of a hidden window may or may not take the frame for.
    if (const std::optional<QRect> frame = centredFrame(window, window.size().grownBy(*margins), on))
        window.setGeometry(*frame - *margins);
}

void centreWhenShown(QWidget &window, bool everyShow, CentreOn on) { new ShowCentring(window, everyShow, on); }

} // namespace tavirel::app
