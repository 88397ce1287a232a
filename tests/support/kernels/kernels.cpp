// The SIMD compare kernels, written once and compiled by Highway for every
// target of this architecture (foreach_target.h re-includes this file once
// per target, each pass in its own namespace); dispatch.cpp picks a table
// at run time.
//
// One comparison is a fixed row a, broadcast, against 16 partner rows b of a
// panel chunk, one lane each, held in W registers of NL lanes (W = 1 with
// 16 lanes per register, 2 with 8, 4 with 4).  Per group:
//  - direction: with diff_i = b_i - a_i (never -0: the values are positive),
//    -1 holds in a lane iff every diff_i > 0 and +1 iff every diff_i < 0,
//    that is iff min_i diff_i > 0, resp. max_i diff_i < 0;
//  - mean difference: d = diff_0, then d = diff_i + d, then d / (float)N,
//    per lane in that order, so each lane holds the bits of the scalar loop
//    (the build forbids contraction into fused multiply-adds).
// Every loop over the W registers is unrolled in full, so that the
// registers stay registers: one load per register and column, no array of
// vectors on the stack.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "support/kernels/kernels.cpp"
// Every attainable target, so that the portable fallback is compiled (and
// tested) on every architecture.  The scalable SVE targets are left out:
// their vectors cannot be kept in the arrays these kernels unroll.  The
// same targets as the engine's bitsets (engine/directions.cpp), so that a
// cap picks the same target in both.
#define HWY_COMPILE_ALL_ATTAINABLE
#define HWY_DISABLED_TARGETS (HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128)
#include "hwy/foreach_target.h"    // before highway.h
#include "hwy/highway.h"

#include <cstdint>
#include <cstring>
#include "core/primitives.h"
#include "engine/directions.h"
#include "support/kernels/kernels.h"

HWY_BEFORE_NAMESPACE();
namespace rp::kernels::HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

#define RP_INLINE HWY_INLINE HWY_FLATTEN
#define RP_LAMBDA HWY_ATTR __attribute__((always_inline))
#define RP_UNROLL _Pragma("GCC unroll 16")

using DF = hn::CappedTag<float, LANES>;
using DI = hn::RebindToSigned<DF>;
using VF = hn::Vec<DF>;
using VI = hn::Vec<DI>;
constexpr size_t NL = hn::MaxLanes(DF());
constexpr size_t W = LANES / NL;
static_assert(NL * W == (size_t)LANES, "16 lanes in whole registers");

// The lanes of mask m as bits, lane l to bit l.
template <class D, class M>
RP_INLINE uint32_t bits(D d, M m)
{
    uint8_t b[8] = {};
    hn::StoreMaskBits(d, m, b);
    return NL > 8 ? (uint32_t)b[0] | (uint32_t)b[1] << 8 : (uint32_t)b[0];
}

// Lanes of W registers where x > y.
RP_INLINE uint32_t bits_gt(const VF *x, VF y)
{
    const DF d;
    uint32_t m = 0;
    RP_UNROLL
    for (size_t w = 0; w < W; w++)
        m |= bits(d, hn::Gt(x[w], y)) << (w * NL);
    return m;
}

RP_INLINE void load(const float *p, VF *v)
{
    const DF d;
    RP_UNROLL
    for (size_t w = 0; w < W; w++)
        v[w] = hn::Load(d, p + w * NL);
}

RP_INLINE int popc(uint32_t m) { return __builtin_popcount(m); }

// Lanes lo <= l < hi.
RP_INLINE uint32_t lanes(uint32_t lo, uint32_t hi)
{
    return ((1u << hi) - 1) & ~((1u << lo) - 1);
}

// Lanes of chunk ch holding partners rb with r < rb < R.
RP_INLINE uint32_t partners(uint32_t ch, uint32_t r, uint32_t R)
{
    const uint32_t base = ch * LANES;
    if (base > r && base + LANES <= R)
        return 0xffffu;
    const uint32_t lo = r + 1 > base ? r + 1 - base : 0;
    const uint32_t hi = R - base < (uint32_t)LANES ? R - base : (uint32_t)LANES;
    return lo < hi ? lanes(lo, hi) : 0;
}

