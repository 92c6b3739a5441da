#include "cli/metafile_loader.h"

#include "core/errors.h"
#include "metafile/metafile_module.h"
#include "metafile/metafile_reader.h"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

namespace tavirel {
namespace {

namespace fs = std::filesystem;

struct Loaded {
    const MetafileModule *module = nullptr;
    std::string failure;
};

// Beside the program, where the build and the package both put it; never
// from the search path or the working folder.
fs::path modulePath()
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return (ec ? fs::path() : self.parent_path()) / TAVIREL_METAFILE_MODULE;
}

Loaded load()
{
    const fs::path path = modulePath();
    // Never closed: Qt keeps threads and caches for the whole process.
    void *handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        return {nullptr, std::string("Cannot load the metafile player: ") + ::dlerror()};
    auto *entry = reinterpret_cast<TavirelMetafileModuleEntry *>(::dlsym(handle, kMetafileModuleSymbol));
    const MetafileModule *module = entry ? entry() : nullptr;
    if (!module || std::strcmp(module->build, TAVIREL_BUILD_ID) != 0)
        return {nullptr, "Cannot load the metafile player: " + path.string() + " is from another build"};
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

} // namespace

std::unique_ptr<Picture> readEmf(std::shared_ptr<const ByteSource> source, const ReadOptions &options)
{
    return player().readEmf(std::move(source), options);
}

std::unique_ptr<Picture> readWmf(std::shared_ptr<const ByteSource> source, const ReadOptions &options)
{
    return player().readWmf(std::move(source), options);
}

MetafilePainting::MetafilePainting(const char *programName)
{
    try {
        player().startPainting(programName);
        m_started = true;
    } catch (const ImageError &) {
        // Each metafile then reports the failure itself.
    }
}

MetafilePainting::~MetafilePainting()
{
    if (m_started)
        player().stopPainting();
}

} // namespace tavirel
