#pragma once

#include "core/byte_source.h"
#include "core/huge_pages.h"
#include "core/image.h"
#include "readers/png_draw.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace tavirel::png {

// The first run of consecutive IDAT chunks: from its first chunk's length
// field to the end of its last chunk's CRC. libpng feeds exactly these bytes
// to zlib and stops at the first other chunk.
struct IdatRun {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

// The whole-buffer decoder for non-interlaced 8-bit images, beside libpng:
// the run read in one piece, every chunk's CRC checked (and those of the
// chunks after it, up to IEND, as libpng reads them), all of the data
// inflated by libdeflate in one call (into the same buffer, ahead of the
// data read), the rows unfiltered with vector code and drawn by the same
// rules, to libpng's pixels. It says no, and leaves libpng to decode (with
// its messages and partial draws), at any fault and where the declared
// window is too small for the stream. One difference stays: libdeflate reads the few codes zlib refuses and no encoder writes
// (fixed-code symbols 286, 287, 30, 31; codes that leave bit patterns
// unused), where libpng fails.
//
// Drawing, it decodes bands of rows on several threads: a row whose filter
// looks at no row above (None, Sub) can start a band.
class WholeBufferDecoder {
public:
    // `idatLimit` is the largest IDAT chunk libpng accepts for this header;
    // `threads` as ReadOptions has it (0: one per core).
    WholeBufferDecoder(std::shared_ptr<const ByteSource> source, IdatRun run, const DrawRules &rules, int channels,
                   std::uint32_t height, std::uint64_t idatLimit, int threads);

    // The memory draw() needs beside a target of the picture's size in the
    // 24-bit format whose rows are all alike and of one colour (a fresh one,
    // or one filled), at most.
    std::uint64_t workingMemory() const;

    // Every row as display pixels, displayPixelBytes() each, rows packed;
    // empty on any fault.
    std::optional<PageBuffer> decodeDisplayRows() const;

    // Draws straight onto the target as drawRow() would, row by row, and
    // returns false at any fault. An opaque picture is drawn this way only
    // onto a target of exactly its size in the 24-bit format, whose memory
    // then holds the data on the way: after a fault the target is as it was
    // when its rows were all alike (as a fresh image's are), and otherwise
    // has its padding zero and its pixels lost, which the picture's draw
    // then sets afresh. Keyed and alpha pictures leave the target as it was.
    bool draw(Image &target) const;

private:
    struct ImageData;
    bool endIsSound() const;
    std::optional<ImageData> readImageData(std::uint64_t room) const;
    PageBuffer inflated(ImageData &&data) const;
    bool inflate(const ImageData &data, std::uint8_t *out) const;
    bool drawOpaque(Image &target) const;
    bool drawOver(Image &target) const;

    std::shared_ptr<const ByteSource> m_source;
    IdatRun m_run;
    DrawRules m_rules;
    int m_channels;
    std::uint32_t m_height;
    std::uint64_t m_idatLimit;
    int m_threads;
    std::size_t m_rowBytes;      // unfiltered bytes per row
    std::uint64_t m_streamBytes; // the inflated data: a filter byte and the row's bytes per row
};

} // namespace tavirel::png
