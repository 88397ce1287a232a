// Error stops shared by the driver and the analyses.
#pragma once
#include <cstdio>

namespace rp {

// "out of memory: cannot allocate <what>", status 255.
[[noreturn]] void _out_of_memory(const char *what);

// Flush `out`; on a write error report it on standard error, status 255.
void _flush_or_die(FILE *out);

} // namespace rp
