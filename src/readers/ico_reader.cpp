#include "readers/ico_reader.h"

#include "core/errors.h"

namespace tavirel {

// Placeholder until the reader lands.
std::unique_ptr<Picture> readIco(std::shared_ptr<const ByteSource>, const ReadOptions &)
{
    throw UnsupportedError("ICO: this reader is not built yet");
}

} // namespace tavirel
