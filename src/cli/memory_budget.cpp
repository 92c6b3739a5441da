#include "cli/memory_budget.h"

#include "core/errors.h"

#include <unistd.h>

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
        if (bytes % kMiB == 0 || (apart && bytes >= kMiB))
            return std::to_string(roundedUp(bytes)) + " MiB";
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    };
    return "The picture needs " + shown(needed) + " of memory, more than the " + shown(limit) +
           " the tool may use (--memory)";
}

std::uint64_t halfTheMemory()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return std::uint64_t(1) << 31;
    return std::uint64_t(pages) * std::uint64_t(pageSize) / 2;
}

} // namespace

std::uint64_t MemoryBudget::reserve(std::uint64_t bytes)
{
    if (bytes > m_total)
        throw UnsupportedError(neededAndLimit(bytes, m_total));
    std::unique_lock lock(m_mutex);
    m_freed.wait(lock, [&] { return m_free >= bytes; });
    m_free -= bytes;
    return bytes;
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
    m_freed.notify_all();
}

std::uint64_t budgetBytes(const BatchOptions &options) { return options.memory ? options.memory : halfTheMemory(); }

std::uint64_t WorkerImage::reserve(Size size, std::uint64_t working)
{
    const std::uint64_t bytes = std::uint64_t(rowStride(size.width, PixelFormat::Bgr24)) * std::uint64_t(size.height);
    if (m_image.size() != size || !m_budget.tryReserve(working)) {
        drop();
        m_budget.reserve(bytes + working);
        m_held = bytes;
    }
    m_image.allocateUnfilled(size.width, size.height);
    return working;
}

void WorkerImage::drop()
{
    m_image = Image(PixelFormat::Bgr24);
    m_budget.release(m_held);
    m_held = 0;
}

} // namespace tavirel
