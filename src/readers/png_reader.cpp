#include "readers/png_reader.h"

#include "core/errors.h"

namespace tavirel {

// Placeholder until the reader lands.
std::unique_ptr<Picture> readPng(std::shared_ptr<const ByteSource>, const ReadOptions &)
{
    throw UnsupportedError("PNG: this reader is not built yet");
}

} // namespace tavirel
