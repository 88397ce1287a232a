// The engine's blocks: aligned, writable to their last byte, cleared when
// asked, released, whatever the C library's allocator did before.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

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
