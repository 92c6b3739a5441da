// Run by the build once the player's module is linked: writes the header that
// gives the batch tool the module's digest, which the tool checks before it
// loads the module.
#include "cli/module_digest.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s MODULE HEADER\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const auto digest = tavirel::loadableDigest(bytes);
    if (!in || !digest) {
        std::fprintf(stderr, "%s: %s is no ELF file this tool can read\n", argv[0], argv[1]);
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << "#pragma once\n#define TAVIREL_METAFILE_MODULE_DIGEST \"" << *digest << "\"\n";
    return out.flush() ? 0 : 1;
}
