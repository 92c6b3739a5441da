#include "cli/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace tavirel {
namespace {

// The bar and its counter in fewer columns than the terminal has (writing
// into the last one makes some terminals wrap); empty when under 20 columns
// or when the counter leaves no room for a cell.
std::string progressLine(std::size_t done, std::size_t total, int columns)
{
    constexpr std::size_t kMaxCells = 30;
    constexpr int kMinColumns = 20;
    if (columns < kMinColumns)
        return {};
    const std::string counter = std::to_string(done) + "/" + std::to_string(total);
    // Sized for the widest counter, so that the bar keeps its length.
    const std::size_t widest = 2 * std::to_string(total).size() + 1;
    const std::size_t room = std::size_t(columns) - 1;
    if (room <= widest + 3)
        return {};
    const std::size_t cells = std::min(kMaxCells, room - widest - 3);
    const std::size_t filled = total ? done * cells / total : cells;
    return "[" + std::string(filled, '#') + std::string(cells - filled, ' ') + "] " + counter;
}

// The terminal's width, asked again at each drawing since it may change;
// 80 when it cannot tell.
int terminalColumns()
{
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return 80;
    return size.ws_col;
}

} // namespace

void Reporter::failed(const Job &job, const std::string &message)
{
    std::lock_guard lock(m_mutex);
    clearBar();
    std::fprintf(stderr, "%s: %s\n", job.shownInput().c_str(), message.c_str());
    ++m_failed;
    draw();
}

void Reporter::finished()
{
    std::lock_guard lock(m_mutex);
    ++m_done;
    draw();
}

void Reporter::close()
{
    std::lock_guard lock(m_mutex);
    clearBar();
    if (m_failed > 0 && m_total > 1)
        std::fprintf(stderr, "tavirel-fade: %zu of %zu pictures failed\n", m_failed, m_total);
    std::fflush(stderr);
}

void Reporter::clearBar()
{
    if (m_shown)
        std::fputs("\r\033[K", stderr);
    m_shown = false;
}

void Reporter::draw()
{
    if (!m_bar)
        return;
    const std::string line = progressLine(m_done, m_total, terminalColumns());
    if (line.empty()) {
        clearBar();
    } else {
        std::fprintf(stderr, "\r%s", line.c_str());
        m_shown = true;
    }
    std::fflush(stderr);
}

} // namespace tavirel
