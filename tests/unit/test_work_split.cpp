// How the drivers split their work: the blocks of a run's rows
// (engine/blocks.h) and the units-ahead order of engine/pipeline.h.
#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <sched.h>
#include <vector>

#include "engine/blocks.h"
#include "engine/control.h"
#include "engine/pipeline.h"

using namespace rp::engine;

namespace {

columns_t tiles(uint32_t rows, uint32_t tile)
{
    columns_t C;
    C.rows = rows;
    C.tile = tile;
    C.ntiles = (rows + tile - 1) / tile;
    return C;
}

} // namespace

// Every row of the run in exactly one block, in order, none across a
// tile's end nor longer than asked, for runs that start and end inside
// tiles, single rows and empty runs.
TEST(EngineBlocks, CoverTheRunInsideTiles)
{
    struct shape_t {
        uint32_t rows, tile, first, last, per_block;
    } shapes[] = {
        {1, 64, 0, 1, 1},      {200, 64, 0, 200, 64},  {200, 64, 0, 200, 1000}, {200, 64, 70, 130, 7},
        {200, 64, 63, 65, 64}, {1000, 128, 5, 999, 50}, {500, 64, 100, 100, 8},  {129, 64, 128, 129, 3},
    };
    for (const shape_t &s : shapes) {
        SCOPED_TRACE(::testing::Message() << s.rows << " rows, tiles of " << s.tile << ", [" << s.first << ", " << s.last
                                          << "), " << s.per_block << " a block");
        const columns_t C = tiles(s.rows, s.tile);
        const std::vector<row_block_t> b = _row_blocks(C, s.first, s.last, s.per_block);
        uint32_t next = s.first;
        for (const row_block_t &x : b) {
            EXPECT_EQ(x.a0, next);
            EXPECT_LT(x.a0, x.a1);
            EXPECT_LE(x.a1 - x.a0, s.per_block);
            EXPECT_EQ(x.a0 / s.tile, (x.a1 - 1) / s.tile) << "block [" << x.a0 << ", " << x.a1 << ") crosses a tile";
            next = x.a1;
        }
        EXPECT_EQ(next, s.first < s.last ? s.last : s.first);
    }
}

// The quickest blocks: within the limit and `least`, a tile shared evenly;
// one thread takes the largest; with no cost a block every thread is busy
// to the end; when the last round of small blocks would leave most threads
// idle, fewer larger blocks win.
TEST(EngineBlocks, QuickestRowsWeighBlockCostAgainstIdleThreads)
{
    struct case_t {
        uint32_t rows, tile, first, last, most;
        int threads;
        uint32_t overhead, want;   // want 0: only the bounds
        int64_t parts = 0;         // with parts: blocks split for 4 units a thread, at most this many parts
    } cases[] = {
        {12000, 1024, 0, 12000, 1024, 15, 200, 1024}, {22283, 1024, 0, 22283, 1024, 15, 200, 512},
        {4096, 1024, 0, 4096, 1024, 8, 0, 512},       {22283, 1024, 0, 22283, 1024, 1, 200, 1024},
        {22283, 1024, 0, 22283, 300, 15, 200, 0},     {1000, 1024, 0, 1000, 1024, 30, 200, 0},
        {5000, 512, 700, 2100, 512, 4, 50, 0},        {100, 64, 10, 10, 64, 4, 200, 64},
        {200, 64, 0, 200, 16, 8, 10, 16},
        // Parts share a block's sweeps: whole tiles in parts beat halves.
        {22283, 1024, 0, 22283, 1024, 15, 200, 1024, 8},
        // One part each: as without parts.
        {22283, 1024, 0, 22283, 1024, 15, 200, 512, 1},
        // Parts that cannot fill the threads: smaller blocks still win.
        {4096, 1024, 0, 4096, 1024, 16, 200, 512, 2},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << " rows in tiles of " << c.tile << ", [" << c.first << ", "
                                          << c.last << "), at most " << c.most << ", " << c.threads << " threads");
        const columns_t C = tiles(c.rows, c.tile);
        const uint32_t n = c.parts ? _quickest_split(C, c.first, c.last, c.most, c.threads, 64, c.overhead, 1,
                                                     [&](int64_t blocks) {
                                                         return std::clamp<int64_t>(
                                                             (4 * c.threads + blocks - 1) / blocks, 1, c.parts);
                                                     })
                                         .rows
                                   : _quickest_split(C, c.first, c.last, c.most, c.threads, 64, c.overhead, 1).rows;
        EXPECT_LE(n, c.most);
        EXPECT_GE(n, std::min(c.most, 64u));
        const uint64_t parts = (c.most + n - 1) / n;
        EXPECT_LT(parts * n - c.most, parts) << "uneven split of the limit into blocks of " << n;
        if (c.want) {
            EXPECT_EQ(n, c.want);
        }
    }
}

