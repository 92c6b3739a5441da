#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tavirel {

// SHA-256, fed in pieces of any length.
class Sha256 {
public:
    Sha256();
    void update(std::span<const std::uint8_t> bytes);
    std::array<std::uint8_t, 32> finish();

private:
    void block(const std::uint8_t *p);

    std::array<std::uint32_t, 8> m_state;
    std::array<std::uint8_t, 64> m_buffer{};
    std::size_t m_buffered = 0;
    std::uint64_t m_length = 0;
};

} // namespace tavirel
