// A module that is not the player: loading it runs its constructor, which
// leaves a file where TAVIREL_TEST_MARK says, so a test sees that it ran.
#include <cstdio>
#include <cstdlib>

__attribute__((constructor)) static void markLoaded()
{
    if (const char *mark = std::getenv("TAVIREL_TEST_MARK"))
        if (std::FILE *f = std::fopen(mark, "w"))
            std::fclose(f);
}
