/*
 * Turns a path into a loaded picture: loadPicture checks the file, looks up a reader by the name's
 * extension and hands it the file's bytes as a source. The registry must be filled through add
 * before then. Both add and find lower the extension, so BMP and bmp share one entry.
 */
#include "core/picture.h"

#include "core/errors.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <system_error>
#include <thread>

namespace tavirel {
namespace {

std::string lower(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c); });
    return out;
}

} // namespace

int threadCount(int requested)
{
    // hardware_concurrency() may return 0 when the count is unknown, hence the floor of one.
    return requested > 0 ? requested : int(std::max(1u, std::thread::hardware_concurrency()));
}

void PictureRegistry::add(std::string_view extension, ReaderFunction reader)
{
    // A second reader for the same extension replaces the first.
    m_readers[lower(extension)] = reader;
}

ReaderFunction PictureRegistry::find(std::string_view extension) const
{
    auto it = m_readers.find(lower(extension));
    return it == m_readers.end() ? nullptr : it->second;
}

std::string pictureExtension(const std::filesystem::path &path)
{
    const std::string name = path.filename().string();
    const auto dot = name.rfind('.');
    // "a.tar.gz" gives "gz", and a name ending in a dot gives an empty string.
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::unique_ptr<Picture> loadPicture(const PictureRegistry &registry, const std::filesystem::path &path,
                                     const ReadOptions &options)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        throw MissingFileError(path, errno);
    if (S_ISDIR(st.st_mode))
        throw MissingFileError(path, EISDIR);

    // The reader is looked up before the file is opened, so an unknown extension costs no reading.
    const std::string ext = pictureExtension(path);
    const ReaderFunction reader = registry.find(ext);
    if (!reader)
        throw UnsupportedError(messages::unknownExtension(ext));

    std::shared_ptr<const ByteSource> source;
    if (options.acceptStreams && !S_ISREG(st.st_mode))
        source = readStream(path, options.memory ? options.memory : kMaxStreamBytes);
    else
        source = options.drawOnce ? fileSource(path) : memorySource(readFile(path));
    return reader(std::move(source), options);
}

} // namespace tavirel
