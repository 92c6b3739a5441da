#pragma once

#include <cstddef>
#include <cstdint>

namespace tavirel {

inline constexpr std::size_t kHugePageBytes = std::size_t(2) << 20;

// Anonymous memory of `bytes` rounded up to whole huge pages, aligned to one
// and advised to use them, so that touching it costs a fault per 2 MiB
// instead of one per 4 KiB. It lies inside a mapping up to a huge page
// longer, whose slack stays mapped and untouched: unmapping it would take
// the memory map's lock twice more, behind every other thread's faults.
struct HugePageMapping {
    std::uint8_t *data = nullptr; // nullptr when the system refuses
    void *base = nullptr;
    std::size_t length = 0;
};
HugePageMapping mapHugePages(std::size_t bytes);
void unmapHugePages(const HugePageMapping &mapping);

// While it lives, the pages of such a mapping touched for the first time come
// a small page at a time, for memory only partly used or taken back piece by
// piece; afterwards new ones are huge again. Nothing for smaller memory.
class SmallPageFaults {
public:
    SmallPageFaults(std::uint8_t *mapping, std::size_t bytes);
    ~SmallPageFaults();
    SmallPageFaults(const SmallPageFaults &) = delete;
    SmallPageFaults &operator=(const SmallPageFaults &) = delete;

private:
    std::uint8_t *m_mapping;
    std::size_t m_bytes;
    bool m_advised;
};

} // namespace tavirel
