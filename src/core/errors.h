#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace tavirel {

namespace messages {
inline constexpr const char *kInvalidFileName = "Érvénytelen fájlnév!";
inline constexpr const char *kBitmapNotValid = "Bitmap image is not valid";
inline constexpr const char *kIconNotValid = "Icon image is not valid";
inline constexpr const char *kMetafileNotValid = "Metafile is not valid";
inline constexpr const char *kStreamWriteError = "Stream write error";
// What the window and the batch tool say when memory runs out.
inline constexpr const char *kOutOfMemory = "Out of memory";

inline std::string unknownExtension(const std::string &ext)
{
    return "Unknown picture file extension (." + ext + ")";
}
inline std::string cannotOpenFile(const std::string &name) { return "Cannot open file " + name; }
inline std::string cannotCreateFile(const std::string &name) { return "Cannot create file " + name; }
} // namespace messages

// Every failure a picture, a file or the clipboard can cause. The message is
// what the user sees, so fixed texts are kept exactly as the program words them.
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Malformed or hostile data.
class DecodeError : public ImageError {
public:
    using ImageError::ImageError;
};

// Well-formed, but not something Tavirel handles (or too large to hold).
class UnsupportedError : public ImageError {
public:
    using ImageError::ImageError;
};

// A file that cannot be opened, created or written. The reason is the
// system's error number, 0 where it gave none; the message leaves it out,
// so that each program can word it its own way.
class IoError : public ImageError {
public:
    IoError(const std::string &message, std::filesystem::path path, int reason = 0)
        : ImageError(message), m_path(std::move(path)), m_reason(reason) {}
    const std::filesystem::path &path() const { return m_path; }
    int reason() const { return m_reason; }

private:
    std::filesystem::path m_path;
    int m_reason;
};

// A write that failed: "Stream write error", with the error number of the
// call that failed, taken at that call. A writer onto a bare descriptor
// leaves the path empty; the save that knows the file's name gives it.
class WriteError : public IoError {
public:
    explicit WriteError(int reason, std::filesystem::path path = {})
        : IoError(messages::kStreamWriteError, std::move(path), reason) {}
};

// No file under the chosen name (a folder counts as none). The message is
// the window's fixed text, which it shows in its own box.
class MissingFileError : public IoError {
public:
    MissingFileError(std::filesystem::path path, int reason)
        : IoError(messages::kInvalidFileName, std::move(path), reason) {}
};

// The text the error box shows for a message: a full stop is added when the
// last character sorts after "." ("Stream write error." but "Érvénytelen
// fájlnév!" unchanged). Bytes compare unsigned, so a message ending in a
// non-ASCII letter gets one too.
std::string errorBoxText(std::string message);

// The system's text for an error number, in English whatever the locale:
// "No such file or directory" for ENOENT.
std::string systemReason(int reason);

} // namespace tavirel
