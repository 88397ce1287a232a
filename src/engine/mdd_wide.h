// "mdd" across many small groups, partner by partner.
//
// With thousands of groups a fixed row's work is its group pairs, not its
// columns.  For a fixed row and a run of its partners, each partner gets
// per group the magnitude of its mean difference and its direction (0 where
// the partner is neither above nor below the row in every column of the
// group, or fails the strong test's |D| > RD_THRESHOLD), computed the
// literal way; a group's partners with a direction then meet the later
// groups' many at a time, the group pairs in the vector lanes
// (dd_wide_ops.h).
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
// (_dd_wide), whatever the rows.  On one thread, 20 x 3,000 groups of 2
// take 1.2 s here and 3.9 s by tiles; 200 x 300 0.6 s and 1.3 s; 1,000 x
// 300 12 s and 21 s (1.3 s and 2.1 s on 15 threads).
bool _mdd_wide(const rank_matrix_t *m, const tuning_t &tuning);

// One thread's magnitudes by sign for runs of `lanes` partners.
struct mdd_wide_scratch_t {
    uint32_t lanes = 0;
    size_t stride = 0;                // per partner: G groups and padding
    size_t half = 0;                  // lanes x stride
    buffer_t<float> toward;           // D > 0, then D < 0 (wide_partners_t)
    buffer_t<wide_live_t> live;       // a block's first groups: their partners with a direction
};

// Partners per run for G groups and R rows (at most `most` when not 0),
// and the bytes of a thread's scratch for them.
uint32_t _mdd_wide_lanes(int G, uint32_t R, uint32_t most);
size_t _mdd_wide_bytes(int G, uint32_t lanes);
mdd_wide_scratch_t _mdd_wide_scratch(int G, uint32_t lanes);

// The records of rows a0 <= a < a1 against every other row, at
// out[(a - a0) NK + kk].
void _records_wide(const rank_matrix_t *m, const kernel_rules_t &t, const dir_ops_t &ops, uint32_t a0, uint32_t a1,
                   participation_t *out, mdd_wide_scratch_t &s);

} // namespace rp::engine
