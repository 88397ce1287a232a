// The engine's blocks: aligned, writable to their last byte, cleared when
// asked, released, whatever the C library's allocator did before.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <sys/mman.h>
#include <unistd.h>

#include "engine/alloc.h"

using namespace rp::engine;

namespace {

void check_block(size_t n, bool zero)
{
    SCOPED_TRACE(n);
    unsigned char *p = (unsigned char *)(zero ? _zalloc(n, "a test block") : _alloc(n, "a test block"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((uintptr_t)p % 64, 0u);
    if (n >= BLOCK_BYTES) {
        EXPECT_EQ((uintptr_t)p % BLOCK_BYTES, 0u);
    }
    for (size_t i = 0; zero && i < n; i += 4093) {
        ASSERT_EQ(p[i], 0) << "byte " << i;
    }
    if (n) {
        memset(p, 0xa5, n);
        EXPECT_EQ(p[n - 1], 0xa5);
    }
    _release(p);
}

const size_t SIZES[] = {0, 1, 63, 64, 4095, MAP_BYTES - 1, MAP_BYTES, MAP_BYTES + 1, BLOCK_BYTES - 1, BLOCK_BYTES,
                        BLOCK_BYTES + 1, 3 * BLOCK_BYTES + 12345};

} // namespace

TEST(Alloc, BlocksOfEverySizeAreAlignedWritableAndCleared)
{
    for (size_t n : SIZES) {
        check_block(n, false);
        check_block(n, true);
    }
    _release(nullptr);
}

// Freeing a large block raises the C library's threshold for mapping; the
// engine's blocks keep their alignment and are still cleared.
TEST(Alloc, AnEarlierLargeFreeChangesNothing)
{
    void *big = malloc((size_t)24 << 20);
    ASSERT_NE(big, nullptr);
    memset(big, 1, (size_t)24 << 20);
    free(big);
    for (size_t n : SIZES)
        check_block(n, true);
}

TEST(Alloc, AFailureNamesTheMemory)
{
    _fail_allocations_after(1);
    void *p = _alloc(MAP_BYTES, "the first block");
    try {
        _alloc(BLOCK_BYTES, "the second block");
        ADD_FAILURE() << "the second allocation succeeded";
    } catch (const out_of_memory_t &e) {
        EXPECT_STREQ(e.what(), "the second block");
    }
    _fail_allocations_after(-1);
    _release(p);
}

namespace {

// Whether the page at p is mapped.
bool mapped(const void *p)
{
    unsigned char v;
    const uintptr_t page = (uintptr_t)p / (uintptr_t)sysconf(_SC_PAGESIZE) * (uintptr_t)sysconf(_SC_PAGESIZE);
    return mincore((void *)page, 1, &v) == 0 || errno != ENOMEM;
}

} // namespace

// Released blocks stay mapped while the allowance lasts, and only mapped
// blocks count against it (a block it cannot hold takes none of it); with
// none given they are unmapped.  Under the sanitizers no block is mapped
// on its own.
TEST(Alloc, BlocksLeftToTheEndOfTheProcessStayWithinTheAllowance)
{
    _unmap_at_exit(0);
    void *probe = _alloc(BLOCK_BYTES, "a test block");
    _release(probe);
    if (mapped(probe))
        GTEST_SKIP() << "blocks come from the C library's allocator";
    // A block maps a page for its header besides its size (a large one
    // rounded up to BLOCK_BYTES).
    const size_t large = BLOCK_BYTES + 4096, small = MAP_BYTES + 4096;
    struct step_t {
        size_t n;
        bool stays;
    };
    const step_t steps[] = {{BLOCK_BYTES, true}, {64, true},        {MAP_BYTES, true},
                            {BLOCK_BYTES, false}, {MAP_BYTES, true}, {MAP_BYTES, false}};
    _unmap_at_exit(large + 2 * small + 4096);
    for (const step_t &s : steps) {
        SCOPED_TRACE(s.n);
        unsigned char *p = (unsigned char *)_alloc(s.n, "a test block");
        memset(p, 1, s.n);
        _release(p);
        if (s.n >= MAP_BYTES) {
            EXPECT_EQ(mapped(p), s.stays);
        }
    }
    _unmap_at_exit(0);
    void *p = _alloc(MAP_BYTES, "a test block");
    _release(p);
    EXPECT_FALSE(mapped(p));
}
