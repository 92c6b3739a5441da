#pragma once

#include "core/picture.h"

// The metafile player built as a module of its own, loaded with dlopen by
// programs that otherwise need no Qt (the batch tool), so that they start
// without loading Qt's libraries. The module holds its own copy of the core
// and of the readers it uses; only this table crosses the boundary.
namespace tavirel {

struct MetafileModule {
    // A module from another build is refused: the types passed across must
    // be laid out alike on both sides.
    const char *build;
    std::unique_ptr<Picture> (*readEmf)(std::shared_ptr<const ByteSource> source, const ReadOptions &options);
    std::unique_ptr<Picture> (*readWmf)(std::shared_ptr<const ByteSource> source, const ReadOptions &options);
    // Text needs a GUI application; made on the offscreen platform, on the
    // calling thread, which must be the main one and stay so until stop.
    void (*startPainting)(const char *programName);
    void (*stopPainting)();
};

inline constexpr char kMetafileModuleSymbol[] = "tavirel_metafile_module";

} // namespace tavirel

extern "C" {
using TavirelMetafileModuleEntry = const tavirel::MetafileModule *();
}
