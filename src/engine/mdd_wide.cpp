// "mdd" across many small groups, partner by partner (mdd_wide.h).
#include "engine/mdd_wide.h"
#include "engine/dd_wide.h"
#include "core/primitives.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace rp::engine {

bool _mdd_wide(const rank_matrix_t *m, const tuning_t &tuning)
{
    return _dd_wide(m, tuning) && (tuning.dd_wide_groups <= 2 || m->rows <= WIDE_MDD_ROWS);
}

namespace {

// A run's sets and means within the L2 cache of a core: 280 bytes per
// group and word of partners.
constexpr size_t HOT = (size_t)1 << 20;   // as "dd"'s
constexpr size_t GROUP_WORD = 3 * sizeof(uint64_t) + 64 * sizeof(float);

} // namespace

uint32_t _mdd_wide_lanes(int G, uint32_t R, uint32_t most)
{
    size_t words = std::clamp<size_t>(HOT / ((size_t)(G ? G : 1) * GROUP_WORD), 1, 64);
    if (most)
        words = std::clamp<size_t>(most / 64, 1, words);
    const size_t need = std::max<size_t>(1, ((size_t)(R ? R - 1 : 0) + 63) / 64);
    return (uint32_t)(64 * std::min(words, need));
}

size_t _mdd_wide_bytes(int G, uint32_t lanes)
{
    return (size_t)G * (lanes / 64) * GROUP_WORD + (size_t)lanes * sizeof(uint32_t) + WIDE_BLOCK;
}

mdd_wide_scratch_t _mdd_wide_scratch(int G, uint32_t lanes)
{
    const char *what = "the partner sets of \"mdd\"";
    mdd_wide_scratch_t s;
    s.lanes = lanes;
    s.sets = buffer_t<uint64_t>((size_t)3 * G * (lanes / 64), what);
    s.mean = buffer_t<float>((size_t)G * lanes, what, true);   // every lane a sum reads is set
    s.partner = buffer_t<uint32_t>(lanes, what);
    s.live = buffer_t<uint8_t>(WIDE_BLOCK, what);
    return s;
}

namespace {

// The sets of fixed row a against the run's n partners: group g's above at
// U + g W, below at D + g W, |D| > RD_THRESHOLD at S + g W (strong test);
// its differences at mean + g lanes, the partner first as the literal loop
// has it.
void build_sets(const rank_matrix_t *m, const kernel_rules_t &t, uint32_t a, mdd_wide_scratch_t &s, uint32_t n,
                size_t W)
{
    const int G = (int)m->groups;
    uint64_t *U = s.sets, *D = U + (size_t)G * W, *S = D + (size_t)G * W;
    memset(U, 0, 3 * (size_t)G * W * sizeof(uint64_t));
    const float *fixed = _row_ptr(m, (int)a);
    for (uint32_t i = 0; i < n; i++) {
        const float *partner = _row_ptr(m, (int)s.partner[i]);
        const uint64_t bit = (uint64_t)1 << (i % 64);
        const size_t w = i / 64;
        size_t c = 0;
        for (int g = 0; g < G; g++) {
            const int N = (int)m->group_size[g];
            float d = 0.0f;
            const int dir = _mean_difference(partner + c, fixed + c, N, &d);
            c += (size_t)N;
            s.mean[(size_t)g * s.lanes + i] = d;
            if (!dir)
                continue;
            (dir < 0 ? U : D)[(size_t)g * W + w] |= bit;
            if (t.rules.strong && std::fabs(d) > t.rd)
                S[(size_t)g * W + w] |= bit;
        }
    }
    // Lanes past the run's partners are summed too, never counted.
    for (int g = 0; g < G; g++)
        for (uint32_t i = n; i < 64 * W; i++)
            s.mean[(size_t)g * s.lanes + i] = 0.0f;
}

} // namespace

void _records_wide(const rank_matrix_t *m, const kernel_rules_t &t, const dir_ops_t &ops, uint32_t a0, uint32_t a1,
                   participation_t *out, mdd_wide_scratch_t &s)
{
    const int G = (int)m->groups;
    const uint32_t R = m->rows;
    const int64_t NK = _nchoose2(G);
    const wide_ops_t &wide = _wide_ops(ops.target);
    for (uint32_t a = a0; a < a1; a++) {
        participation_t *rec = out + (size_t)(a - a0) * (size_t)NK;
        for (int64_t k = 0; k < NK; k++)
            rec[k] = participation_t{0, 0.0f, -1};
        // The partners in ascending order, a run at a time.
        for (uint32_t p0 = 0; p0 + 1 < R;) {
            uint32_t n = 0;
            for (; n < s.lanes && p0 + n + 1 < R; n++)
                s.partner[n] = p0 + n < a ? p0 + n : p0 + n + 1;
            p0 += n;
            const size_t W = (n + 63) / 64;
            build_sets(m, t, a, s, n, W);
            wide_run_t r;
            r.up = s.sets;
            r.down = r.up + (size_t)G * W;
            r.strong_ok = t.rules.strong ? r.down + (size_t)G * W : nullptr;
            r.mean = s.mean;
            r.W = W;
            r.stride = s.lanes;
            r.G = G;
            r.dd = t.dd;
            // Blocks of first groups against spans of later groups, as "dd".
            for (int b0 = 0; b0 < G - 1; b0 += WIDE_BLOCK) {
                const int b1 = std::min(G - 1, b0 + WIDE_BLOCK);
                for (int g1 = b0; g1 < b1; g1++) {
                    uint64_t any = 0;
                    for (size_t w = 0; w < W; w++)
                        any |= r.up[(size_t)g1 * W + w] | r.down[(size_t)g1 * W + w];
                    s.live[g1 - b0] = any != 0;
                }
                for (int lo = b0 + 1, hi; lo < G; lo = hi) {
                    hi = std::min(G, lo + WIDE_SPAN);
                    for (int g1 = b0; g1 < b1 && g1 + 1 < hi; g1++) {
                        if (!s.live[g1 - b0])
                            continue;
                        const int from = std::max(lo, g1 + 1);
                        const int64_t k0 = (int64_t)g1 * (2 * (int64_t)G - g1 - 1) / 2 - g1 - 1;
                        wide.record_span(r, g1, from, hi, s.partner, rec + k0 + from);
                    }
                }
            }
        }
    }
}

} // namespace rp::engine
