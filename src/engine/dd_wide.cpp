// "dd" across many small groups, pair by pair (dd_wide.h).
#include "engine/dd_wide.h"
#include "engine/dd_wide_ops.h"
#include "core/primitives.h"
#include <algorithm>
#include <bit>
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

// A thread's sets and differences: 16 MB at most, runs of 64 to 4,096
// pairs; with the codes, runs whose sets and codes (152 bytes per group and
// word) stay within the L2 cache of a core (1 MB: fastest on 20 x 3,000
// and 200 x 300 groups of 2, against 512 KB and 2 MB).
constexpr size_t WIDE_BUDGET = (size_t)16 << 20, WIDE_HOT = (size_t)1 << 20;

size_t per_pair_bytes(int G)
{
    return (size_t)G * (3 * sizeof(uint64_t) / 64.0 + sizeof(float) + sizeof(int16_t)) + 6 * sizeof(uint32_t);
}

} // namespace

uint32_t _wide_pairs(int G, float dd, uint32_t most)
{
    size_t n = WIDE_BUDGET / per_pair_bytes(G) / 64 * 64;
    if (most)
        n = std::min<size_t>(n, most);
    if (_wide_codes_apply(dd))
        n = std::min(n, WIDE_HOT / ((size_t)(G ? G : 1) * (3 * sizeof(uint64_t) + 64 * sizeof(int16_t))) * 64);
    return (uint32_t)std::clamp<size_t>(n, 64, 4096);
}

size_t _wide_bytes(int G, uint32_t pairs)
{
    return (size_t)G * (3 * (pairs / 64) * sizeof(uint64_t) + pairs * (sizeof(float) + sizeof(int16_t))) +
           5 * (size_t)pairs * 4 + 8 * (pairs / 64) * sizeof(uint64_t) +
           WIDE_SPAN * sizeof(uint32_t) + pairs + (size_t)WIDE_SPAN * (pairs / 64) * sizeof(wide_check_t);
}

wide_scratch_t _wide_scratch(int G, uint32_t pairs)
{
    const char *what = "the pair sets of \"dd\"";
    wide_scratch_t s;
    s.pairs = pairs;
    s.sets = buffer_t<uint64_t>((size_t)3 * G * (pairs / 64), what);
    s.mean = buffer_t<float>((size_t)G * pairs, what, true);   // every lane a test reads is set
    s.code = buffer_t<int16_t>((size_t)G * pairs, what, true);
    s.count = buffer_t<uint32_t>(pairs, what);
    s.ra = buffer_t<uint32_t>(pairs, what);
    s.rb = buffer_t<uint32_t>(pairs, what);
    s.na = buffer_t<uint32_t>(pairs, what);
    s.nb = buffer_t<uint32_t>(pairs, what);
    s.planes = buffer_t<uint64_t>(8 * (size_t)(pairs / 64), what);
    s.totals = buffer_t<uint32_t>(WIDE_SPAN, what);
    s.live = buffer_t<uint8_t>(WIDE_BLOCK, what);
    s.bytes = buffer_t<uint8_t>(pairs, what);
    s.checks = buffer_t<wide_check_t>((size_t)WIDE_SPAN * (pairs / 64), what);
    return s;
}

