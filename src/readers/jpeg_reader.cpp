#include "readers/jpeg_reader.h"

#include "core/errors.h"

namespace tavirel {

// Placeholder until the reader lands.
std::unique_ptr<Picture> readJpeg(std::shared_ptr<const ByteSource>, const ReadOptions &)
{
    throw UnsupportedError("JPEG: this reader is not built yet");
}

} // namespace tavirel
