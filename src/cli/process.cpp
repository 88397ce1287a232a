#include "cli/process.h"

#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <unistd.h>
#include "hwy/nanobenchmark.h"
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RP_SANITIZED 1
#endif
#endif

namespace rp {

namespace {

// The engine's threads run shallow loops; 2 MB is glibc's own default when
// the stack limit is unlimited.
constexpr size_t THREAD_STACK = (size_t)2 << 20;

bool set_by_user(const char *name) { return getenv(name) != nullptr; }

void one_arena()
{
#if defined(__GLIBC__)
    const char *tunables = getenv("GLIBC_TUNABLES");
    if (set_by_user("MALLOC_ARENA_MAX") || (tunables && strstr(tunables, "glibc.malloc.arena_max")))
        return;
    mallopt(M_ARENA_MAX, 1);
#endif
}

void small_stacks()
{
#if !defined(RP_SANITIZED) && defined(__GLIBC__)
    // The sanitizers' instrumented frames are several times larger.
    if (set_by_user("OMP_STACKSIZE") || set_by_user("GOMP_STACKSIZE"))
        return;
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) != 0)
        return;
    size_t size = 0;
    if (pthread_attr_getstacksize(&attr, &size) == 0 && size > THREAD_STACK &&
        pthread_attr_setstacksize(&attr, THREAD_STACK) == 0)
        pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
#endif
}

} // namespace

void reserve_for_threads()
{
    one_arena();
    small_stacks();
}

void wait_passively(char **argv)
{
#if defined(__linux__)
    // One thread never waits for another: no second start.
    const char *threads = getenv("OMP_NUM_THREADS");
    if (threads && !strcmp(threads, "1"))
        return;
    if (set_by_user("OMP_WAIT_POLICY") || set_by_user("GOMP_SPINCOUNT") || setenv("OMP_WAIT_POLICY", "passive", 1))
        return;
    execv("/proc/self/exe", argv);
    // Not started again: on as the process is.
    unsetenv("OMP_WAIT_POLICY");
#else
    (void)argv;
#endif
}

} // namespace rp

// libhwy's own static initialiser (its nanobenchmark's clock) measures the
// resolution of the cycle counter by timing many back-to-back reads: 4.6 ms
// of every start of a program, before main, on the 15-core machine of the
// benchmarks (a program's start and exit took 6.7 ms, now 2.1 ms).  No
// program times anything with Highway.  The library calls the function
// through its dynamic symbol, which the dynamic linker looks up in the
// program first: this definition stands in for it (tests/cli's
// check_startup.sh proves the binding).
namespace hwy::platform {
uint64_t TimerResolution() { return 1; }
} // namespace hwy::platform
