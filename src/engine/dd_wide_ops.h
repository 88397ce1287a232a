// The word loops of "dd" and "mdd" across many small groups (dd_wide.h,
// mdd_wide.h): one group against a span of later groups over a run of row
// pairs (or partners), compiled for every instruction set like the bitsets'
// table (directions.h) and chosen with it.
//
// A reversal's two mean differences have opposite signs, so its
// |D2 - D1| is |D1| + |D2| rounded once: the test and the strongest
// delta-delta are sums of magnitudes, 64 lanes at once, bit for bit the
// literal loop's.
#pragma once
#include <cstddef>
#include <cstdint>
#include "core/rules.h"
#include "engine/engine.h"

namespace rp::engine {

// Later groups handled at once, and first groups met by each span in turn
// (a span's sets and means stay in the L1 cache for the block).
constexpr int WIDE_SPAN = 32, WIDE_BLOCK = 8;

// A run: per group g, the lanes where the partner is above the row in every
// column (up + g W), below it (down + g W), and, for the strong test, where
// |D| > RD_THRESHOLD (strong_ok + g W, null for the weak test); lane i's
// |D| ("dd") or D ("mdd") at magnitude/mean + g stride + i, every lane of
// the run's words set.
struct wide_run_t {
    const uint64_t *up = nullptr, *down = nullptr, *strong_ok = nullptr;
    const float *magnitude = nullptr;    // "dd"
    const float *mean = nullptr;         // "mdd"
    size_t W = 0, stride = 0;
    int G = 0;
    float dd = 0;                        // DD_THRESHOLD
    // "dd": the passing group pairs of a pair as a count in one byte per
    // pair (64 W), added to count[] at most every 255 group pairs (pending).
    uint8_t *bytes = nullptr;
    uint32_t *count = nullptr;
    uint32_t pending = 0;
};

// The bytes' counts added to count[], the bytes cleared.
void _wide_flush(wide_run_t &r);

struct wide_ops_t {
    int64_t target;
    // "dd": group g1 against the later groups lo <= g2 < hi (pending +
    // hi - lo at most 255) over the run: the pairs where the two reverse
    // and pass the test, counted into totals[g2 - lo] (set) and into the
    // pairs' bytes.
    void (*group_span)(wide_run_t &r, int g1, int lo, int hi, uint32_t *totals);
    // "mdd": the same for one fixed row against a run of its partners (lane
    // i is row partner[i]; the means are the literal loop's, partner
    // first), each group pair's record rec[g2 - lo] continued over the
    // run: its count, and its strongest |D2 - D1| replaced only by a
    // stronger one, the first partner of equals.
    void (*record_span)(const wide_run_t &r, int g1, int lo, int hi, const uint32_t *partner, participation_t *rec);
};

// The table compiled for `target` (a dir_ops_t's), or the portable one.
const wide_ops_t &_wide_ops(int64_t target);

} // namespace rp::engine
