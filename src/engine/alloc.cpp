// Aligned working memory.
#include "engine/alloc.h"
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstdint>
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

namespace {

// Every block starts 64 bytes after its header, which says how to give it
// back: `mapped` bytes from `base` to unmap, or (mapped 0) the C library's
// block at `base`.
struct header_t {
    void *base;
    size_t mapped;
};
constexpr size_t HEAD = 64;
constexpr size_t PAGE = 4096;

// The sanitizers' own allocators have no such threshold, and their leak
// checks see only what they hand out: under them every block is theirs.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t MAP_AT = SIZE_MAX;
#else
constexpr size_t MAP_AT = MAP_BYTES;
#endif

header_t *header_of(void *p)
{
    return (header_t *)((char *)p - HEAD);
}

// A mapping of n bytes, at a multiple of `align` (the page or BLOCK_BYTES),
// with one page before it for the header: a larger reservation trimmed to
// [block - PAGE, block + rounded n).
void *map_block(size_t n, size_t align)
{
    const size_t size = (n + align - 1) / align * align;
    const size_t reserve = size + align + PAGE;
    char *const base = (char *)mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == (char *)MAP_FAILED)
        return nullptr;
    char *const block = (char *)(((uintptr_t)base + PAGE + align - 1) / align * align);
    char *const first = block - PAGE, *const end = block + size;
    if (first > base)
        munmap(base, (size_t)(first - base));
    if (base + reserve > end)
        munmap(end, (size_t)(base + reserve - end));
    *header_of(block) = {first, size + PAGE};
    return block;
}

} // namespace

void *_alloc(size_t n, const char *what)
{
    if (!may_allocate())
        throw out_of_memory_t(what);
    if (n >= MAP_AT) {
        // Large blocks on 2 MB pages where the system offers them: far
        // fewer page faults when all threads first touch a fresh buffer.
        const bool huge = n >= BLOCK_BYTES;
        void *const p = map_block(n, huge ? BLOCK_BYTES : PAGE);
        if (!p)
            throw out_of_memory_t(what);
        if (huge)
            madvise(p, (n + BLOCK_BYTES - 1) / BLOCK_BYTES * BLOCK_BYTES, MADV_HUGEPAGE);
        return p;
    }
    // From the C library (all blocks under the sanitizers): those of
    // BLOCK_BYTES or more still aligned to it and on large pages, the header
    // in the block's lead.
    const bool huge = n >= BLOCK_BYTES;
    const size_t lead = huge ? BLOCK_BYTES : HEAD;
    void *base = nullptr;
    const size_t size = huge ? (n + BLOCK_BYTES - 1) / BLOCK_BYTES * BLOCK_BYTES : n ? (n + 63) / 64 * 64 : 64;
    if (posix_memalign(&base, huge ? BLOCK_BYTES : 64, lead + size) != 0)
        throw out_of_memory_t(what);
    void *const p = (char *)base + lead;
    *header_of(p) = {base, 0};
    if (huge)
        madvise(p, size, MADV_HUGEPAGE);
    return p;
}

namespace {

// The bytes of mapped blocks that may still be left to the process's end.
std::atomic<int64_t> left_to_exit{0};

// Whether a released mapping of n bytes is left in place.
bool leave_mapped(size_t n)
{
    if (left_to_exit.load(std::memory_order_relaxed) < (int64_t)n)
        return false;
    if (left_to_exit.fetch_sub((int64_t)n) >= (int64_t)n)
        return true;
    left_to_exit.fetch_add((int64_t)n);
    return false;
}

} // namespace

void _unmap_at_exit(size_t bytes)
{
    left_to_exit.store((int64_t)std::min<size_t>(bytes, INT64_MAX));
}

void _release(void *p)
{
    if (!p)
        return;
    const header_t h = *header_of(p);
    if (h.mapped) {
        if (!leave_mapped(h.mapped))
            munmap(h.base, h.mapped);
    } else
        free(h.base);
}

void _small_pages(void *p, size_t n)
{
    if (p && n >= BLOCK_BYTES)
        madvise(p, (n + BLOCK_BYTES - 1) / BLOCK_BYTES * BLOCK_BYTES, MADV_NOHUGEPAGE);
}

void *_zalloc(size_t n, const char *what)
{
    void *p = _alloc(n, what);
    // A fresh mapping reads as zeros; its pages fault in on the threads
    // that use them.
    if (n >= MAP_AT)
        return p;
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
