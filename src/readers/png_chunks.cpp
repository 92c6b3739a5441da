/*
 * Steps through PNG chunks and checks their CRCs, over a byte source or a span in memory, through
 * one shared read. Stepping looks at headers alone, so a chunk cut short is still returned, and
 * only the CRC check tests its data.
 */
#include "readers/png_chunks.h"

#include "core/byte_reader.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>

namespace tavirel::png {

std::size_t ChunkWalker::read(std::uint64_t offset, std::span<std::uint8_t> out) const
{
    if (m_source)
        return m_source->read(offset, out);
    if (offset >= m_bytes.size())
        return 0;
    // The test above keeps this subtraction from wrapping; a range crossing the end gives a short
    // count, which callers compare with what they asked for.
    const std::size_t n = std::min<std::uint64_t>(out.size(), m_bytes.size() - offset);
    std::memcpy(out.data(), m_bytes.data() + offset, n);
    return n;
}

std::optional<Chunk> ChunkWalker::next()
{
    std::array<std::uint8_t, 8> head;
    if (read(m_offset, head) != head.size())
        return std::nullopt;
    Chunk chunk{m_offset, ByteReader(head, "PNG").u32be(), {}};
    std::copy(head.begin() + 4, head.end(), chunk.type.begin());
    // A 13-byte chunk at offset 8 moves the walk to 8 + 12 + 13 = 33.
    m_offset = chunk.end();
    return chunk;
}

bool ChunkWalker::crcMatches(const Chunk &chunk) const
{
    std::array<std::uint8_t, 4> stored;
    // Must precede the in-memory hashing, which has no bounds check of its own.
    if (read(chunk.dataOffset() + chunk.length, stored) != stored.size())
        return false;
    std::uint32_t crc = libdeflate_crc32(0, chunk.type.data(), chunk.type.size());
    if (!m_source) {
        // In memory: the data is there whole, having the CRC after it.
        crc = libdeflate_crc32(crc, m_bytes.data() + chunk.dataOffset(), chunk.length);
    } else {
        std::array<std::uint8_t, 4096> piece;
        for (std::uint32_t done = 0; done < chunk.length;) {
            // A length of 10000 is hashed as 4096, 4096 and 1808 bytes.
            const std::size_t want = std::min<std::size_t>(piece.size(), chunk.length - done);
            if (m_source->read(chunk.dataOffset() + done, {piece.data(), want}) != want)
                return false;
            crc = libdeflate_crc32(crc, piece.data(), want);
            done += std::uint32_t(want);
        }
    }
    return ByteReader(stored, "PNG").u32be() == crc;
}

} // namespace tavirel::png
