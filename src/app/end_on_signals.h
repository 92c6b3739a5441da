#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace tavirel::app {

// Ends the program as "Kilépés" does when SIGTERM, SIGINT or SIGHUP arrives:
// the handler only writes a byte to a pipe, and the event loop runs `end`,
// so that everything the program leaves at exit (its private settings
// folder) is cleaned up as on a normal exit.
class EndOnSignals : public QObject {
public:
    explicit EndOnSignals(std::function<void()> end, QObject *parent = nullptr);
    ~EndOnSignals() override;

private:
    std::function<void()> m_end;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace tavirel::app
