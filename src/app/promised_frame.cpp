/*
 * Asks an X11 window manager for a hidden window's frame and waits briefly for the reply.
 * promisedFrameMargins creates the native window, finds its root, checks the root's property list
 * for the request, then sends it and turns the event loop until Qt reports frame margins. A failed
 * check or no answer gives nullopt, on which centreBeforeShowing falls back to centreWindow.
 */
#include "promised_frame.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#if QT_CONFIG(xcb)
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>
#endif

namespace tavirel::app {
namespace {

#if QT_CONFIG(xcb)
// A manager that lists the request answers within a few event-loop turns;
// should it not, the window waits this long once.
constexpr int kAnswerTimeoutMs = 200;

// xcb allocates replies with malloc, so they are released with std::free on every return path.
template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_atom_t atomNamed(xcb_connection_t *connection, const char *name)
{
    // The 0 lets the server create an atom it does not have yet, so NONE here means the call
    // failed.
    const auto cookie = xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name);
    const ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

bool managerSupports(xcb_connection_t *connection, xcb_window_t root, xcb_atom_t request)
{
    const auto cookie =
        xcb_get_property(connection, 0, root, atomNamed(connection, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 0, 4096);
    const ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    if (!reply || reply->format != 32)
        return false;
    const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
    // The length is in bytes and an atom takes four, so 64 bytes make 16 atoms.
    const auto *end = atoms + xcb_get_property_value_length(reply.get()) / 4;
    return std::find(atoms, end, request) != end;
}

xcb_window_t rootOf(xcb_connection_t *connection, xcb_window_t window)
{
    const ReplyPtr<xcb_get_geometry_reply_t> reply(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr), &std::free);
    return reply ? reply->root : xcb_window_t(XCB_WINDOW_NONE);
}
#endif

} // namespace

std::optional<QMargins> promisedFrameMargins(QWidget &window)
{
#if QT_CONFIG(xcb)
    // Other platforms may offer the interface too (offscreen does, with no connection).
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || QGuiApplication::platformName() != QLatin1String("xcb") || window.isVisible())
        return std::nullopt;
    xcb_connection_t *connection = x11->connection();
    if (!connection)
        return std::nullopt;
    // winId creates the native window if there is none, so windowHandle is not null below.
    const auto id = xcb_window_t(window.winId());
    const xcb_window_t root = rootOf(connection, id);
    const xcb_atom_t request = atomNamed(connection, "_NET_REQUEST_FRAME_EXTENTS");
    if (root == XCB_WINDOW_NONE || request == XCB_ATOM_NONE || !managerSupports(connection, root, request))
        return std::nullopt;

    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = request;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(connection);
    // Qt reads the property again once it changes.
    const QWindow *handle = window.windowHandle();
    QElapsedTimer waited;
    waited.start();
    // Zero margins count as no answer yet, so a manager that promises a frame of no width uses up
    // the full 200 ms and yields nullopt. User input stays queued meanwhile, so no click or key is
    // handled while the window is being placed.
    while (handle->frameMargins().isNull() && waited.elapsed() < kAnswerTimeoutMs)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 5);
    const QMargins margins = handle->frameMargins();
    if (margins.isNull())
        return std::nullopt;
    return margins;
#else
    (void)window;
    return std::nullopt;
#endif
}

} // namespace tavirel::app