// Blocks and partner parts chosen together: never a later finish than
// the rule of thumb they replace (parts for 4 units a thread), parts that
// share the tiles evenly where the tiles allow it (12 tiles in 6 parts of
// 2, not 5 parts of 2 or 3), and one part on one thread.
TEST(EngineBlocks, QuickestSplitSharesPartnerTilesEvenly)
{
    struct case_t {
        uint32_t rows, tile;
        int threads;
        int64_t most_parts, want_parts;   // want 0: only no later than the rule of thumb
    } cases[] = {
        {12000, 1024, 15, 8, 6}, {22283, 1024, 15, 8, 0}, {22283, 1024, 30, 8, 0}, {20000, 1024, 15, 8, 0},
        {4096, 1024, 16, 4, 4},  {3000, 1024, 8, 3, 0},   {22283, 1024, 1, 8, 1},  {700, 64, 15, 8, 0},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << " rows in tiles of " << c.tile << ", " << c.threads
                                          << " threads, at most " << c.most_parts << " parts");
        const columns_t C = tiles(c.rows, c.tile);
        const split_t s = _quickest_split(C, 0, c.rows, c.tile, c.threads, 64, 200, c.most_parts);
        EXPECT_GE(s.parts, 1);
        EXPECT_LE(s.parts, c.most_parts);
        EXPECT_LE(s.rows, c.tile);
        if (c.want_parts) {
            EXPECT_EQ(s.parts, c.want_parts);
        }
        auto thumb = [&](int64_t blocks) {
            return std::clamp<int64_t>((4 * c.threads + blocks - 1) / blocks, 1, c.most_parts);
        };
        const uint32_t n = _quickest_split(C, 0, c.rows, c.tile, c.threads, 64, 200, 1, thumb).rows;
        const std::vector<row_block_t> old = _row_blocks(C, 0, c.rows, n);
        EXPECT_LE(_finish_time(C, _row_blocks(C, 0, c.rows, s.rows), s.parts, c.threads, 200),
                  _finish_time(C, old, thumb((int64_t)old.size()), c.threads, 200));
    }
}

// Balanced blocks: never more rows than allowed, never fewer than `least`
// (unless the limit is lower), as many blocks as asked where the rows allow,
// and a tile's rows shared evenly (no sliver of a block at its end).
TEST(EngineBlocks, BalancedRowsGiveEveryThreadWork)
{
    struct case_t {
        uint32_t rows, run_rows;
        int64_t blocks;
        uint32_t least;
    } cases[] = {
        {1024, 22283, 30, 64}, {1024, 22283, 60, 64}, {1024, 12000, 60, 64}, {1024, 1000, 2, 64},
        {1024, 100, 60, 64},   {16, 22283, 60, 64},   {1024, 22283, 1, 64},  {1024, 0, 30, 64},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << " rows at most, " << c.run_rows << " rows, " << c.blocks
                                          << " blocks wanted");
        const uint32_t n = _balanced_rows(c.rows, c.run_rows, c.blocks, c.least);
        EXPECT_LE(n, c.rows);
        EXPECT_GE(n, std::min(c.rows, c.least));
        const uint64_t parts = (c.rows + n - 1) / n;
        EXPECT_LT(parts * n - c.rows, parts) << "uneven split of the limit into blocks of " << n;
        if ((uint64_t)c.run_rows >= (uint64_t)c.blocks * c.least && c.rows > c.least) {
            EXPECT_GE((c.run_rows + n - 1) / n, (uint64_t)c.blocks);
        }
    }
    EXPECT_EQ(_block_rows(100, 1000, 64), 10u);
    EXPECT_EQ(_block_rows(100, 10, 64), 1u);
    EXPECT_EQ(_block_rows(1, (size_t)1 << 40, 64), 64u);
    EXPECT_EQ(_threads_within(10, 35, 8), 3);
    EXPECT_EQ(_threads_within(100, 10, 8), 1);
    EXPECT_EQ(_threads_within(1, 1000, 8), 8);
}

