#include "core/byte_source.h"
#include "core/errors.h"
#include "readers/bmp_reader.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Both ways: decoded at load, and streamed straight into the target.
    for (bool drawOnce : {false, true}) {
        try {
            auto picture = tavirel::readBmp(tavirel::memorySource({data, data + size}), {drawOnce});
            const auto s = picture->size();
            tavirel::Image target(std::min(s.width, 2048), std::min(s.height, 2048));
            picture->draw(target);
        } catch (const tavirel::ImageError &) {
        }
    }
    return 0;
}
