// How a program sets up its process before the first thread starts.
#pragma once

namespace rp {

// Reserve for a run on many threads what it needs, not a per-thread worst
// case: one malloc arena for all threads (glibc would give each thread its
// own 64 MB reservation) and thread stacks of at most 2 MB (instead of the
// stack limit, typically 8 MB, per thread).  A run under an address-space
// limit (ulimit -v, a batch system's virtual memory limit) then runs at its
// default thread count.  Settings the user made (MALLOC_ARENA_MAX or a
// glibc.malloc tunable, OMP_STACKSIZE, GOMP_STACKSIZE) are left as they are.
// Call at the top of main, before anything starts a thread.
void reserve_for_threads();

} // namespace rp
