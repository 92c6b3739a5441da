#include "writer/png_writer.h"

#include "core/errors.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace tavirel {
namespace {

// libpng hands over each chunk's header, data and CRC separately; they reach
// the descriptor in pieces of this size.
constexpr std::size_t kOutputBuffer = std::size_t(256) << 10;
constexpr int kCompressionLevel = 1;

// What the callbacks share, reached through libpng's io and error pointers.
struct PngOutput {
    explicit PngOutput(int descriptor) : fd(descriptor), buffer(kOutputBuffer) {}

    void put(const std::uint8_t *data, std::size_t size)
    {
        if (used + size > buffer.size()) {
            flush();
            if (size >= buffer.size()) {
                writeBytes(fd, data, size);
                return;
            }
        }
        std::memcpy(buffer.data() + used, data, size);
        used += size;
    }
    void flush()
    {
        writeBytes(fd, buffer.data(), used);
        used = 0;
    }

    int fd;
    std::vector<std::uint8_t> buffer;
    std::size_t used = 0;
    // Nothing throws through libpng's frames: a failed write waits here
    // until the encoder has left them.
    std::exception_ptr writeFailure;
    char message[256] = {};
};

void onWrite(png_structp png, png_bytep data, std::size_t size)
{
    auto *out = static_cast<PngOutput *>(png_get_io_ptr(png));
    try {
        out->put(data, size);
        return;
    } catch (...) {
        out->writeFailure = std::current_exception();
    }
    // Outside the handler, which a longjmp must not leave.
    png_error(png, "write failed");
}

void onFlush(png_structp) {}

[[noreturn]] void onError(png_structp png, png_const_charp message)
{
    auto *out = static_cast<PngOutput *>(png_get_error_ptr(png));
    std::snprintf(out->message, sizeof out->message, "%s", message);
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

struct WriteStruct {
    png_structp png;
    png_infop info = nullptr;
    ~WriteStruct() { png_destroy_write_struct(&png, &info); }
};

// libpng leaves by longjmp on any failure, so nothing in this frame has a
// destructor. Rows go in as they are: libpng swaps BGR and drops the fourth
// byte of a Bgrx32 image while it filters.
bool encode(png_structp png, png_infop info, const Image &image)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_IHDR(png, info, png_uint_32(image.width()), png_uint_32(image.height()), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, kCompressionLevel);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(png, info);
    png_set_bgr(png);
    if (image.format() == PixelFormat::Bgrx32)
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (int y = 0; y < image.height(); ++y)
        png_write_row(png, image.row(y));
    png_write_end(png, info);
    return true;
}

} // namespace

void writePng(int fd, const Image &image)
{
    if (image.isEmpty())
        throw UnsupportedError("PNG: a picture of " + std::to_string(image.width()) + " x " +
                               std::to_string(image.height()) + " pixels cannot be saved");
    PngOutput out(fd);
    WriteStruct handle{png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, onError, onWarning)};
    if (!handle.png || !(handle.info = png_create_info_struct(handle.png)))
        throw std::bad_alloc();
    png_set_write_fn(handle.png, &out, onWrite, onFlush);
    if (!encode(handle.png, handle.info, image)) {
        if (out.writeFailure)
            std::rethrow_exception(out.writeFailure);
        throw ImageError(std::string("PNG: ") + out.message);
    }
    out.flush();
}

void savePng(const Image &image, const std::filesystem::path &path, const SaveOptions &options)
{
    saveFile(path, options, [&](int fd) { writePng(fd, image); });
}

} // namespace tavirel
