#pragma once

#include "core/byte_source.h"

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace tavirel {

// Reads a ByteSource in chunks for libjpeg. At the end of the data the
// decoder gets a made-up EOI marker, as libjpeg's own file source does: a
// file cut off inside its scan data then decodes with the rest filled in,
// and only a warning (which is silenced).
struct JpegByteSource {
    static constexpr std::size_t kChunk = std::size_t(1) << 16;

    explicit JpegByteSource(const ByteSource &source);
    JpegByteSource(const JpegByteSource &) = delete;
    JpegByteSource &operator=(const JpegByteSource &) = delete;

    // Offset of the next byte the decoder will take.
    std::uint64_t position() const { return offset - pub.bytes_in_buffer; }

    jpeg_source_mgr pub;
    const ByteSource *source;
    std::uint64_t offset = 0;
    bool startOfFile = true;
    std::vector<JOCTET> buffer;
};

// One libjpeg decompressor over a source manager. Every libjpeg call goes
// through guarded(): the library's error exit jumps back there, and the
// failure is thrown from a C++ frame.
class Decompressor {
public:
    explicit Decompressor(jpeg_source_mgr &source);
    ~Decompressor();
    Decompressor(const Decompressor &) = delete;
    Decompressor &operator=(const Decompressor &) = delete;

    // The callable must hold nothing with a destructor: a library error
    // leaves it by longjmp.
    template <class Step> void guarded(Step &&step)
    {
        if (setjmp(m_err.jump) == 0) {
            step();
            return;
        }
        throwError();
    }

    // Reads the header up to the first scan's data, refusing pictures
    // whose image could not be held; multi-scan files get a scan limit
    // from their size.
    void readHeader();

    jpeg_decompress_struct &cinfo() { return m_cinfo; }
    // Whether the library has warned (corrupt data, a premature end) since
    // the header; the warnings themselves are silent.
    bool warned() const { return m_err.warned; }

private:
    struct ErrorManager {
        jpeg_error_mgr pub;
        std::jmp_buf jump;
        int maxScans;
        bool tooManyScans;
        bool warned;
    };

    static void errorExit(j_common_ptr cinfo);
    static void emitMessage(j_common_ptr cinfo, int level);
    static void progressMonitor(j_common_ptr cinfo);
    [[noreturn]] void throwError();

    jpeg_decompress_struct m_cinfo;
    ErrorManager m_err;
    jpeg_source_mgr *m_source;
    jpeg_progress_mgr m_progress{};
};

// libjpeg-turbo has no scan limit of its own, and every scan of a progressive
// file is a pass over the whole frame: thousands of tiny scans, or dozens over
// a huge frame, would take minutes. Ordinary files have about ten.
int scanLimit(std::uint64_t width, std::uint64_t height);

} // namespace tavirel
