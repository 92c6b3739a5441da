#include "writer/jpeg_writer.h"

#include "core/errors.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <jpeglib.h>
// jerror.h after jpeglib.h: it needs the error manager's declarations.
#include <jerror.h>

namespace tavirel {
namespace {

constexpr std::size_t kOutputBuffer = std::size_t(256) << 10;
// One iMCU row of 4:2:0 data: the compressor takes no more at a time.
constexpr int kRowsPerCall = 16;

// pub has to stay the first member: libjpeg holds a pointer to it, and errorExit casts that
// pointer back to the whole struct.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires this callback not to return. The text is stored before the jump so that
// writeJpeg can still report it.
[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    err->pub.format_message(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Replaces the default handler, which prints to stderr.
void outputMessage(j_common_ptr) {}

struct Destination {
    jpeg_destination_mgr pub;
    int fd;
    std::uint8_t *buffer;
    // Nothing throws through the library's frames: a failed write waits
    // here until the compressor has left them.
    std::exception_ptr writeFailure;
};

void initDestination(j_compress_ptr cinfo)
{
    auto *dest = reinterpret_cast<Destination *>(cinfo->dest);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kOutputBuffer;
}

void writeOut(j_compress_ptr cinfo, std::size_t used)
{
    auto *dest = reinterpret_cast<Destination *>(cinfo->dest);
    try {
        writeBytes(dest->fd, dest->buffer, used);
        return;
    } catch (...) {
        dest->writeFailure = std::current_exception();
    }
    // Outside the handler, which a longjmp must not leave.
    ERREXIT(cinfo, JERR_FILE_WRITE);
}

// Called with the whole buffer full, whatever free_in_buffer says.
boolean emptyOutputBuffer(j_compress_ptr cinfo)
{
    writeOut(cinfo, kOutputBuffer);
    initDestination(cinfo);
    return TRUE;
}

void termDestination(j_compress_ptr cinfo) { writeOut(cinfo, kOutputBuffer - cinfo->dest->free_in_buffer); }

struct Compressor {
    jpeg_compress_struct cinfo;
    ~Compressor() { jpeg_destroy_compress(&cinfo); }
};

// The library leaves by longjmp on any failure, so nothing in this frame has
// a destructor. libjpeg-turbo reads BGR and BGRX rows as they are.
bool encode(jpeg_compress_struct &cinfo, ErrorManager &err, Destination &dest, const Image &image, int quality)
{
    if (setjmp(err.jump))
        return false;
    // This call clears the struct except for err and client_data, so dest has to be set after it.
    jpeg_create_compress(&cinfo);
    cinfo.dest = &dest.pub;
    cinfo.image_width = JDIMENSION(image.width());
    cinfo.image_height = JDIMENSION(image.height());
    const bool padded = image.format() == PixelFormat::Bgrx32;
    cinfo.input_components = padded ? 4 : 3;
    cinfo.in_color_space = padded ? JCS_EXT_BGRX : JCS_EXT_BGR;
    // Picks its defaults from in_color_space, which therefore has to be set first.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.optimize_coding = FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    JSAMPROW rows[kRowsPerCall];
    while (cinfo.next_scanline < cinfo.image_height) {
        const int first = int(cinfo.next_scanline);
        // A height of 40 goes in as 16, 16 and 8 rows.
        const int count = std::min(kRowsPerCall, image.height() - first);
        for (int k = 0; k < count; ++k)
            rows[k] = const_cast<JSAMPROW>(image.row(first + k));
        jpeg_write_scanlines(&cinfo, rows, JDIMENSION(count));
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

} // namespace

void checkJpegSize(Size size)
{
    if (size.width < 1 || size.height < 1 || size.width > kMaxJpegSide || size.height > kMaxJpegSide)
        throw UnsupportedError("JPEG: a picture of " + std::to_string(size.width) + " x " +
                               std::to_string(size.height) + " pixels cannot be saved (at most " +
                               std::to_string(kMaxJpegSide) + " on a side)");
}

void writeJpeg(int fd, const Image &image, int quality)
{
    checkJpegSize(image.size());
    std::vector<std::uint8_t> buffer(kOutputBuffer);
    ErrorManager err{};
    Destination dest{};
    dest.pub.init_destination = initDestination;
    dest.pub.empty_output_buffer = emptyOutputBuffer;
    dest.pub.term_destination = termDestination;
    dest.fd = fd;
    dest.buffer = buffer.data();

    Compressor c{};
    c.cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = errorExit;
    err.pub.output_message = outputMessage;
    if (!encode(c.cinfo, err, dest, image, std::clamp(quality, 1, 100))) {
        if (dest.writeFailure)
            std::rethrow_exception(dest.writeFailure);
        throw ImageError(std::string("JPEG: ") + err.message);
    }
}

void saveJpeg(const Image &image, const std::filesystem::path &path, int quality, const SaveOptions &options)
{
    saveFile(path, options, [&](int fd) { writeJpeg(fd, image, quality); });
}

} // namespace tavirel
