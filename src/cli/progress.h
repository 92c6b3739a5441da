#pragma once

#include "cli/job_plan.h"

#include <cstddef>
#include <mutex>
#include <string>

namespace tavirel {

// What the tool says while it runs: each failed INPUT's line, a progress bar
// on a terminal, and the count of failures at the end.
class Reporter {
public:
    Reporter(std::size_t total, bool bar) : m_total(total), m_bar(bar) { draw(); }

    void failed(const Job &job, const std::string &message);
    void finished();
    // With several INPUTs a failure can scroll away among the lines; the
    // last line counts them.
    void close();

private:
    void clearBar();
    void draw();

    std::mutex m_mutex;
    std::size_t m_total;
    std::size_t m_done = 0;
    std::size_t m_failed = 0;
    bool m_bar;
    bool m_shown = false;
};

} // namespace tavirel
