#pragma once

#include <cstddef>
#include <cstdint>

namespace tavirel {

inline constexpr std::size_t kHugePageBytes = std::size_t(2) << 20;

// An anonymous mapping of `bytes` rounded up to whole huge pages, aligned to
// one and advised to use them, so that touching it costs a fault per 2 MiB
// instead of one per 4 KiB; nullptr when the system refuses. `mapped`
// receives the length to give munmap.
std::uint8_t *mapHugePages(std::size_t bytes, std::size_t &mapped);

} // namespace tavirel