// Directions over one group of n columns: a = the fixed row's first value of
// the group, p = the chunk's first column of it.
// With `most` not null it also receives, per lane, the largest |b_i - a_i|
// (meaningful in lanes with a direction).
RP_INLINE void direction(const float *a, const float *p, int n, uint32_t &lt, uint32_t &gt,
                         float *most = nullptr)
{
    if (n <= 0) {
        lt = gt = 0;
        return;
    }
    const DF d;
    const VF zero = hn::Zero(d);
    VF mn[W], mx[W];
    {
        const VF a0 = hn::Set(d, a[0]);
        RP_UNROLL
        for (size_t w = 0; w < W; w++)
            mn[w] = mx[w] = hn::Sub(hn::Load(d, p + w * NL), a0);
    }
    auto column = [&](size_t i) RP_LAMBDA {
        const VF ai = hn::Set(d, a[i]);
        const float *pi = p + (size_t)LANES * i;
        RP_UNROLL
        for (size_t w = 0; w < W; w++) {
            const VF x = hn::Sub(hn::Load(d, pi + w * NL), ai);
            mn[w] = hn::Min(x, mn[w]);
            mx[w] = hn::Max(x, mx[w]);
        }
    };
    const size_t N = (size_t)n;
    size_t i = 1;
    // Four columns at a time, then stop once no lane can still be
    // consistent.
    for (; i + 4 <= N; i += 4) {
        column(i);
        column(i + 1);
        column(i + 2);
        column(i + 3);
        auto live = hn::Or(hn::Gt(mn[0], zero), hn::Lt(mx[0], zero));
        RP_UNROLL
        for (size_t w = 1; w < W; w++)
            live = hn::Or(live, hn::Or(hn::Gt(mn[w], zero), hn::Lt(mx[w], zero)));
        if (hn::AllFalse(d, live)) {
            lt = gt = 0;
            return;
        }
    }
    for (; i < N; i++)
        column(i);
    uint32_t l = 0, g = 0;
    RP_UNROLL
    for (size_t w = 0; w < W; w++) {
        l |= bits(d, hn::Gt(mn[w], zero)) << (w * NL);    // b > a everywhere: -1
        g |= bits(d, hn::Lt(mx[w], zero)) << (w * NL);    // b < a everywhere: +1
    }
    lt = l;
    gt = g;
    if (most) {
        RP_UNROLL
        for (size_t w = 0; w < W; w++)
            hn::Store(hn::Max(hn::Abs(mn[w]), hn::Abs(mx[w])), d, most + w * NL);
    }
}

// Mean differences over one group (n >= 1), every lane, into out[16].
RP_INLINE void mean_difference(const float *a, const float *p, int n, float *out)
{
    const DF d;
    VF s[W];
    {
        const VF a0 = hn::Set(d, a[0]);
        RP_UNROLL
        for (size_t w = 0; w < W; w++)
            s[w] = hn::Sub(hn::Load(d, p + w * NL), a0);
    }
    const size_t N = (size_t)n;
    for (size_t i = 1; i < N; i++) {
        const VF ai = hn::Set(d, a[i]);
        const float *pi = p + (size_t)LANES * i;
        RP_UNROLL
        for (size_t w = 0; w < W; w++)
            s[w] = hn::Add(hn::Sub(hn::Load(d, pi + w * NL), ai), s[w]);
    }
    const VF nf = hn::Set(d, (float)n);
    RP_UNROLL
    for (size_t w = 0; w < W; w++)
        hn::Store(hn::Div(s[w], nf), d, out + w * NL);
}

// Lanes where |D| > x, for 16 values D.
RP_INLINE uint32_t abs_gt(const float *D, float x)
{
    VF v[W];
    load(D, v);
    RP_UNROLL
    for (size_t w = 0; w < W; w++)
        v[w] = hn::Abs(v[w]);
    return bits_gt(v, hn::Set(DF(), x));
}

