// "dd" across many small groups, pair by pair (dd_wide.h).
#include "engine/dd_wide.h"
#include "engine/dd_wide_ops.h"
#include "core/primitives.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace rp::engine {

bool _dd_wide(const rank_matrix_t *m, const tuning_t &tuning)
{
    const uint64_t G = m->groups;
    if (G < 2 || !tuning.dd_wide_groups || G < tuning.dd_wide_groups)
        return false;
    return tuning.dd_wide_groups <= 2 || G * G >= 128 * (uint64_t)m->columns;
}

namespace {

// A run's sets and magnitudes (280 bytes per group and word of pairs)
// within 2 MB, runs of 64 to 4,096 pairs: a block of first groups streams
// them once, and a longer run adds to the group-pair totals fewer times;
// 15 threads' scratch stays within the plan's 48 MB.
constexpr size_t HOT = (size_t)2 << 20;
constexpr size_t GROUP_WORD = 3 * sizeof(uint64_t) + 64 * sizeof(float);

} // namespace

uint32_t _wide_pairs(int G, uint32_t most)
{
    size_t words = std::clamp<size_t>(HOT / ((size_t)(G ? G : 1) * GROUP_WORD), 1, 64);
    if (most)
        words = std::clamp<size_t>(most / 64, 1, words);
    return (uint32_t)(64 * words);
}

size_t _wide_bytes(int G, uint32_t pairs)
{
    return (size_t)G * (pairs / 64) * GROUP_WORD + 5 * (size_t)pairs * sizeof(uint32_t) + pairs +
           WIDE_SPAN * sizeof(uint32_t) + WIDE_BLOCK;
}

wide_scratch_t _wide_scratch(int G, uint32_t pairs)
{
    const char *what = "the pair sets of \"dd\"";
    wide_scratch_t s;
    s.pairs = pairs;
    s.sets = buffer_t<uint64_t>((size_t)3 * G * (pairs / 64), what);
    s.magnitude = buffer_t<float>((size_t)G * pairs, what, true);   // every lane a sum reads is set
    s.count = buffer_t<uint32_t>(pairs, what);
    s.ra = buffer_t<uint32_t>(pairs, what);
    s.rb = buffer_t<uint32_t>(pairs, what);
    s.na = buffer_t<uint32_t>(pairs, what);
    s.nb = buffer_t<uint32_t>(pairs, what);
    s.bytes = buffer_t<uint8_t>(pairs, what, true);
    s.totals = buffer_t<uint32_t>(WIDE_SPAN, what);
    s.live = buffer_t<uint8_t>(WIDE_BLOCK, what);
    return s;
}

namespace {

// The sets of the run's n pairs: group g's above at U + g W, below at
// D + g W, for the strong test |D| > RD_THRESHOLD at S + g W; its |D| at
// magnitude + g pairs (0 without a direction); na, nb the groups above and
// below per pair.
void build_sets(const rank_matrix_t *m, const kernel_rules_t &t, wide_scratch_t &s, uint32_t n, size_t W)
{
    const int G = (int)m->groups;
    uint64_t *U = s.sets, *D = U + (size_t)G * W, *S = D + (size_t)G * W;
    memset(U, 0, 3 * (size_t)G * W * sizeof(uint64_t));
    for (uint32_t i = 0; i < n; i++) {
        const float *pa = _row_ptr(m, (int)s.ra[i]), *pb = _row_ptr(m, (int)s.rb[i]);
        const uint64_t bit = (uint64_t)1 << (i % 64);
        const size_t w = i / 64;
        uint32_t up = 0, down = 0;
        size_t c = 0;
        for (int g = 0; g < G; g++) {
            const int N = (int)m->group_size[g];
            float d = 0.0f;
            const int dir = _mean_difference(pa + c, pb + c, N, &d);
            c += (size_t)N;
            s.magnitude[(size_t)g * s.pairs + i] = std::fabs(d);
            if (!dir)
                continue;
            // -1: the partner above the row in every column.
            (dir < 0 ? U : D)[(size_t)g * W + w] |= bit;
            up += dir < 0;
            down += dir > 0;
            if (t.rules.strong && std::fabs(d) > t.rd)
                S[(size_t)g * W + w] |= bit;
        }
        s.na[i] = up;
        s.nb[i] = down;
    }
}

} // namespace

