// What the engine's drivers hand the SIMD kernels: the matrix in two
// layouts, the threshold rules in force, and one table of kernels per
// instruction set.  Plain data only; the kernels are in kernels.cpp.
#pragma once
#include <cstddef>
#include <cstdint>
#include "core/matrix.h"
#include "core/primitives.h"
#include "core/rules.h"

namespace rp::engine {

// Partner rows compared at once: one chunk of the panel.
inline constexpr int LANES = 16;

// The matrix as the kernels see it.  The fixed row of a comparison is read
// from `rows` (row-major, the driver's array) and broadcast; its partners
// come 16 at a time from `panel`, a chunk-major copy: value (row 16c + l,
// column j) sits at panel[(c * ncols + j) * 16 + l].  Rows past the end of
// the last chunk are padding and never reach a result.  The panel is 64-byte
// aligned.
struct layout_t {
    const float *rows;
    const float *panel;
    uint32_t nrows, ncols, nchunks;
    int ngroups;
    const int *gsize;        // columns per group
    const size_t *gcol;      // first column per group
};

enum test_kind_t { TEST_WEAK, TEST_STRONG };

// The rules of the run as the kernels use them, with what follows from
// them for this matrix.
struct kernel_rules_t {
    rules_t rules;
    test_kind_t kind;
    float rd, dd;            // RD_THRESHOLD, DD_THRESHOLD
    // "fp" and "md": |D| > rd holds for every pair in consistent order, so
    // the directions alone decide (rd is 0 and no mean can underflow to 0).
    bool dir_only;
    // "dd": the test accepts every reversal (dd <= 0, and rd <= 0 for the
    // strong test; no mean underflows to 0), so counting needs no means.
    bool all_pass;
    // A reversal whose bound on |D2 - D1| (kernels.cpp, walk) is at most dd
    // fails the known tests; set for them when dd > 0, no value is tiny and
    // no group has more than 4096 columns.
    bool prune;
    float dd_bound;          // dd (1 - 2^-8), for that bound
};

// Per-thread working memory of a kernel, for G groups.
struct scratch_t {
    uint32_t *lt, *gt;       // G lane masks: direction -1 / +1
    uint32_t *stamp;         // G marks: mean differences of this comparison known
    float *dv;               // G x 16 mean differences, 64-byte aligned
    float *mv;               // G x 16 largest |b_i - a_i| per lane, 64-byte aligned
    uint32_t now;
};

// Number of row pairs before row r in row-pair order, for R rows.
inline int64_t _pairs_before(int64_t R, int64_t r)
{
    return r * (R - 1) - r * (r - 1) / 2;
}

// 8 bits to 8 bytes of 0 or 1, bit b to byte b.
struct spread_t {
    uint64_t v[256];
    constexpr spread_t() : v()
    {
        for (int m = 0; m < 256; m++)
            for (int b = 0; b < 8; b++)
                if (m >> b & 1)
                    v[m] |= (uint64_t)1 << (8 * b);
    }
};
inline constexpr spread_t SPREAD;

struct kernels_t {
    // The Highway target these kernels were compiled for (HWY_AVX2, ...).
    int64_t target;
    // "fp": counts[g] += fixed pairs of group g among the pairs (r, rb),
    // r0 <= r < r1, r < rb.
    void (*fp_rows)(const layout_t *, const kernel_rules_t *, uint32_t r0, uint32_t r1,
                    int64_t *counts, scratch_t *);
    // "md", group g, rows r0 <= r < r1 against every later row: the bin
    // digits (chars, may be null) from the pair (r0, r0 + 1) on; the pairs
    // counted in a bin other than 2 set their bit (pair index) in flags
    // (may be null; words shared with other rows are set atomically); and
    // hist[5] += the bin counts.
    void (*md_rows)(const layout_t *, const kernel_rules_t *, int g, uint32_t r0, uint32_t r1,
                    char *chars, uint64_t *flags, int64_t *hist);
    // "dd": for r0 <= r < r1 and partner chunks ch0 <= c < ch1, the counted
    // reversals of (r, rb), rb > r, into cnt[(r - r0) * stride + rb] (every
    // lane of each chunk visited is written), and colm[k] += per group pair.
    void (*dd_tile)(const layout_t *, const kernel_rules_t *, uint32_t r0, uint32_t r1,
                    uint32_t ch0, uint32_t ch1, uint32_t *cnt, size_t stride,
                    int64_t *colm, scratch_t *);
    // "mdd": every pair (r, R), i0 <= r < i1, j0 <= R < j1, r < R, once;
    // each counted reversal updates rec_i[(r - i0) * K + k] and
    // rec_j[(R - j0) * K + k] as the per-row loop would.  Chunk aligned.
    void (*mdd_pair)(const layout_t *, const kernel_rules_t *, uint32_t i0, uint32_t i1,
                     uint32_t j0, uint32_t j1, stats_t *rec_i, stats_t *rec_j, scratch_t *);
};

// The table of the best target this processor runs (Highway's dynamic
// dispatch), and every compiled target's table, best first: at most `cap`
// of them into `out`, returning how many.  Includes targets the processor
// lacks; dispatch.h filters them.
const kernels_t *_best_table();
int _compiled_tables(const kernels_t **out, int cap);

} // namespace rp::engine