// Lanes where |D2 - D1| > x.
RP_INLINE uint32_t abs_diff_gt(const float *D1, const float *D2, float x)
{
    VF u[W], v[W];
    load(D1, u);
    load(D2, v);
    RP_UNROLL
    for (size_t w = 0; w < W; w++)
        v[w] = hn::Abs(hn::Sub(v[w], u[w]));
    return bits_gt(v, hn::Set(DF(), x));
}

// Lanes of `rev` that the threshold test accepts.  Both tests give the same
// answer with D1 and D2 both negated (the other row's view).
RP_INLINE uint32_t accepted(const kernel_rules_t *t, const float *D1, const float *D2, uint32_t rev)
{
    const uint32_t ok = rev & abs_diff_gt(D1, D2, t->dd);
    if (!t->rules.strong || !ok)
        return ok;
    return ok & abs_gt(D1, t->rd) & abs_gt(D2, t->rd);
}

// The group-pair walk of one comparison: directions of every group, then for
// every group pair that reverses in some lane, on_rev(k, rev, D1, D2) with
// the two groups' mean differences, 16 each (null pointers when !means).
//
// With t->prune, lanes whose |D2 - D1| cannot exceed t->dd are dropped
// first.  Bound, for a group of N <= 4096 columns whose differences x_i
// share a sign and are at most M in magnitude, u = 2^-24: each partial sum
// grows by at most M and a factor 1 + u, so |d| <= N M (1 + u)^(N-1) and
// |D| <= M (1 + u)^N <= M (1 + 2^-11); then |D2 - D1| <= (M1 + M2)
// (1 + 2^-10).  The lanes kept are those with fl(M1 + M2) > t->dd_bound =
// fl(dd (1 - 2^-8)): otherwise M1 + M2 <= dd (1 - 2^-8)(1 + u)^3, and
// (1 - 2^-8)(1 + u)^3 (1 + 2^-10) < 1.  No value is below 2^-90, so all of
// it stays normal and the rounding relative.
template <class F>
RP_INLINE void walk(const layout_t *L, const kernel_rules_t *t, scratch_t *S, const float *a, const float *pc,
                    uint32_t valid, bool means, F &&on_rev)
{
    const int G = L->ngroups;
    const int *const gsize = L->gsize;
    const size_t *const gcol = L->gcol;
    uint32_t *const LT = S->lt, *const GT = S->gt;
    float *const mv = S->mv;
    const bool prune = t->prune;
    uint32_t any_lt = 0, any_gt = 0;
    for (int g = 0; g < G; g++) {
        uint32_t lt, gt;
        direction(a + gcol[g], pc + LANES * gcol[g], gsize[g], lt, gt, prune ? mv + (size_t)LANES * g : nullptr);
        LT[g] = lt & valid;
        GT[g] = gt & valid;
        any_lt |= lt;
        any_gt |= gt;
    }
    const uint32_t cand = any_lt & any_gt & valid;
    if (!cand)
        return;
    if (++S->now == 0) {
        for (int g = 0; g < G; g++)
            S->stamp[g] = 0;
        S->now = 1;
    }
    const uint32_t now = S->now;
    auto mean = [&](int g) RP_LAMBDA {
        float *slot = S->dv + (size_t)LANES * g;
        if (S->stamp[g] != now) {
            mean_difference(a + gcol[g], pc + LANES * gcol[g], gsize[g], slot);
            S->stamp[g] = now;
        }
        return (const float *)slot;
    };
    const VF bound = hn::Set(DF(), t->dd_bound);
    int k = 0;
    for (int g1 = 0; g1 < G; g1++) {
        const uint32_t lt1 = LT[g1] & cand, gt1 = GT[g1] & cand;
        if (!(lt1 | gt1)) {
            k += G - g1 - 1;
            continue;
        }
        VF M1[W];
        if (prune)
            load(mv + (size_t)LANES * g1, M1);
        for (int g2 = g1 + 1; g2 < G; g2++, k++) {
            uint32_t rev = (lt1 & GT[g2]) | (gt1 & LT[g2]);
            if (rev && prune) {
                VF M[W];
                load(mv + (size_t)LANES * g2, M);
                RP_UNROLL
                for (size_t w = 0; w < W; w++)
                    M[w] = hn::Add(M1[w], M[w]);
                rev &= bits_gt(M, bound);
            }
            if (!rev)
                continue;
            if (means)
                on_rev(k, rev, mean(g1), mean(g2));
            else
                on_rev(k, rev, (const float *)nullptr, (const float *)nullptr);
        }
    }
}