template <class T>
void _count_block_wide(const rank_matrix_t *m, const kernel_rules_t &t, const dir_ops_t &ops, uint32_t a0,
                       uint32_t a1, T *cnt, wide_scratch_t &s, int64_t *colm_local, int64_t *col_margin)
{
    const int G = (int)m->groups;
    const uint32_t R = m->rows;
    auto add_colm = [&](int64_t kk, int64_t v) {
        if (!v)
            return;
        if (colm_local)
            colm_local[kk] += v;
        else
            __atomic_fetch_add(&col_margin[kk], v, __ATOMIC_RELAXED);
    };
    const wide_ops_t &wide = _wide_ops(ops.target);
    uint32_t a = a0, b = a0 + 1;
    for (;;) {
        uint32_t n = 0;
        while (n < s.pairs && a < a1) {
            if (b >= R) {
                a++;
                b = a + 1;
                continue;
            }
            s.ra[n] = a;
            s.rb[n] = b++;
            n++;
        }
        if (!n)
            return;
        const size_t W = (n + 63) / 64;
        build_sets(m, t, s, n, W);
        const uint64_t *U = s.sets, *D = U + (size_t)G * W;
        if (t.all_pass) {
            // Every reversal counts: a pair's count is a product, a group
            // pair's the reversals' bits.
            int64_t kk = 0;
            for (int g1 = 0; g1 < G - 1; g1++)
                for (int g2 = g1 + 1; g2 < G; g2++, kk++)
                    add_colm(kk, ops.count_reversals(U + (size_t)g1 * W, D + (size_t)g1 * W, U + (size_t)g2 * W,
                                                     D + (size_t)g2 * W, 0, W, ~(uint64_t)0));
            for (uint32_t i = 0; i < n; i++)
                cnt[(size_t)(s.ra[i] - a0) * R + s.rb[i]] = (T)(s.na[i] * s.nb[i]);
            continue;
        }
        memset(s.count, 0, n * sizeof(uint32_t));
        wide_run_t r;
        r.up = U;
        r.down = D;
        r.strong_ok = t.rules.strong ? D + (size_t)G * W : nullptr;
        r.magnitude = s.magnitude;
        r.W = W;
        r.stride = s.pairs;
        r.G = G;
        r.dd = t.dd;
        r.bytes = s.bytes;
        r.count = s.count;
        // Blocks of first groups against spans of later groups, so that a
        // span's sets and magnitudes are read from the L1 cache by each
        // first group of the block.
        for (int b0 = 0; b0 < G - 1; b0 += WIDE_BLOCK) {
            const int b1 = std::min(G - 1, b0 + WIDE_BLOCK);
            for (int g1 = b0; g1 < b1; g1++) {
                uint64_t any = 0;
                for (size_t w = 0; w < W; w++)
                    any |= U[(size_t)g1 * W + w] | D[(size_t)g1 * W + w];
                s.live[g1 - b0] = any != 0;
            }
            for (int lo = b0 + 1, hi; lo < G; lo = hi) {
                hi = std::min(G, lo + WIDE_SPAN);
                for (int g1 = b0; g1 < b1 && g1 + 1 < hi; g1++) {
                    if (!s.live[g1 - b0])
                        continue;
                    const int from = std::max(lo, g1 + 1);
                    if (r.pending + (uint32_t)(hi - from) > 255)
                        _wide_flush(r);
                    wide.group_span(r, g1, from, hi, s.totals);
                    r.pending += (uint32_t)(hi - from);
                    // Group pair (g1, g2) is number g1 (2 G - g1 - 1) / 2 + g2 - g1 - 1.
                    const int64_t k0 = (int64_t)g1 * (2 * (int64_t)G - g1 - 1) / 2 - g1 - 1;
                    if (colm_local) {
                        // A thread's own counters: a plain add of the span.
                        int64_t *c = colm_local + k0 + from;
                        for (int j = 0; j < hi - from; j++)
                            c[j] += s.totals[j];
                    } else {
                        for (int g2 = from; g2 < hi; g2++)
                            add_colm(k0 + g2, s.totals[g2 - from]);
                    }
                }
            }
        }
        _wide_flush(r);
        for (uint32_t i = 0; i < n; i++)
            cnt[(size_t)(s.ra[i] - a0) * R + s.rb[i]] = (T)s.count[i];
    }
}

template void _count_block_wide<uint8_t>(const rank_matrix_t *, const kernel_rules_t &, const dir_ops_t &, uint32_t,
                                         uint32_t, uint8_t *, wide_scratch_t &, int64_t *, int64_t *);
template void _count_block_wide<uint16_t>(const rank_matrix_t *, const kernel_rules_t &, const dir_ops_t &, uint32_t,
                                          uint32_t, uint16_t *, wide_scratch_t &, int64_t *, int64_t *);
template void _count_block_wide<uint32_t>(const rank_matrix_t *, const kernel_rules_t &, const dir_ops_t &, uint32_t,
                                          uint32_t, uint32_t *, wide_scratch_t &, int64_t *, int64_t *);

} // namespace rp::engine
