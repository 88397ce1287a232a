// The inner loops of "dd" and "mdd" across many small groups (dd_wide.h,
// mdd_wide.h): one group against a span of later groups, "dd" over a run
// of row pairs as words of 64 pairs, "mdd" partner by partner with the
// later groups in the vector lanes; compiled for every instruction set
// like the bitsets' table (directions.h) and chosen with it.
//
// A reversal's two mean differences have opposite signs, so its
// |D2 - D1| is |D1| + |D2| rounded once: the test and the strongest
// delta-delta are sums of magnitudes, bit for bit the literal loop's.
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
// |D| at magnitude + g stride + i, every lane of the run's words set.
struct wide_run_t {
    const uint64_t *up = nullptr, *down = nullptr, *strong_ok = nullptr;
    const float *magnitude = nullptr;
    size_t W = 0, stride = 0;
    int G = 0;
    float dd = 0;                        // DD_THRESHOLD
    // "dd": the passing group pairs of a pair as a count in one byte per
    // pair (64 W), added to count[] at most every 255 group pairs (pending).
    uint8_t *bytes = nullptr;
    uint32_t *count = nullptr;
    uint32_t pending = 0;
};

// "mdd": a fixed row against a run of partners, the group pairs in the
// vector lanes.  Partner i's |D| in group g by the sign of D: at
// toward[i stride + g] where D > 0, at toward[half + i stride + g] where
// D < 0, and -inf elsewhere: without a direction (the partner neither below
// nor above the row in every column of the group), when the strong test
// fails |D| > RD_THRESHOLD, and in the padding from G to stride (at least
// 256).  A partner of one sign in a first group reads the other sign's
// lanes, where a sum of -inf fails every test.
struct wide_partners_t {
    const float *toward = nullptr;
    float dd = 0;                        // DD_THRESHOLD
};
// A partner with a direction in the first group of a span: where the lanes
// of the other sign start (half or 0, and i stride), its |D| there, and
// its row + 1 with the sign of a reversing D2 (that of D2 - D1).
struct wide_live_t {
    uint32_t at;
    float magnitude;
    int32_t code;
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
    // "mdd": a first group, through its partners with a direction
    // (live[0 .. n - 1], in ascending order), against the later groups lo <=
    // g2 < hi: each group pair's record rec[g2 - lo] over the run, set
    // (first) or continued: its count, and its strongest |D2 - D1| (signed)
    // replaced only by a stronger one, the first partner of equals.  Reads
    // up to 64 lanes past hi.
    void (*record_span)(const wide_partners_t &r, const wide_live_t *live, uint32_t n, int lo, int hi, bool first,
                        participation_t *rec);
    // The later groups record_span keeps in registers at once.
    int record_lanes;
    // "mdd": a partner against the fixed row in G groups of 2 columns:
    // per group its |D| at up[g] where D > 0, at down[g] where D < 0, -inf
    // elsewhere (wide_partners_t); `strong`: also where |D| <= rd.
    void (*pair_groups)(const float *partner, const float *fixed, int G, bool strong, float rd, float *up,
                        float *down);
};

// The table compiled for `target` (a dir_ops_t's), or the portable one.
const wide_ops_t &_wide_ops(int64_t target);

} // namespace rp::engine
