// The SIMD compare kernels: a second, independent way to count what the
// analyses count, 16 partner rows per comparison on a panel copy of the
// matrix, written once with Google Highway and compiled for every target of
// the architecture (kernels.cpp).  No program links them: the tests hold
// the analyses' counts to them on every target (tests/diff/test_kernels.cpp)
// and the benchmark prints their per-target rows.  The rules are the
// engine's (engine/prepared.h); the panel and the per-thread scratch are
// in panel.h, the choice of a table for a cap in dispatch.cpp.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>
#include "core/matrix.h"
#include "core/primitives.h"
#include "core/rules.h"
#include "engine/prepared.h"

namespace rp::kernels {

using engine::kernel_rules_t;

// Partner rows compared at once: one chunk of the panel.
inline constexpr int LANES = 16;

// The matrix as the kernels see it.  The fixed row of a comparison is read
// from `rows` (row-major, the caller's array) and broadcast; its partners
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

// Per-thread working memory of a kernel, for G groups.
struct scratch_t {
    uint32_t *lt, *gt;       // G lane masks: direction -1 / +1
    uint32_t *stamp;         // G marks: mean differences of this comparison known
    float *dv;               // G x 16 mean differences, 64-byte aligned
    float *mv;               // G x 16 largest |b_i - a_i| per lane, 64-byte aligned
    uint32_t now;
};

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
// lacks; _kernels filters them.
const kernels_t *_best_table();
int _compiled_tables(const kernels_t **out, int cap);

// The kernels for `cap` (a Highway target bit, 0 for none): the best
// compiled target the processor runs that is not above the cap; the
// portable fallback (Highway's emu128, or scalar where it deems emu128
// broken) when none is that low.  The same choice as the engine's
// _dir_ops(cap), over the same compiled targets.
const kernels_t &_kernels(int64_t cap);

// Every compiled target of the kernels the processor runs, best first.
std::vector<int64_t> _kernel_targets();

} // namespace rp::kernels
