#include "readers/gif_reader.h"

#include "core/errors.h"

namespace tavirel {

// Placeholder until the reader lands.
std::unique_ptr<Picture> readGif(std::shared_ptr<const ByteSource>, const ReadOptions &)
{
    throw UnsupportedError("GIF: this reader is not built yet");
}

} // namespace tavirel
