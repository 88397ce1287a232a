// Every counted reversal handed to a caller, on every core.
//
// Items are blocks of rows inside one tile, as in "dd": each meets every
// later partner tile, the direction bitsets of all groups give the
// reversing group pairs by word operations, and only those candidates get
// their mean differences (once per row, group and run of 64 partners, in
// the literal order) and the threshold test.  An item's reversals are
// sorted into row-pair order and handed on in item order through the
// bounded ring of sequence.h.
#include "engine/engine.h"
#include <exception>
#include "engine/alloc.h"
#include "engine/control.h"
#include "engine/prepared.h"
#include "engine/directions.h"
#include "engine/sequence.h"
#include "core/primitives.h"
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <omp.h>
#include <vector>

namespace rp::engine {

namespace {

struct rev_scratch_t {
    uint64_t *above, *below, *seen;
    float *D;
    uint8_t *have;
};

// The reversals of rows a0 <= a < a1 (one tile) with every later row,
// appended to `out` in row-pair order.
void block_reversals(const columns_t &C, const rules_t &rules, const bool *keep, const uint32_t *pg1,
                     const uint32_t *pg2, uint32_t a0, uint32_t a1, const rev_scratch_t &s, std::vector<reversal_t> &out)
{
    const int G = C.ngroups;
    const size_t S = C.stride;
    const size_t rows_words = (size_t)(a1 - a0) * S;
    const uint32_t j = a0 / C.tile;
    const size_t first = out.size();
    for (uint32_t k = j; k < C.ntiles; k++) {
        for (int g = 0; g < G; g++)
            _directions(C, g, a0, a1, k, s.above + g * rows_words, s.below + g * rows_words, s.seen);
        const uint32_t pk = k * C.tile, nt = C.tile_rows(k);
        const size_t live = (nt + 63) / 64;
        for (uint32_t a = a0; a < a1; a++) {
            const size_t off = (size_t)(a - a0) * S;
            const uint32_t from = k == j ? a + 1 - pk : 0;
            if (from >= nt)
                continue;
            const size_t w0 = from / 64;
            auto masked = [&](uint64_t v, size_t w) { return w == w0 ? v & (~(uint64_t)0 << (from % 64)) : v; };
            memset(s.have, 0, (size_t)G * S);
            auto means = [&](int g, size_t w) -> const float * {
                float *d = s.D + (size_t)g * C.tile + 64 * w;
                if (!s.have[(size_t)g * S + w]) {
                    const uint32_t cn = nt - 64 * (uint32_t)w < 64 ? nt - 64 * (uint32_t)w : 64;
                    _mean_differences(C, g, a, pk + 64 * (uint32_t)w, cn, true, d);
                    s.have[(size_t)g * S + w] = 1;
                }
                return d;
            };
            uint32_t kk = 0;
            for (int g1 = 0; g1 < G - 1; g1++) {
                const uint64_t *A1 = s.above + g1 * rows_words + off, *B1 = s.below + g1 * rows_words + off;
                for (int g2 = g1 + 1; g2 < G; g2++, kk++) {
                    if (keep && !keep[kk])
                        continue;
                    const uint64_t *A2 = s.above + g2 * rows_words + off, *B2 = s.below + g2 * rows_words + off;
                    for (size_t w = w0; w < live; w++) {
                        uint64_t v = masked((B1[w] & A2[w]) | (A1[w] & B2[w]), w);
                        if (!v)
                            continue;
                        const float *d1 = means(g1, w), *d2 = means(g2, w);
                        for (; v; v &= v - 1) {
                            const int l = std::countr_zero(v);
                            if (_dd_threshold_test(rules, d1[l], d2[l]))
                                out.push_back(reversal_t{a, pk + 64 * (uint32_t)w + (uint32_t)l, pg1[kk], pg2[kk], kk,
                                                         d1[l], d2[l], d2[l] - d1[l]});
                        }
                    }
                }
            }
        }
    }
    // Tile by tile, then group pair by group pair: into row-pair order.
    std::sort(out.begin() + (ptrdiff_t)first, out.end(), [](const reversal_t &x, const reversal_t &y) {
        if (x.ra != y.ra)
            return x.ra < y.ra;
        return x.rb != y.rb ? x.rb < y.rb : x.k < y.k;
    });
}

} // namespace

void _each_reversal(const rank_matrix_t *m, const options_t &opt, control_t &ctl, const bool *group_pairs,
                    const std::function<bool(const reversal_t *, size_t)> &sink)
{
    const int G = (int)m->groups;
    const int64_t NP = _nchoose2(G);
    if (m->rows < 2 || NP == 0)
        return;
    std::vector<uint32_t> pg1((size_t)NP), pg2((size_t)NP);
    for (int g1 = 0, k = 0; g1 < G; g1++)
        for (int g2 = g1 + 1; g2 < G; g2++, k++) {
            pg1[(size_t)k] = (uint32_t)g1;
            pg2[(size_t)k] = (uint32_t)g2;
        }
    columns_t C;
    const columns_owner_t own(&C);
    _prepare_columns(m, _tile_rows(opt.tuning), &C, opt.simd);
    const size_t S = C.stride;
    // Rows per block: the bitsets of all groups within 8 MB, at most 64.
    const uint32_t nA = (uint32_t)std::clamp<size_t>(((size_t)8 << 20) / ((size_t)G * S * 16), 1, 64);
    struct block_t {
        uint32_t a0, a1;
    };
    std::vector<block_t> blocks;
    for (uint32_t j = 0; j < C.ntiles; j++)
        for (uint32_t a0 = j * C.tile, end = a0 + C.tile_rows(j); a0 < end; a0 += nA)
            blocks.push_back(block_t{a0, std::min(end, a0 + nA)});

    const int threads = omp_get_max_threads();
    const int64_t window = 2 * (int64_t)threads;
    std::vector<std::vector<reversal_t>> slots((size_t)window);
    sequence_t seq((int64_t)blocks.size(), window, &ctl.stop);
    auto hand_on = [&](int64_t o) {
        std::vector<reversal_t> &v = slots[(size_t)(o % window)];
        if (!v.empty() && !sink(v.data(), v.size()))
            ctl.halt();
        v.clear();
    };
    const int64_t R = m->rows;
    ctl.start(_pairs_before((uint32_t)R, (uint32_t)R));
#pragma omp parallel
    _guarded(ctl, [&] {
        const char *bits = "the direction bitsets of the reversals", *means = "the mean differences of the reversals";
        const buffer_t<uint64_t> above((size_t)G * nA * S + 1, bits), below((size_t)G * nA * S + 1, bits), seen(S, bits);
        const buffer_t<float> D((size_t)G * C.tile, means);
        const buffer_t<uint8_t> have((size_t)G * S, means);
        const rev_scratch_t s{above, below, seen, D, have};
        for (int64_t i; (i = seq.take()) >= 0;) {
            const block_t &B = blocks[(size_t)i];
            block_reversals(C, opt.rules, group_pairs, pg1.data(), pg2.data(), B.a0, B.a1, s,
                            slots[(size_t)(i % window)]);
            seq.finish(i, hand_on);
            ctl.add(_pairs_before((uint32_t)R, B.a1) - _pairs_before((uint32_t)R, B.a0));
        }
    });
}

void each_reversal(const rank_matrix_t *m, const options_t &opt, const bool *group_pairs, const reversal_sink_t &sink)
{
    control_t ctl;
    _guarded(ctl, [&] {
        _each_reversal(m, opt, ctl, group_pairs, [&](const reversal_t *r, size_t n) {
            sink(r, n);
            return true;
        });
    });
    // The caller (the kit) reports a failure its own way: an allocation
    // that failed on any thread comes back as std::bad_alloc here.
    if (ctl.error)
        std::rethrow_exception(ctl.error);
}

} // namespace rp::engine
