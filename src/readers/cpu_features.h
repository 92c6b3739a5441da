#pragma once

// The vector code's one check of the processor, made once.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TAVIREL_X86 1

namespace tavirel {

inline bool haveSse41()
{
    static const bool have = __builtin_cpu_supports("sse4.1");
    return have;
}

} // namespace tavirel
#endif