namespace {

// How a run's sets are built: with the codes, the third set is the
// strong test's |D| > RD_THRESHOLD (empty for the weak test) and each
// magnitude gets its code; without, it is |D| > half (every pair unless
// `filter`).
struct set_rule_t {
    bool codes = false, strong = false, filter = false;
    float half = 0, rd = 0, scale = 0;
};

// The sets of the run's n pairs: group g's above at U + g W, below at
// D + g W, the third at L + g W; its differences at mean + g pairs (and
// codes at code + g pairs); na, nb the groups above and below per pair.
void build_sets(const rank_matrix_t *m, const set_rule_t &k, wide_scratch_t &s, uint32_t n, size_t W)
{
    const int G = (int)m->groups;
    uint64_t *U = s.sets, *D = U + (size_t)G * W, *L = D + (size_t)G * W;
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
            s.mean[(size_t)g * s.pairs + i] = d;     // 0 without a direction: the test's lanes read it
            if (!dir)
                continue;
            // -1: the partner above the row in every column.
            (dir < 0 ? U : D)[(size_t)g * W + w] |= bit;
            up += dir < 0;
            down += dir > 0;
            const float x = std::fabs(d);
            if (k.codes) {
                s.code[(size_t)g * s.pairs + i] = _wide_code(x, k.scale);
                if (k.strong && x > k.rd)
                    L[(size_t)g * W + w] |= bit;
            } else if (!k.filter || x > k.half) {
                L[(size_t)g * W + w] |= bit;
            }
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
    // Two differences of at most dd / 2 (exact in float for a normal dd)
    // sum to at most dd, which fails the test: only pairs where either is
    // larger are tried.
    set_rule_t k;
    k.filter = !t.all_pass && t.dd >= 0x1p-100f;
    k.half = t.dd * 0.5f;
    // With a threshold of ordinary size the codes decide most lanes.
    k.codes = !t.all_pass && _wide_codes_apply(t.dd);
    k.strong = t.rules.strong;
    k.rd = t.rd;
    k.scale = k.codes ? (float)WIDE_CODE_STEPS / t.dd : 0.0f;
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
        build_sets(m, k, s, n, W);
        const uint64_t *U = s.sets, *D = U + (size_t)G * W, *L = D + (size_t)G * W;
        if (!t.all_pass)
            memset(s.count, 0, n * sizeof(uint32_t));
        // The passing group pairs of a pair, as a count in 8 bit planes per
        // word (adding a word is a ripple of ANDs and XORs), added to the
        // counts every 255 group pairs and at the end of each first group.
        uint64_t *const P = s.planes;
        memset(P, 0, 8 * W * sizeof(uint64_t));
        int pending = 0;
        const auto flush = [&] {
            for (size_t w = 0; w < W; w++)
                for (int j = 0; j < 8; j++) {
                    for (uint64_t x = P[8 * w + (size_t)j]; x; x &= x - 1)
                        s.count[64 * w + (size_t)std::countr_zero(x)] += 1u << j;
                    P[8 * w + (size_t)j] = 0;
                }
            pending = 0;
        };
        if (k.codes) {
            wide_run_t r;
            r.up = U;
            r.down = D;
            r.strong_ok = k.strong ? L : nullptr;
            r.code = s.code;
            r.mean = s.mean;
            r.W = W;
            r.stride = s.pairs;
            r.G = G;
            r.rules = t.rules;
            r.bytes = s.bytes;
            r.count = s.count;
            r.checks = s.checks;
            memset(s.bytes, 0, 64 * W);
            // Blocks of first groups against spans of later groups, so that
            // a span's sets and codes are read from the L1 cache by each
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
                        const int from = std::max(lo, g1 + 1);
                        if (!s.live[g1 - b0])
                            continue;
                        if (r.pending + (uint32_t)(hi - from) > 255)
                            _wide_flush(r);
                        wide.group_span(r, g1, from, hi, s.totals);
                        r.pending += (uint32_t)(hi - from);
                        // Group pair (g1, g2) is number g1 (2 G - g1 - 1) / 2 + g2 - g1 - 1.
                        const int64_t k0 = (int64_t)g1 * (2 * (int64_t)G - g1 - 1) / 2 - g1 - 1;
                        for (int g2 = from; g2 < hi; g2++)
                            add_colm(k0 + g2, s.totals[g2 - from]);
                    }
                }
            }
            _wide_flush(r);
        }
        int64_t kk = 0;
        for (int g1 = 0; g1 < G - 1 && !k.codes; g1++) {
            const uint64_t *U1 = U + (size_t)g1 * W, *D1 = D + (size_t)g1 * W, *L1 = L + (size_t)g1 * W;
            uint64_t any = 0;
            for (size_t w = 0; w < W; w++)
                any |= U1[w] | D1[w];
            if (!any) {
                kk += G - g1 - 1;
                continue;
            }
            const float *m1 = s.mean + (size_t)g1 * s.pairs;
            for (int g2 = g1 + 1; g2 < G; g2++, kk++) {
                const uint64_t *U2 = U + (size_t)g2 * W, *D2 = D + (size_t)g2 * W, *L2 = L + (size_t)g2 * W;
                if (t.all_pass) {
                    add_colm(kk, ops.count_reversals(U1, D1, U2, D2, 0, W, ~(uint64_t)0));
                    continue;
                }
                const float *m2 = s.mean + (size_t)g2 * s.pairs;
                int64_t c = 0;
                for (size_t w = 0; w < W; w++) {
                    uint64_t v = ((U1[w] & D2[w]) | (D1[w] & U2[w])) & (L1[w] | L2[w]);
                    if (!v)
                        continue;
                    v &= ops.dd_passes(m1 + 64 * w, m2 + 64 * w, t.rules.dd_threshold, t.rules.rd_threshold,
                                       t.rules.strong);
                    c += _popcount(v);
                    uint64_t *const pw = P + 8 * w;
                    for (int j = 0; v && j < 8; j++) {
                        const uint64_t carry = pw[j] & v;
                        pw[j] ^= v;
                        v = carry;
                    }
                }
                add_colm(kk, c);
                if (++pending == 255)
                    flush();
            }
            if (pending)
                flush();
        }
        for (uint32_t i = 0; i < n; i++)
            cnt[(size_t)(s.ra[i] - a0) * R + s.rb[i]] = (T)(t.all_pass ? s.na[i] * s.nb[i] : s.count[i]);
    }
}

template void _count_block_wide<uint8_t>(const rank_matrix_t *, const kernel_rules_t &, const dir_ops_t &, uint32_t,
                                         uint32_t, uint8_t *, wide_scratch_t &, int64_t *, int64_t *);
template void _count_block_wide<uint16_t>(const rank_matrix_t *, const kernel_rules_t &, const dir_ops_t &, uint32_t,
                                          uint32_t, uint16_t *, wide_scratch_t &, int64_t *, int64_t *);
template void _count_block_wide<uint32_t>(const rank_matrix_t *, const kernel_rules_t &, const dir_ops_t &, uint32_t,
                                          uint32_t, uint32_t *, wide_scratch_t &, int64_t *, int64_t *);

} // namespace rp::engine
