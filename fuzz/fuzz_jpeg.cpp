#include "readers/jpeg_reader.h"

#include "core/errors.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    for (bool drawOnce : {false, true}) {
        try {
            auto picture = tavirel::readJpeg(tavirel::memorySource({data, data + size}), {drawOnce});
            const auto s = picture->size();
            tavirel::Image target(std::min(s.width, 2048), std::min(s.height, 2048));
            picture->draw(target);
            picture->draw(target);
        } catch (const tavirel::ImageError &) {
        }
    }
    return 0;
}
