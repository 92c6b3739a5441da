#pragma once

#include <cstdint>

namespace tavirel::test {

// Appends little-endian fields to a byte buffer (std::vector<std::uint8_t>,
// std::string or QByteArray) while a fixture is put together.
template <typename Buffer> void put16(Buffer &buffer, std::uint32_t value)
{
    using Byte = typename Buffer::value_type;
    buffer.push_back(Byte(value & 0xFF));
    buffer.push_back(Byte(value >> 8 & 0xFF));
}

template <typename Buffer> void put32(Buffer &buffer, std::uint32_t value)
{
    put16(buffer, value & 0xFFFF);
    put16(buffer, value >> 16);
}

} // namespace tavirel::test
