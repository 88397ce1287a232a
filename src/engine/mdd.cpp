// "mdd": gene participation, on every core.
//
// Fixed rows go in blocks (inside one tile); a block meets every partner
// tile in order.  For each tile the direction bitsets of every group give
// the reversing partners of each group pair as word operations (a partner
// below the fixed row in the first group and above it in the second, or
// the other way round); only for those are the mean differences used, each
// computed once per fixed row, group and run of 64 partners, in the
// literal order.  Records are updated partner by partner in ascending
// order, as the literal loop does, so ties go to the lowest partner.
//
// Memory: a block's records, bitsets and mean differences per thread, sized
// so that all threads stay within a fixed budget (fewer rows per block with
// many groups, and fewer threads when even one row needs more); the text of
// the blocks in flight goes out in order through sequence.h.
#include "engine/engine.h"
#include "engine/alloc.h"
#include "engine/control.h"
#include "engine/directions.h"
#include "engine/format.h"
#include "engine/output.h"
#include "engine/prepared.h"
#include "engine/progress.h"
#include "engine/sequence.h"
#include "core/primitives.h"
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <omp.h>
#include <vector>

namespace rp::engine {

namespace {

struct block_t {
    uint32_t a0, a1;
};

} // namespace

void _participation_values(const rank_matrix_t *m, const options_t &opt, control_t &ctl,
                           const sink_t<participation_rows_t> &sink)
{
    const int G = (int)m->groups;
    const int64_t NK = _nchoose2(G);
    const uint32_t R = m->rows;
    columns_t C;
    const columns_owner_t own(&C);
    _prepare_columns(m, _tile_rows(opt.tuning), &C, opt.simd);
    const kernel_rules_t t = _rules(opt.rules, C.min_value, m->group_size, G);
    const size_t S = C.stride;
    if (t.prune)
        _prepare_row_means(&C, (size_t)128 << 20);
    const bool prune = _can_prune(t.prune, t.dd, C);
    const float bound = t.dd_bound;
    // Above dd (1 + 2^-8) the test passes, when the strong test adds
    // nothing (RD_THRESHOLD 0: a consistent pair's mean is never 0 here).
    const bool sure = !t.rules.strong || t.rd == 0.0f;
    const float sure_bound = t.dd * (1.0f + 0x1p-8f);
    const float half = bound / 2;

    // Per fixed row: its records, its bitsets for one tile, and room for
    // the records and text of two slots.  Per thread: the mean differences
    // of one row against one tile.
    const size_t row_bytes = (size_t)NK * sizeof(stats_t) + (size_t)G * S * 16;
    const size_t fixed_bytes = (size_t)G * (C.tile * 2 * sizeof(float) + 10 * S) + S * 8;
    // Text of one row: three heads and newlines, and per group pair a count
    // and a partner (at most the digits of R each) and a value (|DD| < 2:
    // "+x.xxx"), each after a tab.
    const size_t row_text = 9 + (size_t)NK * (2 * (size_t)digits(R) + 9);
    const size_t BUDGET = (size_t)192 << 20;
    const int threads = omp_get_max_threads();
    const size_t per_thread_cap = std::max<size_t>(BUDGET / (size_t)threads, 1);
    uint32_t nA = (uint32_t)std::clamp<size_t>(per_thread_cap / (row_bytes + 2 * row_text + 1), 1, C.tile);
    if (opt.tuning.mdd_block && opt.tuning.mdd_block < nA)
        nA = opt.tuning.mdd_block;
    const size_t thread_bytes = (size_t)nA * (row_bytes + 2 * row_text) + fixed_bytes;
    const int active = (int)std::clamp<size_t>(BUDGET / thread_bytes, 1, (size_t)threads);

    std::vector<block_t> blocks;
    const uint32_t first = _first_row(opt), last = _last_row(opt, R);
    for (uint32_t j = first / C.tile; j < C.ntiles && j * C.tile < last; j++)
        for (uint32_t a0 = std::max(j * C.tile, first), end = std::min(j * C.tile + C.tile_rows(j), last); a0 < end;
             a0 += nA)
            blocks.push_back(block_t{a0, std::min(end, a0 + nA)});
    const int64_t nb = (int64_t)blocks.size();

    const int64_t window = 2 * (int64_t)active;
    const size_t slot_cells = (size_t)nA * (size_t)NK;
    const buffer_t<participation_t> cells((size_t)window * slot_cells + 1, "the group-pair records of \"mdd\"");
    auto batch = [&](int64_t I) {
        const block_t &B = blocks[(size_t)I];
        return participation_rows_t{B.a0, B.a1 - B.a0, NK, cells + (size_t)(I % window) * slot_cells};
    };
    if (sink.open)
        sink.open(window);
    sequence_t seq(nb, window, &ctl.stop);
    auto write = [&](int64_t I) {
        if (sink.write)
            sink.write(batch(I), I % window);
    };

    ctl.start((int64_t)(last > first ? last - first : 0) * (R ? R - 1 : 0));
#pragma omp parallel num_threads(active)
    _guarded(ctl, [&] {
        const char *what = "the mean differences of \"mdd\"", *bits = "the direction bitsets of \"mdd\"";
        const buffer_t<stats_t> rec((size_t)nA * (size_t)NK + 1, "the group-pair records of \"mdd\"");
        const buffer_t<uint64_t> above((size_t)G * nA * S + 1, bits), below((size_t)G * nA * S + 1, bits), seen(S, bits);
        const buffer_t<float> D((size_t)G * C.tile + 1, what), E((size_t)G * C.tile + 1, what);
        const buffer_t<uint8_t> have((size_t)G * S + 1, what), have_e((size_t)G * S + 1, what);
        const buffer_t<uint64_t> H((size_t)G * S + 1, what);
        for (int64_t I; (I = seq.take()) >= 0;) {
            const uint32_t a0 = blocks[(size_t)I].a0, a1 = blocks[(size_t)I].a1, n = a1 - a0;
            const size_t rows_words = (size_t)n * S;
            memset(rec, 0, (size_t)n * (size_t)NK * sizeof(stats_t));
            for (uint32_t k = 0; k < C.ntiles && NK; k++) {
                for (int g = 0; g < G; g++)
                    _directions(C, g, a0, a1, k, above + g * rows_words, below + g * rows_words, seen);
                const uint32_t pk = k * C.tile, nt = C.tile_rows(k);
                const size_t live = (nt + 63) / 64;
                for (uint32_t a = a0; a < a1; a++) {
                    memset(have, 0, (size_t)G * S);
                    if (prune)
                        memset(have_e, 0, (size_t)G * S);
                    auto gaps = [&](int g, size_t w) -> const float * {
                        float *e = E + (size_t)g * C.tile + 64 * w;
                        if (!have_e[(size_t)g * S + w]) {
                            _mean_gaps(C, g, a, pk + 64 * (uint32_t)w, e);
                            H[(size_t)g * S + w] = _mask_above(e, half);
                            have_e[(size_t)g * S + w] = 1;
                        }
                        return e;
                    };
                    auto means = [&](int g, size_t w) -> const float * {
                        float *d = D + (size_t)g * C.tile + 64 * w;
                        if (!have[(size_t)g * S + w]) {
                            const uint32_t cnt = nt - 64 * (uint32_t)w < 64 ? nt - 64 * (uint32_t)w : 64;
                            _mean_differences(C, g, a, pk + 64 * (uint32_t)w, cnt, false, d);
                            have[(size_t)g * S + w] = 1;
                        }
                        return d;
                    };
                    const size_t off = (size_t)(a - a0) * S;
                    stats_t *cursor = rec + (size_t)(a - a0) * NK;
                    for (int g1 = 0; g1 < G - 1; g1++) {
                        const uint64_t *A1 = above + g1 * rows_words + off, *B1 = below + g1 * rows_words + off;
                        bool any = false;
                        for (size_t w = 0; w < live && !any; w++)
                            any = (A1[w] | B1[w]) != 0;
                        if (!any) {
                            cursor += G - g1 - 1;
                            continue;
                        }
                        for (int g2 = g1 + 1; g2 < G; g2++, cursor++) {
                            const uint64_t *A2 = above + g2 * rows_words + off, *B2 = below + g2 * rows_words + off;
                            // The record in registers while its partners pass.
                            stats_t r = *cursor;
                            for (size_t w = 0; w < live; w++) {
                                uint64_t v = (B1[w] & A2[w]) | (A1[w] & B2[w]);
                                if (!v)
                                    continue;
                                if (prune) {
                                    // Either gap must exceed half the bound.
                                    const float *e1 = gaps(g1, w), *e2 = gaps(g2, w);
                                    v &= H[(size_t)g1 * S + w] | H[(size_t)g2 * S + w];
                                    uint64_t keep = 0;
                                    for (uint64_t x = v; x; x &= x - 1) {
                                        const int l = std::countr_zero(x);
                                        keep |= (uint64_t)(e1[l] + e2[l] > bound) << l;
                                    }
                                    if (!(v = keep))
                                        continue;
                                }
                                const float *d1 = nullptr, *d2 = nullptr;
                                const float *e1 = prune ? gaps(g1, w) : nullptr, *e2 = prune ? gaps(g2, w) : nullptr;
                                for (; v; v &= v - 1) {
                                    const int l = std::countr_zero(v);
                                    if (prune && sure) {
                                        // Passes, and cannot beat the strongest so far.
                                        const float U = e1[l] + e2[l];
                                        if (U >= sure_bound && U * (1.0f + 0x1p-8f) + 0x1p-20f <= r.absval) {
                                            r.count++;
                                            continue;
                                        }
                                    }
                                    if (!d1) {
                                        d1 = means(g1, w);
                                        d2 = means(g2, w);
                                    }
                                    const float D1 = d1[l], D2 = d2[l];
                                    if (!_dd_threshold_test(t.rules, D1, D2))
                                        continue;
                                    const float DD = D2 - D1;
                                    const float ABS_DD = std::fabs(DD);
                                    r.count++;
                                    if (ABS_DD > r.absval) {
                                        r.absval = ABS_DD;
                                        r.is_neg = DD < 0;
                                        r.which = (int)(pk + 64 * (uint32_t)w + (uint32_t)l) + 1;
                                    }
                                }
                            }
                            *cursor = r;
                        }
                    }
                }
            }
            participation_t *out = cells + (size_t)(I % window) * slot_cells;
            for (size_t i = 0; i < (size_t)n * (size_t)NK; i++)
                out[i] = participation_t{rec[i].count, rec[i].is_neg ? -rec[i].absval : rec[i].absval,
                                         (int64_t)rec[i].which - 1};
            if (sink.render)
                sink.render(batch(I), I % window);
            seq.finish(I, write);
            ctl.add((int64_t)n * (m->rows - 1));
        }
    });
}

} // namespace rp::engine
