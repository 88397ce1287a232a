// Blocks of fixed rows: how many rows a block takes and how many threads
// run at once within a budget of bytes, and the blocks of a run's rows.
// "dd", "mdd" and "md" plan their work with these.
#pragma once
#include <algorithm>
#include <cmath>
#include <functional>
#include <queue>
#include <cstddef>
#include <cstdint>
#include <vector>
#include "engine/directions.h"

namespace rp::engine {

// A block of rows a0 <= a < a1, inside one tile.
struct row_block_t {
    uint32_t a0, a1;
};

// Rows per block when each row takes `per_row` bytes and the rows of a
// block `budget` at most: at least 1, at most `most` (the tile, or less).
inline uint32_t _block_rows(size_t per_row, size_t budget, uint32_t most)
{
    const size_t fit = budget / (per_row ? per_row : 1);
    return (uint32_t)std::clamp<size_t>(fit, 1, most ? most : 1);
}

// Threads at once when each holds `per_thread` bytes and all of them
// `budget` at most: at least 1, at most `threads`.
inline int _threads_within(size_t per_thread, size_t budget, int threads)
{
    const size_t fit = budget / (per_thread ? per_thread : 1);
    return (int)std::clamp<size_t>(fit, 1, (size_t)std::max(threads, 1));
}

// Rows per block, no more than `rows`, so that the run's `run_rows` rows
// make at least `blocks` blocks (each thread has work to the end), as long
// as a block keeps `least` rows; a block's size then divides `rows` evenly.
inline uint32_t _balanced_rows(uint32_t rows, uint32_t run_rows, int64_t blocks, uint32_t least)
{
    if (blocks <= 1 || rows <= least)
        return rows;
    const uint64_t even = std::max<uint64_t>(((uint64_t)run_rows + (uint64_t)blocks - 1) / (uint64_t)blocks, least);
    if (even >= rows)
        return rows;
    const uint64_t parts = ((uint64_t)rows + even - 1) / even;
    return (uint32_t)(((uint64_t)rows + parts - 1) / parts);
}

// The run's rows [first, last) in blocks of at most `rows` rows, none
// across a tile's end, in row order.
inline std::vector<row_block_t> _row_blocks(const columns_t &C, uint32_t first, uint32_t last, uint32_t rows)
{
    std::vector<row_block_t> blocks;
    if (!rows)
        rows = 1;
    for (uint32_t j = first / C.tile; j < C.ntiles && j * C.tile < last; j++)
        for (uint32_t a0 = std::max(j * C.tile, first), end = std::min(j * C.tile + C.tile_rows(j), last); a0 < end;
             a0 += rows)
            blocks.push_back(row_block_t{a0, std::min(end, a0 + rows)});
    return blocks;
}

// When `threads` threads taking the units of `blocks` in order are done,
// when a block of n rows costs n + `overhead` (what a block pays once,
// whatever its rows: its sweeps of the partners) and is P units: parts of
// the partner tiles, tiles p T / P <= k < (p + 1) T / P, each a share of the
// block's cost in proportion to the partner rows it holds (the parts share
// the sweeps, which are per partner tile).
inline double _finish_time(const columns_t &C, const std::vector<row_block_t> &blocks, int64_t P, int threads,
                           uint32_t overhead)
{
    std::vector<double> share((size_t)P, 1.0 / (double)P);
    if (P > 1 && C.rows)
        for (int64_t p = 0; p < P; p++) {
            uint64_t rows = 0;
            for (uint32_t k = (uint32_t)(p * C.ntiles / P); k < (uint32_t)((p + 1) * C.ntiles / P); k++)
                rows += C.tile_rows(k);
            share[(size_t)p] = (double)rows / (double)C.rows;
        }
    std::priority_queue<double, std::vector<double>, std::greater<double>> free_at;
    for (int t = 0; t < threads; t++)
        free_at.push(0);
    double end = 0;
    for (const row_block_t &b : blocks)
        for (int64_t p = 0; p < P; p++) {
            const double done = free_at.top() + (double)(b.a1 - b.a0 + overhead) * share[(size_t)p];
            free_at.pop();
            free_at.push(done);
            end = std::max(end, done);
        }
    return end;
}

// Rows per block and parts of the partner tiles per block with which
// `threads` threads finish the run's rows [first, last) soonest
// (`_finish_time`): a tile's rows shared evenly into 1, 2, 3, ... blocks
// while a block keeps `least` rows, and 1 to `most_parts` parts, or
// `parts(blocks)` parts when that is given.  Fewer, larger blocks in fewer
// parts cost less in all; more units keep every thread busy to the end.
struct split_t {
    uint32_t rows;
    int64_t parts;
};
inline split_t _quickest_split(const columns_t &C, uint32_t first, uint32_t last, uint32_t rows, int threads,
                               uint32_t least, uint32_t overhead, int64_t most_parts,
                               const std::function<int64_t(int64_t)> &parts = {})
{
    if (threads <= 1 || last <= first)
        return split_t{rows, 1};
    split_t best{rows, 1};
    double best_end = HUGE_VAL;
    for (uint32_t split = 1;; split++) {
        const uint32_t n = (rows + split - 1) / split;
        if (split > 1 && n < least)
            break;
        const std::vector<row_block_t> blocks = _row_blocks(C, first, last, n);
        const int64_t lo = parts ? std::max<int64_t>(1, parts((int64_t)blocks.size())) : 1;
        const int64_t hi = parts ? lo : std::max<int64_t>(1, most_parts);
        for (int64_t P = lo; P <= hi; P++) {
            const double end = _finish_time(C, blocks, P, threads, overhead);
            if (end < best_end) {
                best_end = end;
                best = split_t{n, P};
            }
        }
        if (n <= least)
            break;
    }
    return best;
}

} // namespace rp::engine
