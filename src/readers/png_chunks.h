#pragma once

#include "core/byte_source.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tavirel::png {

// One chunk as its header gives it.
struct Chunk {
    std::uint64_t offset = 0; // of its length field
    std::uint32_t length = 0; // of its data
    std::array<std::uint8_t, 4> type{};

    bool is(std::string_view name) const { return name == std::string_view(reinterpret_cast<const char *>(type.data()), 4); }
    std::uint64_t dataOffset() const { return offset + 8; }
    // Past its CRC.
    std::uint64_t end() const { return offset + 12 + length; }
};

// Walks chunks one after another, over a source or over bytes in memory
// (offsets then count from their start): each step reads one header and
// moves past the chunk it gives, whatever its length claims.
class ChunkWalker {
public:
    ChunkWalker(const ByteSource &source, std::uint64_t offset) : m_source(&source), m_offset(offset) {}
    explicit ChunkWalker(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    std::uint64_t offset() const { return m_offset; }

    // The chunk at the offset; nullopt where the bytes end inside its header.
    std::optional<Chunk> next();

    // Whether the chunk's data and CRC are all there and the CRC is that of
    // its type and data.
    bool crcMatches(const Chunk &chunk) const;

private:
    std::size_t read(std::uint64_t offset, std::span<std::uint8_t> out) const;

    const ByteSource *m_source = nullptr; // null: over m_bytes
    std::span<const std::uint8_t> m_bytes;
    std::uint64_t m_offset = 0;
};

} // namespace tavirel::png
