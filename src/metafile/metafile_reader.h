#pragma once

#include "core/picture.h"

namespace tavirel {

// Enhanced and placeable Windows metafiles. The picture is the metafile's
// physical size at the screen's resolution, and drawing plays its records
// over the target's pixels. A header that cannot be read gives "Metafile is
// not valid"; a record that cannot be read ends the drawing silently.
std::unique_ptr<Picture> readEmf(std::shared_ptr<const ByteSource> source, const ReadOptions &options);
std::unique_ptr<Picture> readWmf(std::shared_ptr<const ByteSource> source, const ReadOptions &options);

} // namespace tavirel
