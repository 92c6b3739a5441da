#include "cli/bmp_copy.h"

#include "core/errors.h"
#include "writer/bmp_writer.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tavirel {
namespace {

namespace fs = std::filesystem;

// The header, then the file's rows copied after it.
void writeCopy(int fd, const Picture::StoredBmpRows &rows, Size size)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        throw WriteError(errno);
    // Rows go to their place in the file, which only a file has.
    if (!S_ISREG(st.st_mode))
        throw WriteError(ESPIPE);
    const auto header = bmpHeader(size, PixelFormat::Bgr24);
    const std::uint64_t pixels = std::uint64_t(rowStride(size.width, PixelFormat::Bgr24)) * std::uint64_t(size.height);
    // A fresh temporary: its offset is the start.
    writeBytes(fd, header.data(), header.size());
    const std::uint64_t copied = rows.source->copyTo(rows.offset, pixels, fd, kBmpHeaderSize);
    // Rows a file that has shrunk since it was opened no longer holds are
    // black, as a short file's are.
    if (copied != pixels && ::ftruncate(fd, off_t(kBmpHeaderSize + pixels)) != 0)
        throw WriteError(errno);
}

} // namespace

std::optional<Picture::StoredBmpRows> rowsToCopy(const Picture &picture, const BatchOptions &options,
                                                 const fs::path &output)
{
    if (options.format != OutputFormat::Bmp || options.fades != 0 || output == kStandardStream ||
        bmpRowsPadded(picture.size().width, PixelFormat::Bgr24))
        return std::nullopt;
    auto rows = picture.storedBmpRows();
    // Devices and pipes are written in order, from where they stand.
    struct stat st;
    if (!rows || (::stat(output.c_str(), &st) == 0 && !S_ISREG(st.st_mode)))
        return std::nullopt;
    return rows;
}

void saveByCopy(const Picture::StoredBmpRows &rows, Size size, const BatchOptions &options, const fs::path &output)
{
    saveFile(output, SaveOptions{.durable = options.sync}, [&](int fd) { writeCopy(fd, rows, size); });
}

} // namespace tavirel
