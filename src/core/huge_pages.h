#pragma once

#include <cstddef>
#include <cstdint>

namespace tavirel {

// Every trick with memory pages lives here, behind Image's and PageBuffer's
// own calls: mapping huge pages, giving pages back, choosing how pages come.

inline constexpr std::size_t kHugePageBytes = std::size_t(2) << 20;

// Anonymous memory of `bytes` rounded up to whole huge pages, aligned to one
// and advised to use them, so that touching it costs a fault per huge page
// instead of one per small page. It lies inside a mapping up to a huge page
// longer, whose slack stays mapped and untouched: unmapping it would take
// the memory map's lock twice more, behind every other thread's faults.
struct HugePageMapping {
    std::uint8_t *data = nullptr; // nullptr when the system refuses
    void *base = nullptr;
    std::size_t length = 0;
};
HugePageMapping mapHugePages(std::size_t bytes);
void unmapHugePages(const HugePageMapping &mapping);

// Gives the whole pages inside [begin, begin + bytes) back to the system;
// what they held is lost.
void givePagesBack(std::uint8_t *begin, std::size_t bytes);

// While it lives, the pages of such a mapping touched for the first time come
// a small page at a time, for memory only partly used or taken back piece by
// piece; afterwards new ones are huge again. Nothing for smaller memory.
class SmallPageFaults {
public:
    SmallPageFaults(std::uint8_t *mapping, std::size_t bytes);
    ~SmallPageFaults();
    SmallPageFaults(SmallPageFaults &&other) noexcept;
    SmallPageFaults &operator=(SmallPageFaults &&other) noexcept;
    SmallPageFaults(const SmallPageFaults &) = delete;
    SmallPageFaults &operator=(const SmallPageFaults &) = delete;

private:
    std::uint8_t *m_mapping;
    std::size_t m_bytes;
    bool m_advised;
};

// Uninitialised memory: from `mapFrom` bytes up a mapping of its own in huge
// pages, below that from new[]. The caller chooses the threshold, since the
// faults a mapping saves are worth its set-up only for memory used whole.
class PageBuffer {
public:
    PageBuffer() = default;
    // An empty buffer when the system refuses the memory.
    static PageBuffer allocate(std::size_t size, std::size_t mapFrom);
    ~PageBuffer();
    PageBuffer(PageBuffer &&other) noexcept;
    PageBuffer &operator=(PageBuffer &&other) noexcept;
    PageBuffer(const PageBuffer &) = delete;
    PageBuffer &operator=(const PageBuffer &) = delete;

    explicit operator bool() const { return m_data != nullptr; }
    std::uint8_t *data() const { return m_data; }
    std::size_t size() const { return m_size; }
    bool mapped() const { return m_mapping.data != nullptr; }
    // Gives the whole pages inside [begin, end) of a mapped buffer back to
    // the system while the rest is still in use; what they held is lost.
    void discard(std::size_t begin, std::size_t end);

private:
    std::uint8_t *m_data = nullptr;
    std::size_t m_size = 0;
    HugePageMapping m_mapping; // empty: allocated with new[]
};

} // namespace tavirel
