/*
 * Builds the bytes of a metafile record in one growing vector. The wider integer and float writers
 * end in u8, low byte first, and each writer returns the object itself, so a record is written as
 * one chain in field order.
 */
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tavirel::test {

// Little-endian fields of a metafile record, appended in order.
class Fields {
public:
    using Bytes = std::vector<std::uint8_t>;

    Fields &u8(std::uint8_t v)
    {
        m_bytes.push_back(v);
        return *this;
    }
    // Bits above the low 16 are dropped: 0x1234 appends 34 12, and -2 through i16 appends FE FF.
    Fields &u16(std::uint32_t v) { return u8(std::uint8_t(v)).u8(std::uint8_t(v >> 8)); }
    Fields &u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Fields &i16(int v) { return u16(std::uint16_t(v)); }
    Fields &i32(std::int32_t v) { return u32(std::uint32_t(v)); }
    Fields &f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }
    Fields &zeros(std::size_t n)
    {
        m_bytes.insert(m_bytes.end(), n, 0);
        return *this;
    }
    Fields &bytes(const Bytes &b)
    {
        m_bytes.insert(m_bytes.end(), b.begin(), b.end());
        return *this;
    }
    // UTF-16 text in a field of `units` code units, padded with zeros.
    Fields &utf16(std::u16string_view text, std::size_t units)
    {
        for (std::size_t i = 0; i < units; ++i)
            u16(i < text.size() ? text[i] : 0);
        return *this;
    }
    Fields &padTo4()
    {
        // Counts from the start of this buffer: 5 bytes grow to 8, while 8 stay 8.
        while (m_bytes.size() % 4)
            u8(0);
        return *this;
    }
    const Bytes &data() const { return m_bytes; }
    std::size_t size() const { return m_bytes.size(); }

private:
    Bytes m_bytes;
};

} // namespace tavirel::test
