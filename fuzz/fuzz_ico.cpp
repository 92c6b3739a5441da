/*
 * Loads each input as an icon and draws it once onto a target capped at 2048 pixels a side; an
 * ImageError is an ordinary outcome.
 */
#include "core/byte_source.h"
#include "core/errors.h"
#include "readers/ico_reader.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    try {
        auto picture = tavirel::readIco(tavirel::memorySource({data, data + size}), {});
        const auto s = picture->size();
        tavirel::Image target(std::min(s.width, 2048), std::min(s.height, 2048));
        picture->draw(target);
    } catch (const tavirel::ImageError &) {
    }
    return 0;
}
