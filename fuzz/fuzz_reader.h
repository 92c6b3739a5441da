#pragma once

#include "core/byte_source.h"
#include "core/errors.h"
#include "core/picture.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

// One fuzz input through a reader both ways, decoded at load and streamed
// into the target, drawn twice as a reload does. The target is capped so that
// a huge declared size costs a clipped draw rather than the fuzzer's memory.
inline int fuzzReader(tavirel::ReaderFunction reader, const std::uint8_t *data, std::size_t size,
                      int maxSide = 256)
{
    for (bool drawOnce : {false, true}) {
        try {
            auto picture = reader(tavirel::memorySource({data, data + size}), {drawOnce});
            const auto s = picture->size();
            tavirel::Image target(std::min(s.width, maxSide), std::min(s.height, maxSide));
            picture->draw(target);
            if (!drawOnce)
                picture->draw(target);
        } catch (const tavirel::ImageError &) {
        }
    }
    return 0;
}
