/*
 * Turns SIGTERM, SIGINT and SIGHUP into an ordinary call from the event loop. The handler writes a
 * byte into a socket pair, and the notifier on the other end drains it and runs m_end. The pair is
 * global, so only one EndOnSignals may exist at a time.
 */
#include "end_on_signals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavirel::app {
namespace {

int g_signalPipe[2] = {-1, -1};

void writeSignal(int)
{
    const char byte = 1;
    (void)!::write(g_signalPipe[1], &byte, 1);
}

} // namespace

EndOnSignals::EndOnSignals(std::function<void()> end, QObject *parent) : QObject(parent), m_end(std::move(end))
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPipe) != 0)
        return;
    m_notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char bytes[16];
        // Reading until the non-blocking socket is empty folds signals that arrived together into
        // one call.
        while (::read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        m_end();
    });
    struct sigaction action {};
    action.sa_handler = writeSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(s, &action, nullptr);
}

EndOnSignals::~EndOnSignals()
{
    // The handlers go first, so no late signal writes to a closed descriptor.
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        std::signal(s, SIG_DFL);
    for (int &fd : g_signalPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

} // namespace tavirel::app