RP_INLINE const float *chunk(const layout_t *L, uint32_t ch)
{
    return L->panel + (size_t)ch * L->ncols * LANES;
}

RP_INLINE const float *row(const layout_t *L, uint32_t r)
{
    return L->rows + (size_t)r * L->ncols;
}

// Fixed rows r0 <= r < r1 meet chunk ch when some lane lies beyond r.
RP_INLINE uint32_t rows_end(uint32_t ch, uint32_t r1)
{
    const uint32_t last = ch * LANES + LANES - 1;
    return r1 < last ? r1 : last;
}

void fp_rows(const layout_t *L, const kernel_rules_t *t, uint32_t r0, uint32_t r1, int64_t *counts, scratch_t *)
{
    const uint32_t R = L->nrows;
    const int G = L->ngroups;
    HWY_ALIGN float D[LANES];
    for (uint32_t ch = (r0 + 1) / LANES; ch < L->nchunks; ch++) {
        const float *pc = chunk(L, ch);
        const uint32_t re = rows_end(ch, r1);
        for (uint32_t r = r0; r < re; r++) {
            const uint32_t valid = partners(ch, r, R);
            const float *a = row(L, r);
            for (int g = 0; g < G; g++) {
                const size_t c = L->gcol[g];
                const int n = L->gsize[g];
                uint32_t lt, gt;
                direction(a + c, pc + LANES * c, n, lt, gt);
                uint32_t fixed = (lt | gt) & valid;
                if (fixed && !t->dir_only) {
                    mean_difference(a + c, pc + LANES * c, n, D);
                    fixed &= abs_gt(D, t->rd);
                }
                counts[g] += popc(fixed);
            }
        }
    }
}

// 8 bits to 8 bytes of 0 or 1, bit b to byte b.
RP_INLINE uint64_t spread(uint32_t m) { return engine::SPREAD.v[m & 0xff]; }

// flags[w] |= v; atomically unless the word lies inside [p0, p1).
RP_INLINE void set_flags(uint64_t *flags, int64_t w, uint64_t v, int64_t p0, int64_t p1)
{
    if (!v)
        return;
    if (w * 64 >= p0 && w * 64 + 64 <= p1)
        flags[w] |= v;
    else
        __atomic_fetch_or(&flags[w], v, __ATOMIC_RELAXED);
}

