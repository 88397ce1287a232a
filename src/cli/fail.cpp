// The programs' fatal messages and exits (fail.h).
#include "cli/fail.h"
#include "core/primitives.h"
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <sched.h>

namespace rp {

namespace {

// The first thread to stop the process says why; any other that fails at
// the same moment waits for it to exit.
std::atomic<bool> stopping{false};

// Yielding in the loop leaves the processor to the thread that is writing its message and ending
// the process.
[[noreturn]] void wait_for_exit()
{
    for (;;)
        sched_yield();
}

} // namespace

void (*_fatal_exit)(int status) = exit;

// exchange returns the old flag: the first caller sees false and goes on, later ones see true and
// never leave wait_for_exit. The flag is never cleared, so nothing run by _fatal_exit may call
// back here.
void _stop(const char *fmt, ...)
{
    if (stopping.exchange(true))
        wait_for_exit();
    va_list ap;
    va_start(ap, fmt);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
    fflush(stderr);
    _fatal_exit(255);
    // Reached only if a replaced _fatal_exit returns; it keeps the [[noreturn]] promise.
    exit(255);
}

void _out_of_memory(const char *what)
{
    _stop("out of memory: cannot allocate %s\n", what);
}

void _flush_or_die(FILE *out)
{
    // ferror also catches a write that failed earlier, when this last fflush has nothing left to
    // report.
    if (fflush(out) == 0 && !ferror(out))
        return;
    const int e = errno;
    _stop("error writing %s: %s\n", out == stdout ? "standard output" : "output",
          e ? strerror(e) : "write failed");
}

void _game_over_man(const char *file, int line, const char *msg)
{
    // Shares the flag with _stop, so the two together print one message.
    if (stopping.exchange(true))
        wait_for_exit();
    fprintf(stderr, "non-recoverable error at %s:%d\n\t...%s\n\tGame over, man! Game over!\n", file, line, msg);
    fflush(stderr);
    _fatal_exit(255);
    exit(255);
}

bool _portrait_rows(const rank_matrix_t *m, const char *analysis, int *ra, int *rb)
{
    switch (_parse_portrait_rows(m->rows, analysis, ra, rb)) {
    case portrait_rows_t::ok:
        return true;
    case portrait_rows_t::none:
        return false;
    case portrait_rows_t::equal:
        fputs("Specify DIFFERENT rows!\n", stderr);
        return false;
    case portrait_rows_t::out_of_range:
        break;
    }
    // _stop does not return, so this path needs no return value.
    _stop("Row numbers in \"%s\" must lie between 1 and %u, the number of rows.\n", analysis, m->rows);
}

} // namespace rp