// Many threads through the units of items with random numbers of make and
// use units (some none), with and without spare buffers: a use unit finds
// its item fully made in its buffer, a make unit finds the buffer's last
// item fully used, and the run ends (a wait only for units listed before
// it cannot deadlock).
TEST(EnginePipeline, UnitsSeeTheirItemsMadeAndTheirBuffersFree)
{
    std::mt19937 rng(7);
    for (int trial = 0; trial < 36; trial++) {
        const int64_t items = 1 + (int64_t)(rng() % 40), lead = 1 + (int64_t)(rng() % 4), spare = trial % 3;
        std::vector<int64_t> make_n((size_t)items), use_n((size_t)items);
        for (int64_t i = 0; i < items; i++) {
            make_n[(size_t)i] = (int64_t)(rng() % 4);
            use_n[(size_t)i] = (int64_t)(rng() % 4);
        }
        control_t ctl;
        pipeline_t pipe(items, lead, [&](int64_t i) { return make_n[(size_t)i]; },
                        [&](int64_t i) { return use_n[(size_t)i]; }, spare);
        // Per buffer the item it holds; per item its parts made and used.
        const int64_t NB = lead + 1 + spare;
        ASSERT_EQ(pipe.buffers(), std::min(items, NB));
        std::vector<std::atomic<int64_t>> holder((size_t)NB), made((size_t)items), used((size_t)items);
        for (auto &h : holder)
            h.store(-1);
        std::atomic<int64_t> bad{0}, done{0};
#pragma omp parallel num_threads(6)
        for (pipeline_t::unit_t u; pipe.next(u, ctl);) {
            const int64_t i = u.item;
            const size_t b = (size_t)pipe.buffer(i);
            if (u.make) {
                if (!pipe.may_make(i, ctl))
                    break;
                if (i >= NB && used[(size_t)(i - NB)].load() != use_n[(size_t)(i - NB)])
                    bad.fetch_add(1);
                holder[b].store(i);
                made[(size_t)i].fetch_add(1);
                pipe.made(i);
            } else {
                if (!pipe.may_use(i, ctl))
                    break;
                // The item stays in its buffer while it is used.
                for (int check = 0; check < 2; check++) {
                    if ((make_n[(size_t)i] && holder[b].load() != i) || made[(size_t)i].load() != make_n[(size_t)i])
                        bad.fetch_add(1);
                    for (int r = 0; r < 50 && !check; r++)
                        sched_yield();
                }
                used[(size_t)i].fetch_add(1);
                pipe.used(i);
            }
            done.fetch_add(1);
        }
        int64_t all = 0;
        for (int64_t i = 0; i < items; i++)
            all += make_n[(size_t)i] + use_n[(size_t)i];
        EXPECT_EQ(bad.load(), 0) << "trial " << trial;
        EXPECT_EQ(done.load(), all) << "trial " << trial;
    }
}

// A stopped run hands out nothing more and its waits give up.
TEST(EnginePipeline, StopEndsTheWaits)
{
    control_t ctl;
    pipeline_t pipe(4, 1, [](int64_t) { return (int64_t)2; }, [](int64_t) { return (int64_t)1; });
    pipeline_t::unit_t u;
    ASSERT_TRUE(pipe.next(u, ctl));
    EXPECT_TRUE(u.make);
    EXPECT_EQ(u.item, 0);
    ctl.halt();
    EXPECT_FALSE(pipe.may_use(0, ctl));       // item 0 is not made and never will be
    EXPECT_FALSE(pipe.may_make(2, ctl));      // its buffer's item 0 is never used
    EXPECT_FALSE(pipe.next(u, ctl));
}