void md_rows(const layout_t *L, const kernel_rules_t *t, int g, uint32_t r0, uint32_t r1, char *chars,
             uint64_t *flags, int64_t *hist)
{
    const uint32_t R = L->nrows;
    const size_t c = L->gcol[g];
    const int n = L->gsize[g];
    const int64_t off0 = _pairs_before(R, r0), off1 = _pairs_before(R, r1);
    int64_t h0 = 0, h1 = 0, h3 = 0, h4 = 0;
    HWY_ALIGN float D[LANES];
    // Tiles of partner chunks whose group data fit in L2; within a tile each
    // row writes its digits and flags as one run.
    const uint32_t per_tile = (uint32_t)(((uint64_t)256 << 10) / ((uint64_t)(n > 0 ? n : 1) * LANES * 4));
    const uint32_t tile = per_tile ? per_tile : 1;
    for (uint32_t t0 = (r0 + 1) / LANES; t0 < L->nchunks; t0 += tile)
    for (uint32_t r = r0; r < r1; r++) {
        const uint32_t first = (r + 1) / LANES > t0 ? (r + 1) / LANES : t0;
        const uint32_t last = t0 + tile < L->nchunks ? t0 + tile : L->nchunks;
        const float *a = row(L, r) + c;
        // Item offset of the pair (r, 16 ch + l) is at + 16 ch + l.
        const int64_t at = _pairs_before(R, r) - off0 - r - 1;
        for (uint32_t ch = first; ch < last; ch++) {
            const float *pc = chunk(L, ch) + LANES * c;
            const uint32_t valid = partners(ch, r, R);
            if (!valid)
                continue;
            uint32_t lt, gt;
            direction(a, pc, n, lt, gt);
            lt &= valid;
            gt &= valid;
            uint32_t b0 = gt, b1 = 0, b3 = 0, b4 = lt;
            if (!t->dir_only) {
                b0 = b4 = 0;
                if (lt | gt) {
                    mean_difference(a, pc, n, D);
                    for (uint32_t m = (lt | gt) & abs_gt(D, t->rd); m; m &= m - 1) {
                        const int l = __builtin_ctz(m);
                        switch (rp::_discretize(t->rules, D[l])) {
                        case 0: b0 |= 1u << l; break;
                        case 1: b1 |= 1u << l; break;
                        case 3: b3 |= 1u << l; break;
                        default: b4 |= 1u << l; break;
                        }
                    }
                }
            }
            const uint32_t counted = b0 | b1 | b3 | b4;
            h0 += popc(b0);
            h4 += popc(b4);
            if (b1 | b3) {
                h1 += popc(b1);
                h3 += popc(b3);
            }
            const int64_t pos = at + (int64_t)ch * LANES;      // lane 0
            if (chars) {
                // '2' + 2 * bin4 - 2 * bin0 + bin3 - bin1, per byte; two
                // words kept in registers (a 16-byte reload of two 8-byte
                // stores would stall).
                uint64_t w0 = 0x3232323232323232ull + 2 * spread(b4) - 2 * spread(b0);
                uint64_t w1 = 0x3232323232323232ull + 2 * spread(b4 >> 8) - 2 * spread(b0 >> 8);
                if (b1 | b3) {
                    w0 = w0 + spread(b3) - spread(b1);
                    w1 = w1 + spread(b3 >> 8) - spread(b1 >> 8);
                }
                if (valid == 0xffffu) {
                    memcpy(chars + pos, &w0, 8);
                    memcpy(chars + pos + 8, &w1, 8);
                } else {
                    for (uint32_t m = valid; m; m &= m - 1) {
                        const int l = __builtin_ctz(m);
                        chars[pos + l] = (char)((l < 8 ? w0 : w1) >> 8 * (l & 7));
                    }
                }
            }
            if (flags && counted) {
                const int64_t p = off0 + pos;            // pair index of lane 0
                const int64_t wd = p >> 6;
                const int sh = (int)(p & 63);
                set_flags(flags, wd, (uint64_t)counted << sh, off0, off1);
                if (sh > 48)
                    set_flags(flags, wd + 1, (uint64_t)counted >> (64 - sh), off0, off1);
            }
        }
    }
    hist[0] += h0;
    hist[1] += h1;
    hist[2] += (off1 - off0) - h0 - h1 - h3 - h4;
    hist[3] += h3;
    hist[4] += h4;
}

void dd_tile(const layout_t *L, const kernel_rules_t *t, uint32_t r0, uint32_t r1, uint32_t ch0, uint32_t ch1,
             uint32_t *cnt, size_t stride, int64_t *colm, scratch_t *S)
{
    const uint32_t R = L->nrows;
    const DI di;
    // Lane l of register w holds bit w * NL + l of a lane mask.
    HWY_ALIGN static constexpr int32_t BIT[16] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768};
    const VI one = hn::Set(di, 1), zero = hn::Zero(di);
    VI bit[W];
    RP_UNROLL
    for (size_t w = 0; w < W; w++)
        bit[w] = hn::Load(di, BIT + w * NL);
    for (uint32_t ch = ch0; ch < ch1; ch++) {
        const float *pc = chunk(L, ch);
        const uint32_t re = rows_end(ch, r1);
        for (uint32_t r = r0; r < re; r++) {
            const uint32_t valid = partners(ch, r, R);
            VI total[W];
            RP_UNROLL
            for (size_t w = 0; w < W; w++)
                total[w] = zero;
            walk(L, t, S, row(L, r), pc, valid, !t->all_pass,
                 [&](int k, uint32_t rev, const float *D1, const float *D2) RP_LAMBDA {
                     const uint32_t ok = D1 ? accepted(t, D1, D2, rev) : rev;
                     if (!ok)
                         return;
                     colm[k] += popc(ok);
                     const VI m = hn::Set(di, (int32_t)ok);
                     RP_UNROLL
                     for (size_t w = 0; w < W; w++)
                         total[w] = hn::Add(total[w], hn::IfThenElseZero(hn::Ne(hn::And(m, bit[w]), zero), one));
                 });
            int32_t *dst = (int32_t *)(cnt + (size_t)(r - r0) * stride + (size_t)ch * LANES);
            RP_UNROLL
            for (size_t w = 0; w < W; w++)
                hn::StoreU(total[w], di, dst + w * NL);
        }
    }
}

