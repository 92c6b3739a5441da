#include "fuzz_reader.h"
#include "readers/jpeg_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    return fuzzReader(tavirel::readJpeg, data, size);
}
