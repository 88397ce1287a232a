/*
 * Both functions report on standard error and exit with status 255; the flush returns only when
 * neither it nor an earlier write failed.
 */
#include "fail.h"
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace rp {

void _out_of_memory(const char *what)
{
    fprintf(stderr, "out of memory: cannot allocate %s\n", what);
    exit(255);
}

void _flush_or_die(FILE *out)
{
    if (fflush(out) == 0 && !ferror(out))
        return;
    int e = errno;
    fprintf(stderr, "error writing %s: %s\n",
            out == stdout ? "standard output" : "output", e ? strerror(e) : "write failed");
    exit(255);
}

} // namespace rp
