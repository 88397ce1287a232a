// The one way the programs stop on an error: a message on standard error
// that says what failed and what to fix, then status 255.  The programs'
// end only: nothing in the library (src/core, src/engine) calls these; the
// engine reports failures as values (engine/control.h) and the programs
// turn them into these messages.
#pragma once
#include <cstdio>
#include "core/matrix.h"

namespace rp {

// How a fatal error ends the process once its message is out: exit() by
// default; the MPI programs end the whole job.
extern void (*_fatal_exit)(int status);

// printf-style message on standard error, then exit status 255.
[[noreturn]] void _stop(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// "out of memory: cannot allocate <what>", status 255.  Safe to call from
// several threads at once: the message appears once.
[[noreturn]] void _out_of_memory(const char *what);

// Flush `out`; on a write error report it on standard error, status 255.
void _flush_or_die(FILE *out);

// The fatal-error report of an unrecoverable condition: names the source
// file and line of the call and `msg`, status 255.
[[noreturn]] void _game_over_man(const char *file, int line, const char *msg);
#define GAME_OVER(msg) ::rp::_game_over_man(__FILE_NAME__, __LINE__, msg)

// The row numbers of the analysis "dd(a,b)" (core/primitives.h,
// _parse_portrait_rows), as the programs take them: true with both 0-based
// rows set when the portrait is to be drawn; false when the string holds no
// such numbers, or after "Specify DIFFERENT rows!" on standard error for
// equal numbers.  Rows outside 1..rows end the run with a message and
// status 255.
bool _portrait_rows(const rank_matrix_t *m, const char *analysis, int *ra, int *rb);

} // namespace rp
