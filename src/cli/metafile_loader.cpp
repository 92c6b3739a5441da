#include "cli/metafile_loader.h"

#include "cli/metafile_module_digest.h"
#include "cli/module_digest.h"
#include "core/errors.h"
#include "metafile/metafile_reader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace tavirel {
namespace {

namespace fs = std::filesystem;

struct Loaded {
    const MetafileModule *module = nullptr;
    std::string failure;
};

bool writeAllOf(int fd, const std::vector<std::uint8_t> &bytes)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += std::size_t(n);
    }
    return true;
}

// Beside the program, where the build and the package both put it; never
// from the search path or the working folder.
fs::path modulePath()
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (ec ? fs::path() : self.parent_path()) / TAVIREL_METAFILE_MODULE;
}

std::string failure(const std::string &why) { return "Cannot load the metafile player: " + why; }

// The module's bytes in a sealed file of this process's own, checked against
// the digest the build recorded: what dlopen maps then is what was checked,
// even if the file beside the program changes in between. Nothing of a module
// that fails the check runs, its constructors included.
int checkedCopy(const fs::path &path, std::string &why)
{
    constexpr std::uint64_t kMaxModuleBytes = std::uint64_t(256) << 20;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || std::uint64_t(st.st_size) > kMaxModuleBytes) {
        why = path.string() + ": " + (fd < 0 ? systemReason(errno) : "not a module");
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    std::vector<std::uint8_t> bytes(std::size_t(st.st_size));
    std::size_t got = 0;
    for (ssize_t n; got < bytes.size() && (n = ::read(fd, bytes.data() + got, bytes.size() - got)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        got += std::size_t(n);
    }
    ::close(fd);
    if (got != bytes.size() || loadableDigest(bytes) != TAVIREL_METAFILE_MODULE_DIGEST) {
        why = path.string() + " is from another build";
        return -1;
    }
    const int copy = ::memfd_create("tavirel-metafile.so", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (copy < 0 || !writeAllOf(copy, bytes) ||
        ::fcntl(copy, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        why = std::string("no sealed copy of the module: ") + systemReason(errno);
        if (copy >= 0)
            ::close(copy);
        return -1;
    }
    return copy;
}

Loaded load()
{
    const fs::path path = modulePath();
    std::string why;
    // Kept open, so that debuggers and symbolizers can still read the
    // module by the name it was loaded under.
    const int copy = checkedCopy(path, why);
    if (copy < 0)
        return {nullptr, failure(why)};
    // Never closed: Qt keeps threads and caches for the whole process.
    void *handle = ::dlopen(("/proc/self/fd/" + std::to_string(copy)).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return {nullptr, failure(::dlerror())};
    auto *entry = reinterpret_cast<TavirelMetafileModuleEntry *>(::dlsym(handle, kMetafileModuleSymbol));
    const MetafileModule *module = entry ? entry() : nullptr;
    if (!module || std::strcmp(module->build, TAVIREL_BUILD_ID) != 0)
        return {nullptr, failure(path.string() + " is from another build")};
    return {module, {}};
}

const MetafileModule &player()
{
    static std::once_flag once;
    static Loaded loaded;
    std::call_once(once, [] { loaded = load(); });
    if (!loaded.module)
        throw UnsupportedError(loaded.failure);
    return *loaded.module;
}

// A META header at the very start: a WMF without the placeable header,
// which the player refuses as it does a damaged file.
bool plainWmf(const ByteSource &source)
{
    std::array<std::uint8_t, 6> head{};
    if (source.read(0, head) != head.size())
        return false;
    const auto word = [&](std::size_t at) { return head[at] | head[at + 1] << 8; };
    return (word(0) == 1 || word(0) == 2) && word(2) == 9 && (word(4) == 0x0100 || word(4) == 0x0300);
}

} // namespace

std::unique_ptr<Picture> readEmfByModule(std::shared_ptr<const ByteSource> source, const ReadOptions &options)
{
    return player().readEmf(std::move(source), options);
}

std::unique_ptr<Picture> readWmfByModule(std::shared_ptr<const ByteSource> source, const ReadOptions &options)
{
    if (plainWmf(*source))
        throw DecodeError(std::string(messages::kMetafileNotValid) +
                          ": a WMF without a placeable header has no physical size");
    return player().readWmf(std::move(source), options);
}

PlayerApplication::PlayerApplication(const char *programName)
{
    try {
        player().startPainting(programName);
        m_started = true;
    } catch (const ImageError &) {
        // Each metafile then reports the failure itself.
    }
}

PlayerApplication::~PlayerApplication()
{
    if (m_started)
        player().stopPainting();
}

} // namespace tavirel
