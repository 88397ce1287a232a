// The one way the programs stop on an error: a message on standard error
// that says what failed and what to fix, then status 255.
#pragma once
#include <cstdio>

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

} // namespace rp
