// The fast engine: the five analyses on every core, with SIMD across partner
// rows and buffered output.  Each function writes exactly the bytes of its
// literal counterpart in src/reference, for any number of threads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <vector>
#include "core/matrix.h"
#include "core/rules.h"

namespace rp::engine {

// Work and buffer sizes.  The defaults suit large matrices; the tests
// shrink them to reach every boundary with small ones.
struct tuning_t {
    int64_t md_item_pairs = (int64_t)1 << 21;   // "md": row pairs per item (about)
    size_t dd_counts_bytes = (size_t)4 << 20;   // "dd": one strip's counts buffer
    size_t out_bytes = (size_t)2 << 20;         // "dd": text per output segment
    uint32_t mdd_block = 0;                     // "mdd": fixed rows per block at most (0: a tile)
    uint32_t dir_tile = 1024;                   // rows per tile of the direction bitsets (x 64)
};

// One part of an analysis shared among processes (src/mpi): the rows
// [first, last) in row order.  For "dd", "md" and "fp" these are the first
// rows of the part's row pairs (each meets every later row); for "mdd" the
// fixed rows (each meets every other row).  A part writes only the text of
// its own pairs or rows, in the order the whole run writes it: "dd" its
// row lines, "mdd" its rows' three lines, "md" per group its pairs' digits
// and then, with the flag line, its pairs' flags; "fp" writes nothing.
// What the whole run sums over all pairs goes to `totals` instead of the
// output: "fp" the count of each group, "dd" the counter of each group
// pair, "md" the five bins of each group (5 g + bin).  "md" calls
// `group_done` after the last of a group's digits, from the thread that
// wrote them, with that group's bins over the part.  With `text_bytes`,
// "dd" without -x writes nothing and sets it to the bytes of its lines.
struct part_t {
    uint32_t first = 0, last = 0;
    std::vector<int64_t> totals;
    std::function<void(int group, const int64_t *bins)> group_done;
    int64_t *text_bytes = nullptr;
};

// How an analysis runs: the rules of the program, the work sizes, the best
// instruction set it may use: a Highway target (HWY_AVX2, HWY_SSE4, ...;
// dispatch.h names them), or 0 for the best this processor runs; and the
// part of the run, or null for all of it.
struct options_t {
    rules_t rules;
    tuning_t tuning = {};
    int64_t simd = 0;
    part_t *part = nullptr;
};

// The rows a run covers: the part's, or all.
inline uint32_t _first_row(const options_t &o) { return o.part ? o.part->first : 0; }
inline uint32_t _last_row(const options_t &o, uint32_t rows) { return o.part ? std::min(o.part->last, rows) : rows; }

void deltadelta_by_row_pairs(const rank_matrix_t *m, const options_t &opt, bool emit_all, FILE *out);
void gene_participation(const rank_matrix_t *m, const options_t &opt, FILE *out);
void gene_pair_portrait(const rank_matrix_t *m, const options_t &opt, const char *analysis, FILE *out);
void count_fixed_pairs_by_column_group(const rank_matrix_t *m, const options_t &opt, FILE *out);
void delta_by_column_group(const rank_matrix_t *m, const options_t &opt, bool emit_all, FILE *out);

// One counted reversal: rows ra < rb (0-based), groups g1 < g2 (0-based)
// with group-pair index k, the mean differences mean(rb - ra) over g1 (d1)
// and g2 (d2), and dd = d2 - d1, as "dd" decides and computes them.
struct reversal_t {
    uint32_t ra, rb;
    uint32_t g1, g2, k;
    float d1, d2, dd;
};

// Every counted reversal, in row-pair order and, within a row pair, in
// group-pair order; only the group pairs k with group_pairs[k] set (null:
// all).  `sink` gets them in batches of one or more, from one thread at a
// time, in order; it must not throw.  Memory: the reversals of a few blocks
// of rows per thread.
using reversal_sink_t = std::function<void(const reversal_t *, size_t)>;
void each_reversal(const rank_matrix_t *m, const options_t &opt, const bool *group_pairs, const reversal_sink_t &sink);

} // namespace rp::engine
