/*
 * Feeds a ByteSource to libjpeg and turns the library's error exits into DecodeError. The source
 * callbacks refill one buffer and keep `offset` just past the bytes read from the source; the
 * error and progress callbacks longjmp to the setjmp in guarded(), which then calls throwError().
 * readHeader() has to run first: it creates the decompressor, attaches the source and the progress
 * monitor, and swaps the default scan limit for one fitted to the frame.
 */
#include "readers/jpeg_decompressor.h"

#include "core/errors.h"
#include "core/image.h"

#include <algorithm>
#include <cstring>
#include <string>

// jerror.h after jpeglib.h: it needs the error manager's declarations.
#include <jerror.h>

namespace tavirel {
namespace {

constexpr int kMaxScans = 1000;
constexpr int kMinScanLimit = 10;
constexpr std::uint64_t kScanPixelBudget = kMaxImageBytes * 8;

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

boolean fillInputBuffer(j_decompress_ptr cinfo)
{
    auto *src = reinterpret_cast<JpegByteSource *>(cinfo->src);
    std::size_t got = 0;
    bool failed = false;
    try {
        got = src->source->read(src->offset, std::span<std::uint8_t>(src->buffer.data(), JpegByteSource::kChunk));
    } catch (...) {
        failed = true; // reported below: no exception may cross libjpeg's frames
    }
    // ERREXIT leaves by longjmp, so it waits until the handler has ended and the exception is
    // destroyed.
    if (failed)
        ERREXIT(cinfo, JERR_FILE_READ);
    if (got == 0) {
        if (src->startOfFile)
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        got = 2;
    } else {
        src->offset += got;
    }
    src->pub.next_input_byte = src->buffer.data();
    src->pub.bytes_in_buffer = got;
    src->startOfFile = false;
    return TRUE;
}

void skipInputData(j_decompress_ptr cinfo, long count)
{
    auto *src = reinterpret_cast<JpegByteSource *>(cinfo->src);
    if (count <= 0)
        return;
    const auto n = std::size_t(count);
    if (n <= src->pub.bytes_in_buffer) {
        src->pub.next_input_byte += n;
        src->pub.bytes_in_buffer -= n;
        return;
    }
    // With 100 bytes buffered, a skip of 300 moves the offset on by 200; the emptied buffer makes
    // libjpeg ask for a refill from there.
    src->offset += n - src->pub.bytes_in_buffer;
    src->pub.bytes_in_buffer = 0;
}

} // namespace

int scanLimit(std::uint64_t width, std::uint64_t height)
{
    const std::uint64_t pixels = std::max<std::uint64_t>(1, width * height);
    // A bigger frame gets fewer scans, within 10 to 1000. The floor of one pixel keeps an empty
    // frame from dividing by zero.
    return int(std::clamp<std::uint64_t>(kScanPixelBudget / pixels, kMinScanLimit, kMaxScans));
}

JpegByteSource::JpegByteSource(const ByteSource &byteSource) : source(&byteSource), buffer(kChunk)
{
    pub.init_source = initSource;
    pub.fill_input_buffer = fillInputBuffer;
    pub.skip_input_data = skipInputData;
    pub.resync_to_restart = jpeg_resync_to_restart;
    pub.term_source = termSource;
    pub.next_input_byte = nullptr;
    pub.bytes_in_buffer = 0;
}

Decompressor::Decompressor(jpeg_source_mgr &source) : m_source(&source)
{
    // On a zeroed struct jpeg_destroy_decompress does nothing, so the destructor may run even if
    // readHeader() was never called.
    std::memset(&m_cinfo, 0, sizeof m_cinfo);
    std::memset(&m_err, 0, sizeof m_err);
    m_err.maxScans = kMaxScans;
    m_cinfo.err = jpeg_std_error(&m_err.pub);
    m_err.pub.error_exit = errorExit;
    m_err.pub.emit_message = emitMessage;
    m_progress.progress_monitor = progressMonitor;
}

Decompressor::~Decompressor() { jpeg_destroy_decompress(&m_cinfo); }

void Decompressor::errorExit(j_common_ptr cinfo)
{
    // The cast holds because `pub` is the first member of ErrorManager.
    std::longjmp(reinterpret_cast<ErrorManager *>(cinfo->err)->jump, 1);
}

void Decompressor::emitMessage(j_common_ptr cinfo, int level)
{
    // Negative levels are corrupt-data warnings, the others trace messages.
    if (level < 0)
        reinterpret_cast<ErrorManager *>(cinfo->err)->warned = true;
}

void Decompressor::progressMonitor(j_common_ptr cinfo)
{
    auto *dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    if (dinfo->input_scan_number > err->maxScans) {
        err->tooManyScans = true;
        std::longjmp(err->jump, 1);
    }
}

void Decompressor::readHeader()
{
    guarded([this] {
        jpeg_create_decompress(&m_cinfo);
        // Source and progress are set after jpeg_create_decompress, which clears the struct except
        // for `err` and `client_data`.
        m_cinfo.src = m_source;
        m_cinfo.progress = &m_progress;
        m_cinfo.mem->max_memory_to_use = long(kMaxImageBytes);
        jpeg_read_header(&m_cinfo, TRUE);
    });
    checkImageSize(m_cinfo.image_width, m_cinfo.image_height);
    m_err.maxScans = scanLimit(m_cinfo.image_width, m_cinfo.image_height);
}

void Decompressor::throwError()
{
    if (m_err.tooManyScans)
        throw DecodeError("JPEG: more than " + std::to_string(m_err.maxScans) + " scans");
    throw DecodeError("JPEG error #" + std::to_string(m_err.pub.msg_code));
}

} // namespace tavirel
