#pragma once

#include "core/byte_source.h"

#include <cstdint>
#include <optional>
#include <vector>

#include <jpeglib.h>

namespace tavirel {

// A baseline JPEG whose restart markers fall at the start of image rows can
// be decoded in horizontal strips at once: each strip is fed to a decoder of
// its own as a file of its own (the header with the strip's height, the
// strip's restart intervals renumbered from zero, an EOI), with one interval
// more above and below where chroma upsampling reads neighbouring rows.
// Restarts reset every prediction, so the rows come out byte for byte as one
// decoder over the whole file would give them.
struct StripPlan {
    struct Strip {
        std::uint64_t dataBegin; // the first interval's first byte
        std::uint64_t dataEnd;   // past the last interval's last byte
        int firstInterval;       // index of the first interval in the file
        int firstRow;            // the first row the strip's decoder gives
        int frameHeight;         // the height written into its header
        int keepBegin, keepEnd;  // the rows it puts into the target
    };
    // SOI and the segments before the scan's data that the decoder reads,
    // with the frame height at heightAt.
    std::vector<std::uint8_t> header;
    std::size_t heightAt = 0;
    std::vector<Strip> strips;
    // What each strip's decoder must find in that header.
    unsigned width = 0;
    int components = 0;
    J_COLOR_SPACE colorSpace = JCS_UNKNOWN;
    unsigned restartInterval = 0;
};

// Where each strip puts the rows it decodes. Called from several threads
// at once, never twice for a row.
class StripRows {
public:
    virtual ~StripRows() = default;
    // The buffer row y is decoded into; `scratch` holds one decoded
    // scanline and may be returned.
    virtual JSAMPROW place(int y, JSAMPROW scratch) = 0;
    // Row y has been decoded into the buffer place() returned.
    virtual void finish(int y, const JSAMPLE *decoded) = 0;
};

// A plan for rows [0, rows) of the file whose header `cinfo` has read, the
// scan's data starting at `scanData`, over at most `threads` strips; none
// when the file does not qualify (progressive or arithmetic coding, no
// restart interval that meets row boundaries, sampling other than 1 or 2 to
// 1, anything unusual in its markers) or the picture is too small to gain.
std::optional<StripPlan> planStrips(const ByteSource &source, const jpeg_decompress_struct &cinfo,
                                    std::uint64_t scanData, int rows, int threads);

// Decodes the plan's strips on threads of their own, into `rows`, with the
// output colour space `outSpace`. False when any strip met an error or a
// warning (the others stop early): some rows may then be written, and the
// caller decodes the whole picture again with one decoder, which reports
// and keeps exactly what it always would.
bool decodeStrips(const ByteSource &source, const StripPlan &plan, J_COLOR_SPACE outSpace, StripRows &rows);

} // namespace tavirel
