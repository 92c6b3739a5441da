// The batch tool's command line: the input is the arguments, split at zero bytes.
#include "cli/batch_options.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<std::string> args(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back().push_back(char(data[i]));
    }
    try {
        tavirel::parseBatchOptions(args);
    } catch (const tavirel::UsageError &) {
    }
    return 0;
}
