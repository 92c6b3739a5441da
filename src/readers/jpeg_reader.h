#pragma once

#include "core/picture.h"

namespace tavirel {

std::unique_ptr<Picture> readJpeg(std::shared_ptr<const ByteSource> source, const ReadOptions &options);

} // namespace tavirel
