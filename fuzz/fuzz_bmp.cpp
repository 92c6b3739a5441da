/*
 * Feeds each input to the BMP reader through fuzzReader's two passes.
 */
#include "fuzz_reader.h"
#include "readers/bmp_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    return fuzzReader(tavirel::readBmp, data, size);
}
