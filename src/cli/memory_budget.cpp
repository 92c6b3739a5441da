/*
 * Counts the bytes that worker threads share, and makes a worker wait or fail when too few are
 * free. Reserving subtracts from the free count under a mutex; releasing adds back and wakes the
 * waiters, which each test their own condition again. WorkerImage and StreamHold remember what
 * they have reserved and first try a reservation that cannot block. When that fails they give up
 * the worker's kept image before the call that may wait.
 */
#include "cli/memory_budget.h"

#include "core/errors.h"

#include <unistd.h>

#include <algorithm>
#include <string>

namespace tavirel {
namespace {

// The two figures of a refusal: in whole MiB, rounded up, where that keeps
// them apart; in bytes where rounding would make them look equal, and for a
// limit under 1 MiB that is not one.
std::string neededAndLimit(std::uint64_t needed, std::uint64_t limit)
{
    constexpr std::uint64_t kMiB = 1u << 20;
    const auto roundedUp = [](std::uint64_t bytes) { return (bytes + kMiB - 1) / kMiB; };
    const bool apart = roundedUp(needed) != roundedUp(limit);
    const auto shown = [&](std::uint64_t bytes) {
        // With a limit of 2097151 bytes and a need of 2097152, both round up to 2 MiB, so the
        // limit is shown in bytes while the need, being whole, stays "2 MiB".
        if (bytes % kMiB == 0 || (apart && bytes >= kMiB))
            return std::to_string(roundedUp(bytes)) + " MiB";
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    };
    return "The picture needs " + shown(needed) + " of memory, more than the " + shown(limit) +
           " the tool may use (--memory)";
}

// A limit alone: in MiB where it is whole ones, in bytes otherwise.
std::string shownBytes(std::uint64_t bytes)
{
    constexpr std::uint64_t kMiB = 1u << 20;
    if (bytes % kMiB == 0)
        return std::to_string(bytes / kMiB) + " MiB";
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::uint64_t halfTheMemory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGE_SIZE);
    // sysconf returns -1 for a figure it cannot give; 2 GiB then stands in for the half.
    if (pages <= 0 || pageSize <= 0)
        return std::uint64_t(1) << 31;
    return std::uint64_t(pages) * std::uint64_t(pageSize) / 2;
}

} // namespace

void MemoryBudget::join()
{
    std::lock_guard lock(m_mutex);
    ++m_running;
}

void MemoryBudget::leave()
{
    {
        std::lock_guard lock(m_mutex);
        --m_running;
    }
    // One running worker fewer can turn givesWay true for a waiter, so waiters must look again
    // although no bytes came free.
    m_changed.notify_all();
}

std::uint64_t MemoryBudget::reserve(std::uint64_t bytes, std::uint64_t held, std::size_t order)
{
    // The held bytes are capped first so the subtraction cannot wrap. With a total of 100 and 30
    // held, a request for 80 exceeds 70 and is refused as needing 110; no wait could ever satisfy
    // it.
    if (bytes > m_total - std::min(held, m_total))
        throw UnsupportedError(neededAndLimit(held + bytes, m_total));
    std::unique_lock lock(m_mutex);
    if (m_free < bytes) {
        // A list keeps this iterator valid while other waiters come and go.
        const auto me = m_waiters.insert(m_waiters.end(), Waiter{order, held, bytes});
        --m_running;
        // This worker may have been the last one running, so those already waiting must check
        // whether one of them now gives way.
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_free >= bytes || givesWay(*me); });
        m_waiters.erase(me);
        ++m_running;
        // Bytes that came free win over giving way, so only a worker still short fails. What it
        // already holds stays counted until its holder releases it.
        if (m_free < bytes) {
            lock.unlock();
            m_changed.notify_all();
            throw UnsupportedError("The picture and the others read beside it need more memory than the " +
                                   shownBytes(m_total) + " the tool may use (--memory)");
        }
    }
    m_free -= bytes;
    return bytes;
}

// No worker is left to free anything, no waiter fits, and this one holds
// something and comes last.
bool MemoryBudget::givesWay(const Waiter &waiter) const
{
    if (m_running > 0 || waiter.held == 0)
        return false;
    // With 10 free, INPUT 3 holding 40 and wanting 20, and INPUT 5 holding 30 and wanting 25,
    // INPUT 5 gives way. The waiter also meets itself here, harmlessly: its bytes do not fit and
    // its order is not later than its own.
    for (const Waiter &other : m_waiters) {
        if (other.bytes <= m_free || (other.held > 0 && other.order > waiter.order))
            return false;
    }
    return true;
}

bool MemoryBudget::tryReserve(std::uint64_t bytes)
{
    std::lock_guard lock(m_mutex);
    if (m_free < bytes)
        return false;
    m_free -= bytes;
    return true;
}

void MemoryBudget::release(std::uint64_t bytes)
{
    if (bytes == 0)
        return;
    {
        std::lock_guard lock(m_mutex);
        m_free += bytes;
    }
    m_changed.notify_all();
}

std::uint64_t budgetBytes(const BatchOptions &options) { return options.memory ? options.memory : halfTheMemory(); }

std::uint64_t WorkerImage::reserve(Size size, std::uint64_t working, std::uint64_t held, std::size_t order)
{
    const std::uint64_t bytes = std::uint64_t(rowStride(size.width, PixelFormat::Bgr24)) * std::uint64_t(size.height);
    // For an equal size the kept image's bytes are still counted, so only the working bytes are
    // needed. Otherwise both are reserved in one request, after the old image is gone.
    if (m_image.size() != size || !m_budget.tryReserve(working)) {
        drop();
        m_budget.reserve(bytes + working, held, order);
        m_held = bytes;
    }
    m_image.allocateUnfilled(size.width, size.height);
    return working;
}

void WorkerImage::drop()
{
    // The image is replaced before its bytes are released, so the budget does not offer them too
    // early. Clearing the count makes a second call release nothing.
    m_image = Image(PixelFormat::Bgr24);
    m_budget.release(m_held);
    m_held = 0;
}

void StreamHold::growTo(std::uint64_t bytes)
{
    bytes = std::min(bytes, m_budget.total());
    if (bytes <= m_bytes)
        return;
    if (!m_budget.tryReserve(bytes - m_bytes)) {
        if (m_worker)
            m_worker->drop();
        // Passing what is already held lets givesWay pick this stream. If the call throws, the
        // count below is unchanged and the destructor releases just what was reserved.
        m_budget.reserve(bytes - m_bytes, m_bytes, m_order);
    }
    m_bytes = bytes;
}

void StreamHold::shrinkTo(std::uint64_t bytes)
{
    if (bytes >= m_bytes)
        return;
    m_budget.release(m_bytes - bytes);
    m_bytes = bytes;
}

void StreamHold::take(StreamHold &other)
{
    // The budget's free count does not change; zeroing the other hold keeps its destructor from
    // releasing the same bytes again.
    m_bytes += other.m_bytes;
    other.m_bytes = 0;
}

} // namespace tavirel
