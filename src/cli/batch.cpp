#include "cli/batch.h"

#include <cstdio>

namespace tavirel {

// Placeholder until the batch tool lands.
int runBatch(int, char **)
{
    std::fputs("usage: tavirel-fade [-w N] [-c RRGGBB] [-r K] [-j J] [-q] (-o OUT | -d DIR) INPUT...\n", stderr);
    return 2;
}

} // namespace tavirel
