// Aligned working memory.
#include "engine/alloc.h"
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace rp::engine {

namespace {

std::atomic<bool> counting{false};
std::atomic<int64_t> allowed{0};

// The test's countdown: false once it has run out.
bool may_allocate()
{
    if (!counting.load(std::memory_order_relaxed))
        return true;
    return allowed.fetch_sub(1) > 0;
}

} // namespace

void _fail_allocations_after(int64_t n)
{
    allowed.store(n);
    counting.store(n >= 0);
}

void *_alloc(size_t n, const char *what)
{
    // Large blocks on 2 MB pages where the system offers them: far fewer
    // page faults when all threads first touch a fresh buffer.
    const size_t HUGE = BLOCK_BYTES;
    void *p = nullptr;
    if (!may_allocate())
        throw out_of_memory_t(what);
    if (n >= HUGE) {
        const size_t size = (n + HUGE - 1) / HUGE * HUGE;
        if (posix_memalign(&p, HUGE, size) != 0)
            throw out_of_memory_t(what);
        madvise(p, size, MADV_HUGEPAGE);
        return p;
    }
    if (posix_memalign(&p, 64, n ? (n + 63) / 64 * 64 : 64) != 0)
        throw out_of_memory_t(what);
    return p;
}

void _small_pages(void *p, size_t n)
{
    if (p && n >= BLOCK_BYTES)
        madvise(p, (n + BLOCK_BYTES - 1) / BLOCK_BYTES * BLOCK_BYTES, MADV_NOHUGEPAGE);
}

void *_zalloc(size_t n, const char *what)
{
    void *p = _alloc(n, what);
    // Large blocks cleared on every core: the first touch also takes the
    // page faults, which dominate the clearing itself.
    const size_t BLOCK = BLOCK_BYTES;
    if (n < 2 * BLOCK) {
        memset(p, 0, n);
        return p;
    }
    const size_t blocks = (n + BLOCK - 1) / BLOCK;
#pragma omp parallel for schedule(static)
    for (size_t b = 0; b < blocks; b++)
        memset((char *)p + b * BLOCK, 0, b + 1 < blocks ? BLOCK : n - b * BLOCK);
    return p;
}

} // namespace rp::engine
