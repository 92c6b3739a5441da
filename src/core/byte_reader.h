#pragma once

#include "core/checked.h"
#include "core/errors.h"

#include <cstdint>
#include <span>
#include <string>

namespace tavirel {

// Bounds-checked reads over a byte span, little-endian (BMP, ICO, metafiles)
// or big-endian (PNG, JPEG). Every read past the
// end throws DecodeError with `what` naming the format, so readers never
// touch raw pointers into file data.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes, std::string what = "file")
        : m_bytes(bytes), m_what(std::move(what)) {}

    std::size_t size() const { return m_bytes.size(); }
    std::size_t position() const { return m_pos; }
    std::size_t remaining() const { return m_bytes.size() - m_pos; }
    std::span<const std::uint8_t> bytes() const { return m_bytes; }

    void seek(std::size_t pos)
    {
        if (pos > m_bytes.size())
            fail(pos, 0);
        m_pos = pos;
    }
    void skip(std::size_t n) { take(n); }

    std::uint8_t u8() { return take(1)[0]; }
    std::uint16_t u16le()
    {
        auto b = take(2);
        return std::uint16_t(b[0] | b[1] << 8);
    }
    std::uint32_t u32le()
    {
        auto b = take(4);
        return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
               std::uint32_t(b[3]) << 24;
    }
    std::uint16_t u16be()
    {
        auto b = take(2);
        return std::uint16_t(b[0] << 8 | b[1]);
    }
    std::uint32_t u32be()
    {
        auto b = take(4);
        return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | std::uint32_t(b[3]);
    }
    std::int16_t i16le() { return std::int16_t(u16le()); }
    std::int32_t i32le() { return std::int32_t(u32le()); }

    // The next n bytes, advancing past them.
    std::span<const std::uint8_t> take(std::size_t n)
    {
        if (n > remaining())
            fail(m_pos, n);
        auto s = m_bytes.subspan(m_pos, n);
        m_pos += n;
        return s;
    }

    // A reader over [offset, offset + length) of the whole span.
    ByteReader sub(std::uint64_t offset, std::uint64_t length) const
    {
        if (!rangeFits(offset, length, m_bytes.size()))
            fail(offset, length);
        return ByteReader(m_bytes.subspan(offset, length), m_what);
    }

private:
    [[noreturn]] void fail(std::uint64_t offset, std::uint64_t length) const
    {
        throw DecodeError(m_what + ": " + std::to_string(length) + " bytes at offset " +
                          std::to_string(offset) + " are past the end of the data (" +
                          std::to_string(m_bytes.size()) + " bytes)");
    }

    std::span<const std::uint8_t> m_bytes;
    std::string m_what;
    std::size_t m_pos = 0;
};

} // namespace tavirel
