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

// Later groups a span: 4 vectors of AVX-512.
constexpr int SPAN = 64;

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
    return (size_t)lanes * (stride_of(G) * GROUP_LANE + WIDE_BLOCK * sizeof(wide_live_t));
}

mdd_wide_scratch_t _mdd_wide_scratch(int G, uint32_t lanes)
{
    const char *what = "the partner sets of \"mdd\"";
    mdd_wide_scratch_t s;
    s.lanes = lanes;
    s.stride = stride_of(G);
    // The padding past G stays 0: no direction.
    s.magnitude = buffer_t<float>((size_t)lanes * s.stride, what, true);
    s.sign = buffer_t<float>((size_t)lanes * s.stride, what, true);
    s.live = buffer_t<wide_live_t>((size_t)WIDE_BLOCK * lanes, what);
    return s;
}

namespace {

// Fixed row a against the run's n partners from row p0 on (a itself left
// out): each partner's |D| and direction per group, the partner first as
// the literal loop has it.
void build_partners(const rank_matrix_t *m, const kernel_rules_t &t, uint32_t a, uint32_t p0, uint32_t n,
                    mdd_wide_scratch_t &s)
{
    const int G = (int)m->groups;
    const float *fixed = _row_ptr(m, (int)a);
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t p = p0 + i < a ? p0 + i : p0 + i + 1;
        const float *partner = _row_ptr(m, (int)p);
        float *mag = s.magnitude + (size_t)i * s.stride, *sign = s.sign + (size_t)i * s.stride;
        size_t c = 0;
        for (int g = 0; g < G; g++) {
            const int N = (int)m->group_size[g];
            float d = 0.0f;
            const int dir = _mean_difference(partner + c, fixed + c, N, &d);
            c += (size_t)N;
            mag[g] = std::fabs(d);
            sign[g] = dir && (!t.rules.strong || std::fabs(d) > t.rd) ? (float)-dir : 0.0f;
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
    const wide_partners_t r{s.magnitude, s.sign, s.stride, t.dd};
    uint32_t live_n[WIDE_BLOCK];
    for (uint32_t a = a0; a < a1; a++) {
        participation_t *rec = out + (size_t)(a - a0) * (size_t)NK;
        if (R < 2)
            for (int64_t k = 0; k < NK; k++)
                rec[k] = participation_t{0, 0.0f, -1};
        // The partners in ascending order, a run at a time; the first run
        // sets every record, the later ones continue them.
        for (uint32_t p0 = 0; p0 + 1 < R;) {
            const uint32_t n = std::min(s.lanes, R - 1 - p0);
            build_partners(m, t, a, p0, n, s);
            const bool first = p0 == 0;
            // Blocks of first groups against spans of later groups, as "dd".
            for (int b0 = 0; b0 < G - 1; b0 += WIDE_BLOCK) {
                const int b1 = std::min(G - 1, b0 + WIDE_BLOCK);
                for (int g1 = b0; g1 < b1; g1++) {
                    wide_live_t *L = s.live + (size_t)(g1 - b0) * s.lanes;
                    uint32_t k = 0;
                    for (uint32_t i = 0; i < n; i++) {
                        const size_t at = (size_t)i * s.stride;
                        if (s.sign[at + (size_t)g1] != 0.0f)
                            L[k++] = wide_live_t{(uint32_t)at, s.magnitude[at + (size_t)g1], s.sign[at + (size_t)g1],
                                                 (int32_t)(p0 + i < a ? p0 + i : p0 + i + 1)};
                    }
                    live_n[g1 - b0] = k;
                }
                for (int lo = b0 + 1, hi; lo < G; lo = hi) {
                    hi = std::min(G, lo + SPAN);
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