RP_INLINE void record(stats_t &s, float dd, int which)
{
    s.count++;
    const float a = __builtin_fabsf(dd);
    if (a > s.absval) {
        s.absval = a;
        s.is_neg = dd < 0;
        s.which = which;
    }
}

void mdd_pair(const layout_t *L, const kernel_rules_t *t, uint32_t i0, uint32_t i1, uint32_t j0, uint32_t j1,
              stats_t *rec_i, stats_t *rec_j, scratch_t *S)
{
    const uint32_t R = L->nrows;
    const int G = L->ngroups;
    const size_t K = (size_t)G * (G - 1) / 2;
    for (uint32_t ch = j0 / LANES; ch * LANES < j1; ch++) {
        const float *pc = chunk(L, ch);
        const uint32_t re = rows_end(ch, i1);
        const uint32_t base = ch * LANES;
        const uint32_t inside = lanes(j0 > base ? j0 - base : 0,
                                      j1 - base < (uint32_t)LANES ? j1 - base : (uint32_t)LANES);
        for (uint32_t r = i0; r < re; r++) {
            const uint32_t valid = partners(ch, r, R) & inside;
            stats_t *ri = rec_i + (size_t)(r - i0) * K;
            walk(L, t, S, row(L, r), pc, valid, true,
                 [&](int k, uint32_t rev, const float *D1, const float *D2) RP_LAMBDA {
                     const uint32_t ok = accepted(t, D1, D2, rev);
                     // The partner's view: D of (R - r), DD = D2 - D1; row r
                     // sees every mean difference negated, so DD exactly
                     // negated.
                     for (uint32_t m = ok; m; m &= m - 1) {
                         const int l = __builtin_ctz(m);
                         record(rec_j[(size_t)(base + l - j0) * K + k], D2[l] - D1[l], (int)r + 1);
                     }
                     for (uint32_t m = ok; m; m &= m - 1) {
                         const int l = __builtin_ctz(m);
                         record(ri[k], -(D2[l] - D1[l]), (int)(base + l) + 1);
                     }
                 });
        }
    }
}

#undef RP_INLINE
#undef RP_LAMBDA
#undef RP_UNROLL

} // namespace

// This target's table.
const kernels_t *Table()
{
    static const kernels_t table = {HWY_TARGET, fp_rows, md_rows, dd_tile, mdd_pair};
    return &table;
}

} // namespace rp::kernels::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace rp::kernels {

HWY_EXPORT(Table);

const kernels_t *_best_table()
{
    return HWY_DYNAMIC_DISPATCH(Table)();
}

int _compiled_tables(const kernels_t **out, int cap)
{
    // With several targets, entry 0 of the table Highway exports chooses and
    // then calls the best one; the others are the compiled targets, best
    // first, or null.  Each Table() only returns the address of constant
    // data, so it is safe to call for targets this processor lacks.
    const size_t size = sizeof HWY_DISPATCH_TABLE(Table) / sizeof HWY_DISPATCH_TABLE(Table)[0];
    int n = 0;
    for (size_t i = size == 1 ? 0 : 1; i < size && n < cap; i++)
        if (HWY_DISPATCH_TABLE(Table)[i])
            out[n++] = HWY_DISPATCH_TABLE(Table)[i]();
    return n;
}

} // namespace rp::kernels
#endif
