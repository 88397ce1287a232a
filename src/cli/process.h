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

// OpenMP's threads sleep as soon as they wait (in a barrier, between
// regions) instead of spinning first, libgomp's default: on a machine that
// runs other work beside the program, spinning threads take cores from the
// threads with work, and each barrier then waits for a thread that lost
// its core until the scheduler's next tick.  Whole runs on the bladder set
// at 15 threads, side by side on a shared machine: "fp" 68.6 ms median,
// passive 37.2 ms; "md" 242 / 169; "dd" 373 / 334; "mdd" 293 / 234.
// libgomp takes the policy from the environment when it is loaded, before
// main: the program starts itself again (the same argv) with
// OMP_WAIT_POLICY=passive.  A choice of the user's (OMP_WAIT_POLICY,
// GOMP_SPINCOUNT) stands; OMP_NUM_THREADS=1 needs no policy, and where
// the program cannot start itself again it runs on as it is.  Call first
// in main, before anything is read.
void wait_passively(char **argv);

} // namespace rp
