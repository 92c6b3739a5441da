/*
 * Provides large buffers on memory the kernel may back with huge pages, and ways to hand parts of
 * it back. PageBuffer picks between the heap and such a mapping by size, and frees each in its own
 * way. The madvise calls are hints: where huge pages are refused, the memory still works.
 */
#include "core/huge_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <utility>

namespace tavirel {

HugePageMapping mapHugePages(std::size_t bytes)
{
    const std::size_t pages = (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    // One huge page extra leaves room to move the start up to a boundary. Were kHugePageBytes 2
    // MiB, a 3 MiB request would give pages = 4 MiB and length = 6 MiB. Unmapping needs base and
    // length, not the aligned pointer.
    const std::size_t length = pages + kHugePageBytes;
    void *base = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED)
        return {};
    auto *aligned = reinterpret_cast<std::uint8_t *>((reinterpret_cast<std::uintptr_t>(base) + kHugePageBytes - 1) &
                                                     ~std::uintptr_t(kHugePageBytes - 1));
    ::madvise(aligned, pages, MADV_HUGEPAGE);
    return {aligned, base, length};
}

void unmapHugePages(const HugePageMapping &mapping)
{
    if (mapping.data)
        ::munmap(mapping.base, mapping.length);
}

void givePagesBack(std::uint8_t *begin, std::size_t bytes)
{
    static const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
    // Rounds inwards, so bytes sharing a page with the range's ends survive. With 4096-byte pages,
    // 100 to 9000 gives back only 4096 to 8192, which then reads as zeros.
    const auto first = (reinterpret_cast<std::uintptr_t>(begin) + page - 1) & ~(page - 1);
    const auto last = (reinterpret_cast<std::uintptr_t>(begin) + bytes) & ~(page - 1);
    if (first < last)
        ::madvise(reinterpret_cast<void *>(first), last - first, MADV_DONTNEED);
}

// Turns huge pages off for the range while the object lives. m_advised records that this took
// effect, and moves clear it in the source, so the destructor turns them on again just once.
SmallPageFaults::SmallPageFaults(std::uint8_t *mapping, std::size_t bytes)
    : m_mapping(mapping), m_bytes(bytes),
      m_advised(bytes >= kHugePageBytes && ::madvise(mapping, bytes, MADV_NOHUGEPAGE) == 0)
{
}

SmallPageFaults::SmallPageFaults(SmallPageFaults &&other) noexcept
    : m_mapping(other.m_mapping), m_bytes(other.m_bytes), m_advised(std::exchange(other.m_advised, false))
{
}

SmallPageFaults &SmallPageFaults::operator=(SmallPageFaults &&other) noexcept
{
    // Takes over the present range, whose advice is undone when old goes out of scope.
    SmallPageFaults old(std::move(*this));
    m_mapping = other.m_mapping;
    m_bytes = other.m_bytes;
    m_advised = std::exchange(other.m_advised, false);
    return *this;
}

SmallPageFaults::~SmallPageFaults()
{
    if (m_advised)
        ::madvise(m_mapping, m_bytes, MADV_HUGEPAGE);
}

PageBuffer PageBuffer::allocate(std::size_t size, std::size_t mapFrom)
{
    PageBuffer buffer;
    if (size < mapFrom) {
        // One byte is allocated for size 0, so a null pointer means failure alone. Heap bytes
        // start uninitialised, while a fresh mapping reads as zeros.
        buffer.m_data = new (std::nothrow) std::uint8_t[size ? size : 1];
        buffer.m_size = buffer.m_data ? size : 0;
        return buffer;
    }
    buffer.m_mapping = mapHugePages(size);
    if (buffer.m_mapping.data) {
        buffer.m_data = buffer.m_mapping.data;
        buffer.m_size = size;
    }
    return buffer;
}

PageBuffer::~PageBuffer()
{
    if (m_mapping.data)
        unmapHugePages(m_mapping);
    else
        delete[] m_data;
}

PageBuffer::PageBuffer(PageBuffer &&other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_mapping(std::exchange(other.m_mapping, {}))
{
}

PageBuffer &PageBuffer::operator=(PageBuffer &&other) noexcept
{
    PageBuffer old(std::move(*this));
    m_data = std::exchange(other.m_data, nullptr);
    m_size = std::exchange(other.m_size, 0);
    m_mapping = std::exchange(other.m_mapping, {});
    return *this;
}

void PageBuffer::discard(std::size_t begin, std::size_t end)
{
    end = std::min(end, m_size);
    // Heap buffers are left alone: their pages may hold other allocations.
    if (m_mapping.data && begin < end)
        givePagesBack(m_data + begin, end - begin);
}

} // namespace tavirel
