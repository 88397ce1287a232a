// "mdd" across many small groups, partner by partner.
//
// With thousands of groups a fixed row's work is its group pairs, not its
// columns.  For a fixed row and a run of its partners, each group gets
// bitsets over the partners (above the row in every column of the group,
// below it, and for the strong test |mean difference| above RD_THRESHOLD)
// and the mean differences, computed the literal way; a group pair's
// reversals are word operations over the run, its test and strongest
// delta-delta 64 partners at a time (dd_wide_ops.h).
#pragma once
#include <cstdint>
#include "core/matrix.h"
#include "engine/alloc.h"
#include "engine/dd_wide_ops.h"
#include "engine/directions.h"
#include "engine/engine.h"
#include "engine/prepared.h"

namespace rp::engine {

// Whether "mdd" takes m partner by partner across groups: as "dd" does
// (_dd_wide), on matrices of at most WIDE_MDD_ROWS rows (any with a
// setting of 2).  With few rows a tile's words are mostly empty: 20 x
// 3,000 groups of 2 take 3.9 s by tiles on one thread, 2.2 s here; on 200
// x 300 both take 1.1 s (0.17 s on 15 threads), the tiles in less memory.
constexpr uint32_t WIDE_MDD_ROWS = 128;
bool _mdd_wide(const rank_matrix_t *m, const tuning_t &tuning);

// One thread's sets and differences for runs of `lanes` partners.
struct mdd_wide_scratch_t {
    uint32_t lanes = 0;
    buffer_t<uint64_t> sets;          // above, below, strong: 3 G words of a run
    buffer_t<float> mean;             // G lanes
    buffer_t<uint32_t> partner;       // the row of each lane
    buffer_t<uint8_t> live;           // a block's first groups with a direction
};

// Partners per run for G groups and R rows (at most `most`, a multiple of
// 64, when not 0), and the bytes of a thread's scratch for them.
uint32_t _mdd_wide_lanes(int G, uint32_t R, uint32_t most);
size_t _mdd_wide_bytes(int G, uint32_t lanes);
mdd_wide_scratch_t _mdd_wide_scratch(int G, uint32_t lanes);

// The records of rows a0 <= a < a1 against every other row, at
// out[(a - a0) NK + kk].
void _records_wide(const rank_matrix_t *m, const kernel_rules_t &t, const dir_ops_t &ops, uint32_t a0, uint32_t a1,
                   participation_t *out, mdd_wide_scratch_t &s);

} // namespace rp::engine
