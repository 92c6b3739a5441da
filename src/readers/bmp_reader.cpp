#include "readers/bmp_reader.h"

#include "core/errors.h"

namespace tavirel {

// Placeholder until the reader lands.
std::unique_ptr<Picture> readBmp(std::shared_ptr<const ByteSource>, const ReadOptions &)
{
    throw UnsupportedError("BMP: this reader is not built yet");
}

} // namespace tavirel
