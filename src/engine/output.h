// Buffered output: text built in blocks goes out in one write each.
#pragma once
#include <cstddef>
#include <cstdio>

namespace rp::engine {

inline void _put(FILE *out, const char *p, size_t n)
{
    if (n)
        fwrite(p, 1, n, out);
}

} // namespace rp::engine
