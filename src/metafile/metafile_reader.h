#pragma once

#include "core/picture.h"

namespace tavirel {

// Enhanced and placeable Windows metafiles. The picture is the metafile's
// physical size at the screen's resolution, and drawing plays its records
// over the target's pixels. A header that cannot be read gives "Metafile is
// not valid"; a record that cannot be read ends the drawing silently.
std::unique_ptr<Picture> readEmf(std::shared_ptr<const ByteSource> source, const ReadOptions &options);
std::unique_ptr<Picture> readWmf(std::shared_ptr<const ByteSource> source, const ReadOptions &options);

// The player's one way in for the programs: the window links the two
// readers above; the batch tool loads the player as a module of its own
// with dlopen, so that it starts without Qt's libraries. The module holds its
// own copy of the core and of the readers it uses; only this table crosses
// the boundary.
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
