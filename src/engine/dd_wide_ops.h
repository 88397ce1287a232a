// The word loop of "dd" across many small groups (dd_wide.h): one group
// against every later group over a run of row pairs, compiled for every
// instruction set like the bitsets' table (directions.h) and chosen with it.
//
// A reversing pair's |D2 - D1| is |D1| + |D2| rounded once (the two means
// have opposite signs), so the test compares a sum of magnitudes with the
// threshold.  Each magnitude also has a 15-bit code, floor(|D| K / dd)
// clamped; the sum of two codes decides a lane outright when it lies more
// than 2 away from K, and only the lanes within that band are tested on
// their mean differences, the literal way.
#pragma once
#include <cstddef>
#include <cstdint>
#include "core/rules.h"
#include "engine/engine.h"

namespace rp::engine {

// Codes of a magnitude: K steps per threshold, clamped at 2 K - 1.
constexpr int WIDE_CODE_STEPS = 8192;

// The code of |D| for a threshold whose steps are `scale` = K / dd.
inline int16_t _wide_code(float magnitude, float scale)
{
    const float q = magnitude * scale;
    const float top = 2.0f * WIDE_CODE_STEPS - 1.0f;
    return (int16_t)(q < top ? (float)(int)q : top);
}

// Whether the codes decide dd: a normal threshold well inside the range
// where K / dd and its products stay normal floats.
inline bool _wide_codes_apply(float dd) { return dd >= 0x1p-60f && dd <= 0x1p60f; }

// Lanes of group pair (g1, g2) in word w that the codes leave to the test.
struct wide_check_t {
    uint32_t g2, w;
    uint64_t bits;
};

// Later groups handled at once: their lanes left to the test are listed
// and tested before the next span; first groups met by each span in turn.
constexpr int WIDE_SPAN = 32, WIDE_BLOCK = 8;

// A run of row pairs: per group g, the pairs where the partner is above the
// row in every column (up + g W), below it (down + g W), and, for the strong
// test, where |D| > RD_THRESHOLD (strong_ok + g W, null for the weak test);
// the codes and mean differences of pair i at code/mean + g stride + i.
struct wide_run_t {
    const uint64_t *up = nullptr, *down = nullptr, *strong_ok = nullptr;
    const int16_t *code = nullptr;
    const float *mean = nullptr;
    size_t W = 0, stride = 0;
    int G = 0;
    rules_t rules{};
    // The passing group pairs of a pair as a count in one byte per pair
    // (64 W), added to count[] at most every 255 group pairs (pending).
    uint8_t *bytes = nullptr;
    uint32_t *count = nullptr;
    uint32_t pending = 0;
    wide_check_t *checks = nullptr;     // WIDE_SPAN W entries
};

// The bytes' counts added to count[], the bytes cleared.
void _wide_flush(wide_run_t &r);

struct wide_ops_t {
    int64_t target;
    // Group g1 against the later groups lo <= g2 < hi (at most WIDE_SPAN,
    // and pending + hi - lo at most 255) over the run: the pairs where the
    // two reverse and pass the test, counted into totals[g2 - lo] (set) and
    // into the pairs' counts.
    void (*group_span)(wide_run_t &r, int g1, int lo, int hi, uint32_t *totals);
    // "mdd": the same for one fixed row against a run of its partners (lane
    // i is row partner[i]; the run's means are the literal loop's, partner
    // first), each group pair's record rec[g2 - lo] continued over the
    // run: its count, and its strongest |D2 - D1| replaced only by a
    // stronger one, the first partner of equals.
    void (*record_span)(const wide_run_t &r, int g1, int lo, int hi, const uint32_t *partner, participation_t *rec);
};

// The table compiled for `target` (a dir_ops_t's), or the portable one.
const wide_ops_t &_wide_ops(int64_t target);

} // namespace rp::engine
