// "dd" across many small groups, pair by pair.
//
// With thousands of groups the work of "dd" is the group pairs of each row
// pair, not the columns.  A run of consecutive row pairs of a block gets,
// per group, bitsets over its pairs (the partner above the row in every
// column of the group, below it, and for the strong test |mean difference|
// above RD_THRESHOLD) and the magnitudes of the mean differences, computed
// the literal way; a group pair then reverses on a pair where one group's
// "above" meets the other's "below", which word operations find for 64
// pairs at once, and its test is |D1| + |D2| > DD_THRESHOLD on 64 pairs at
// once (dd_wide_ops.h).
#pragma once
#include <cstdint>
#include "core/matrix.h"
#include "engine/alloc.h"
#include "engine/dd_wide_ops.h"
#include "engine/directions.h"
#include "engine/engine.h"
#include "engine/prepared.h"

namespace rp::engine {

// Whether "dd" counts m pair by pair across groups: from
// tuning_t::dd_wide_groups groups on, when the group pairs outweigh the
// columns (G^2 >= 128 columns; any groups with a setting of 2).
bool _dd_wide(const rank_matrix_t *m, const tuning_t &tuning);

// One thread's sets and magnitudes for runs of `pairs` row pairs.
struct wide_scratch_t {
    uint32_t pairs = 0;
    buffer_t<uint64_t> sets;          // above, below, strong: 3 G words of a run
    buffer_t<float> magnitude;        // G pairs
    buffer_t<uint32_t> count, ra, rb, na, nb;
    buffer_t<uint8_t> bytes;          // one-byte counts per pair
    buffer_t<uint32_t> totals;        // a span of group pairs' counts (dd_wide_ops.h)
    buffer_t<uint8_t> live;           // a block's first groups with a direction
};

// Row pairs per run for G groups within a core's L2 cache (and at most
// `most`, a multiple of 64, when not 0), and the bytes of a thread's
// scratch for them.
uint32_t _wide_pairs(int G, uint32_t most);
size_t _wide_bytes(int G, uint32_t pairs);
wide_scratch_t _wide_scratch(int G, uint32_t pairs);

// The counts of the pairs of rows a0 <= a < a1 with every later row, at
// cnt[(a - a0) R + b]; the group pairs' counts added to colm_local (when
// not null) or col_margin.
template <class T>
void _count_block_wide(const rank_matrix_t *m, const kernel_rules_t &t, const dir_ops_t &ops, uint32_t a0,
                       uint32_t a1, T *cnt, wide_scratch_t &s, int64_t *colm_local, int64_t *col_margin);

} // namespace rp::engine
