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
    return _dd_wide(m, tuning);
}

namespace {

// A run's magnitudes and directions within the L2 cache of a core: 8
// bytes per group and partner.
constexpr size_t HOT = (size_t)1 << 20;   // as "dd"'s
constexpr size_t GROUP_LANE = 2 * sizeof(float);

// Groups per partner with the padding the vectors of later groups read
// past the last.
size_t stride_of(int G) { return ((size_t)(G > 0 ? G : 0) + 15) / 16 * 16 + 256; }

// First groups a block: their partners with a direction in the L2 cache.
constexpr int MDD_BLOCK = 32;

} // namespace

uint32_t _mdd_wide_lanes(int G, uint32_t R, uint32_t most)
{
    size_t lanes = std::clamp<size_t>(HOT / (stride_of(G) * GROUP_LANE), 1, 4096);
    if (most)
        lanes = std::min<size_t>(lanes, most);
    return (uint32_t)std::clamp<size_t>(lanes, 1, R > 1 ? R - 1 : 1);
}

size_t _mdd_wide_bytes(int G, uint32_t lanes)
{
    return (size_t)lanes * (stride_of(G) * GROUP_LANE + MDD_BLOCK * sizeof(wide_live_t));
}

mdd_wide_scratch_t _mdd_wide_scratch(int G, uint32_t lanes)
{
    const char *what = "the partner sets of \"mdd\"";
    mdd_wide_scratch_t s;
    s.lanes = lanes;
    s.stride = stride_of(G);
    s.half = (size_t)lanes * s.stride;
    // The padding past G stays -inf: no direction.
    s.toward = buffer_t<float>(2 * s.half, what);
    std::fill(s.toward + 0, s.toward + 2 * s.half, -HUGE_VALF);
    s.live = buffer_t<wide_live_t>((size_t)MDD_BLOCK * lanes, what);
    return s;
}

namespace {

// Fixed row a against the run's n partners from row p0 on (a itself left
// out): each partner's |D| per group by the sign of D, the partner first as
// the literal loop has it.
void build_partners(const rank_matrix_t *m, const kernel_rules_t &t, const wide_ops_t &wide, uint32_t a, uint32_t p0,
                    uint32_t n, mdd_wide_scratch_t &s)
{
    const int G = (int)m->groups;
    const float *fixed = _row_ptr(m, (int)a);
    const float none = -HUGE_VALF;
    const bool strong = t.rules.strong;
    const float rd = t.rd;
    // Groups of one size: the literal test and sum without its branches
    // (a pair of random rows takes either way at random), its outcome
    // decided by the same comparisons.
    const int N0 = G ? (int)m->group_size[0] : 0;
    bool uniform = N0 >= 1;
    for (int g = 1; g < G && uniform; g++)
        uniform = (int)m->group_size[g] == N0;
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t p = p0 + i < a ? p0 + i : p0 + i + 1;
        const float *partner = _row_ptr(m, (int)p);
        float *up = s.toward + (size_t)i * s.stride, *down = up + s.half;
        if (uniform && N0 == 2) {
            wide.pair_groups(partner, fixed, G, strong, rd, up, down);
            continue;
        }
        if (uniform) {
            const float inv = (float)N0;
            for (int g = 0; g < G; g++) {
                const float *x = partner + (size_t)g * (size_t)N0, *y = fixed + (size_t)g * (size_t)N0;
                const float A = x[0], B = y[0];
                float d = B - A;
                bool below = A < B, above = !(A == B) && !(A < B);
                for (int j = 1; j < N0; j++) {
                    below &= !(x[j] >= y[j]);
                    above &= !(x[j] <= y[j]);
                    d = (y[j] - x[j]) + d;
                }
                const float mag = std::fabs(d / inv);
                const bool on = !strong || mag > rd;
                up[g] = below && on ? mag : none;
                down[g] = above && on ? mag : none;
            }
            continue;
        }
        size_t c = 0;
        for (int g = 0; g < G; g++) {
            const int N = (int)m->group_size[g];
            float d = 0.0f;
            const int dir = _mean_difference(partner + c, fixed + c, N, &d);
            c += (size_t)N;
            const float x = std::fabs(d);
            // D has the sign of -dir.
            const bool on = dir && (!strong || x > rd);
            up[g] = on && dir < 0 ? x : none;
            down[g] = on && dir > 0 ? x : none;
        }
    }
}

} // namespace

void _records_wide(const rank_matrix_t *m, const kernel_rules_t &t, const dir_ops_t &ops, uint32_t a0, uint32_t a1,
                   participation_t *out, mdd_wide_scratch_t &s)
{
    const int G = (int)m->groups;
    const uint32_t R = m->rows;
    const int64_t NK = _nchoose2(G);
    const wide_ops_t &wide = _wide_ops(ops.target);
    const wide_partners_t r{s.toward, t.dd};
    uint32_t live_n[MDD_BLOCK];
    for (uint32_t a = a0; a < a1; a++) {
        participation_t *rec = out + (size_t)(a - a0) * (size_t)NK;
        if (R < 2)
            for (int64_t k = 0; k < NK; k++)
                rec[k] = participation_t{0, 0.0f, -1};
        // The partners in ascending order, a run at a time; the first run
        // sets every record, the later ones continue them.
        for (uint32_t p0 = 0; p0 + 1 < R;) {
            const uint32_t n = std::min(s.lanes, R - 1 - p0);
            build_partners(m, t, wide, a, p0, n, s);
            const bool first = p0 == 0;
            // Blocks of first groups against the later groups a vector
            // set at a time: its lanes of every partner stay in the L1
            // cache for the block's first groups, the run is read once per
            // block.
            for (int b0 = 0; b0 < G - 1; b0 += MDD_BLOCK) {
                const int b1 = std::min(G - 1, b0 + MDD_BLOCK);
                for (int g1 = b0; g1 < b1; g1++)
                    live_n[g1 - b0] = 0;
                for (uint32_t i = 0; i < n; i++) {
                    const size_t at = (size_t)i * s.stride;
                    const int32_t row = (int32_t)(p0 + i < a ? p0 + i : p0 + i + 1) + 1;
                    const float *up = s.toward + at, *down = up + s.half;
                    // Written whether or not the partner has a direction
                    // (the next one's goes over it), without a branch: a
                    // pair of random rows has one at random.
                    for (int g1 = b0; g1 < b1; g1++) {
                        const float x = up[g1], y = down[g1];
                        const bool rising = x != -HUGE_VALF, falling = y != -HUGE_VALF;
                        // D1 > 0 reverses with D2 < 0, of the sign of D2 - D1.
                        uint32_t &k = live_n[g1 - b0];
                        s.live[(size_t)(g1 - b0) * s.lanes + k] =
                            wide_live_t{(uint32_t)(rising ? s.half + at : at), rising ? x : y, rising ? -row : row};
                        k += (uint32_t)(rising | falling);
                    }
                }
                for (int lo = b0 + 1, hi; lo < G; lo = hi) {
                    hi = std::min(G, lo + wide.record_lanes);
                    for (int g1 = b0; g1 < b1 && g1 + 1 < hi; g1++) {
                        if (!first && !live_n[g1 - b0])
                            continue;
                        const int from = std::max(lo, g1 + 1);
                        const int64_t k0 = (int64_t)g1 * (2 * (int64_t)G - g1 - 1) / 2 - g1 - 1;
                        wide.record_span(r, s.live + (size_t)(g1 - b0) * s.lanes, live_n[g1 - b0], from, hi, first,
                                         rec + k0 + from);
                    }
                }
            }
            p0 += n;
        }
    }
}

} // namespace rp::engine
