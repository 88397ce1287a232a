// The direction builder: the matrix by columns, each column's rows in
// descending order of value, and the sweeps that turn them into bitsets.
//
// The sweeps' word loops, the batched mean differences and the bit counts
// are compiled by Highway for every target of the architecture
// (foreach_target.h includes this file once per target, each pass in its
// own namespace); the rest is compiled once, under HWY_ONCE.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/directions.cpp"
// Every attainable target, so that the portable fallback is compiled (and
// tested) on every architecture.  The scalable SVE targets are left out:
// their vectors cannot be kept in the arrays of 16 lanes the batched means
// hold.
#define HWY_COMPILE_ALL_ATTAINABLE
#define HWY_DISABLED_TARGETS (HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128)
#include "hwy/foreach_target.h"    // before highway.h
#include "hwy/highway.h"

#include "engine/directions.h"
#include "engine/alloc.h"
#include "engine/dispatch.h"
#include "engine/sequence.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <omp.h>

HWY_BEFORE_NAMESPACE();
namespace rp::engine::HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

#include "engine/target_words.h"
#define RP_UNROLL _Pragma("GCC unroll 16")

uint32_t key(float v)
{
    uint32_t k;
    memcpy(&k, &v, sizeof k);
    return k;
}

// Four words at a time (a bitset's stride is a multiple of 4): one AVX2
// register, two SSE4 or NEON registers; never wider.
using DW = hn::CappedTag<uint64_t, 4>;
constexpr size_t WN = hn::MaxLanes(DW());
static_assert(4 % WN == 0, "whole registers in 4 words");

// d = s, d &= s, d = ~s, d &= ~s over n words, n a multiple of 4.
HWY_INLINE void copy_w(uint64_t *__restrict d, const uint64_t *__restrict s, size_t n)
{
    const DW dw;
    for (size_t w = 0; w < n; w += WN)
        hn::StoreU(hn::LoadU(dw, s + w), dw, d + w);
}
HWY_INLINE void and_w(uint64_t *__restrict d, const uint64_t *__restrict s, size_t n)
{
    const DW dw;
    for (size_t w = 0; w < n; w += WN)
        hn::StoreU(hn::And(hn::LoadU(dw, d + w), hn::LoadU(dw, s + w)), dw, d + w);
}
HWY_INLINE void not_w(uint64_t *__restrict d, const uint64_t *__restrict s, size_t n)
{
    const DW dw;
    for (size_t w = 0; w < n; w += WN)
        hn::StoreU(hn::Not(hn::LoadU(dw, s + w)), dw, d + w);
}
HWY_INLINE void andnot_w(uint64_t *__restrict d, const uint64_t *__restrict s, size_t n)
{
    const DW dw;
    for (size_t w = 0; w < n; w += WN)
        hn::StoreU(hn::AndNot(hn::LoadU(dw, s + w), hn::LoadU(dw, d + w)), dw, d + w);
}

// The partner tile's keys in one column's order, K, and the partners' bit
// positions, Q (nt partners, the tile's first row pk), in runs of 64, up
// to the first key below `least` (the key of the sweep's last row: no
// partner after it is met, nor equal to any row), then four 0s (no value's
// key is below them); how many were taken.  K and Q hold nt + 4 each, in
// the caller's scratch.
HWY_INLINE uint32_t partner_keys(const float *col, const uint32_t *Lt, uint32_t nt, uint32_t pk, uint32_t least,
                                 uint32_t *K, uint32_t *Q)
{
    uint32_t n = 0;
    while (n < nt) {
        const uint32_t end = std::min(nt, n + 64);
        for (uint32_t i = n; i < end; i++) {
            K[i] = key(col[Lt[i]]);
            Q[i] = Lt[i] - pk;
        }
        n = end;
        if (K[n - 1] < least)
            break;
    }
    for (uint32_t i = n; i < n + 4; i++) {
        K[i] = 0;
        Q[i] = 0;
    }
    return n;
}

// Registers of the sweeps' bitsets: the widest of at most 8 words.
using DV = hn::CappedTag<uint64_t, 8>;
using VV = hn::Vec<DV>;
constexpr size_t VL = hn::MaxLanes(DV());

// One column's sweep with the partners met so far in NV registers (a
// bitset of NV VL words, the stride): no store of a bit is reloaded
// before it has reached the cache.  Returns nothing; the rows' sets are
// stored as in the loop below.
template <size_t NV>
HWY_INLINE void sweep_in_registers(const uint32_t *Lb, uint32_t nb, uint32_t a0, uint32_t nA, const float *col,
                                   const uint32_t *K, const uint32_t *Q, uint32_t nt, bool first,
                                   uint64_t *above, uint64_t *below)
{
    const DV d;
    VV seen[NV], lane[NV];
    RP_UNROLL
    for (size_t v = 0; v < NV; v++) {
        seen[v] = hn::Zero(d);
        lane[v] = hn::Iota(d, (uint64_t)(v * VL));
    }
    constexpr size_t S = NV * VL;
    uint32_t it = 0;
    const auto add = [&](uint32_t q, uint64_t up) {
        const VV bit = hn::Set(d, up << (q % 64)), word = hn::Set(d, (uint64_t)(q / 64));
        RP_UNROLL
        for (size_t v = 0; v < NV; v++)
            seen[v] = hn::IfThenElse(hn::Eq(lane[v], word), hn::Or(seen[v], bit), seen[v]);
    };
    for (uint32_t i = 0; i < nb; i++) {
        const uint32_t a = Lb[i];
        if (a - a0 >= nA)
            continue;
        const uint32_t va = key(col[a]);
        RP_UNROLL
        for (int step = 0; step < 2; step++) {
            const uint32_t up = K[it] > va;
            add(Q[it], up);
            it += up;
        }
        while (K[it] > va)
            add(Q[it++], 1);
        uint64_t *A = above + (size_t)(a - a0) * S, *B = below + (size_t)(a - a0) * S;
        if (first) {
            RP_UNROLL
            for (size_t v = 0; v < NV; v++) {
                hn::StoreU(seen[v], d, A + v * VL);
                hn::StoreU(hn::Not(seen[v]), d, B + v * VL);
            }
        } else {
            RP_UNROLL
            for (size_t v = 0; v < NV; v++) {
                hn::StoreU(hn::And(hn::LoadU(d, A + v * VL), seen[v]), d, A + v * VL);
                hn::StoreU(hn::AndNot(seen[v], hn::LoadU(d, B + v * VL)), d, B + v * VL);
            }
        }
        for (uint32_t e = it; e < nt && K[e] == va; e++) {
            const uint32_t q = Q[e];
            B[q / 64] &= ~((uint64_t)1 << (q % 64));
        }
    }
}

void directions(const columns_t &C, int g, uint32_t a0, uint32_t a1, uint32_t k,
                uint64_t *above, uint64_t *below, uint64_t *seen)
{
    const uint32_t R = C.rows, nA = a1 - a0;
    const size_t S = C.stride;
    const size_t N = C.gsize[g];
    if (N == 0) {
        memset(above, 0, (size_t)nA * S * sizeof *above);
        memset(below, 0, (size_t)nA * S * sizeof *below);
        return;
    }
    const uint32_t j = a0 / C.tile;
    assert(a1 <= j * C.tile + C.tile_rows(j));
    const uint32_t nb = C.tile_rows(j), nt = C.tile_rows(k);
    const uint32_t pk = k * C.tile;
    // After the partners met so far, the keys and bit positions of the
    // partner tile (_sweep_words).
    uint32_t *const K = (uint32_t *)(seen + S), *const Q = K + C.tile + 4;
    for (size_t cc = 0; cc < N; cc++) {
        const size_t c = C.gcol[g] + cc;
        const uint32_t *Lb = C.order + c * R + (size_t)j * C.tile;
        const uint32_t *Lt = C.order + c * R + (size_t)pk;
        const float *col = C.val + c * R;
        const bool first = cc == 0;
        // The sweep ends at the last of the rows a0 <= a < a1 in the order.
        uint32_t nb_used = nb;
        while (nb_used > 0 && Lb[nb_used - 1] - a0 >= nA)
            nb_used--;
        if (!nb_used)
            continue;
        const uint32_t ng = partner_keys(col, Lt, nt, pk, key(col[Lb[nb_used - 1]]), K, Q);
        if (S == VL) {
            sweep_in_registers<1>(Lb, nb_used, a0, nA, col, K, Q, ng, first, above, below);
            continue;
        }
        if (S == 2 * VL) {
            sweep_in_registers<2>(Lb, nb_used, a0, nA, col, K, Q, ng, first, above, below);
            continue;
        }
        if (S == 4 * VL) {
            sweep_in_registers<4>(Lb, nb_used, a0, nA, col, K, Q, ng, first, above, below);
            continue;
        }
        memset(seen, 0, S * sizeof *seen);
        uint32_t it = 0;
        for (uint32_t i = 0; i < nb_used; i++) {
            const uint32_t a = Lb[i];
            if (a - a0 >= nA)
                continue;
            const uint32_t va = key(col[a]);
            // The partners above the row: most rows meet 0 to 2 new ones,
            // taken without a branch (a step that does not advance sets no
            // bit); the loop only for more.  The key after the last is 0.
            RP_UNROLL
            for (int step = 0; step < 2; step++) {
                const uint32_t q = Q[it], up = K[it] > va;
                seen[q / 64] |= (uint64_t)up << (q % 64);
                it += up;
            }
            while (K[it] > va) {
                const uint32_t q = Q[it];
                seen[q / 64] |= (uint64_t)1 << (q % 64);
                it++;
            }
            uint64_t *A = above + (size_t)(a - a0) * S, *B = below + (size_t)(a - a0) * S;
            if (first) {
                copy_w(A, seen, S);
                not_w(B, seen, S);
            } else {
                and_w(A, seen, S);
                andnot_w(B, seen, S);
            }
            // Partners of equal value are below nothing.
            for (uint32_t e = it; e < ng && K[e] == va; e++) {
                const uint32_t q = Q[e];
                B[q / 64] &= ~((uint64_t)1 << (q % 64));
            }
        }
    }
    // Bits past the tile's last row.
    if (nt < 64 * S)
        for (uint32_t i = 0; i < nA; i++) {
            uint64_t *B = below + (size_t)i * S;
            for (size_t w = nt / 64; w < S; w++) {
                const uint64_t from = 64 * (uint64_t)w;
                B[w] &= nt <= from ? 0 : nt - from >= 64 ? ~(uint64_t)0 : ((uint64_t)1 << (nt - from)) - 1;
            }
        }
}

// 16 partners in whole registers of NL lanes.
using DF = hn::CappedTag<float, LANES16>;
using VF = hn::Vec<DF>;
constexpr size_t NL = hn::MaxLanes(DF());
constexpr size_t W = LANES16 / NL;

// A comparison's lanes as the low NL bits of a word.
uint64_t mask_bits(DF d, hn::Mask<DF> m)
{
    uint8_t bits[8] = {0};
    hn::StoreMaskBits(d, m, bits);
    uint64_t b;
    memcpy(&b, bits, 8);
    return NL >= 64 ? b : b & (((uint64_t)1 << NL) - 1);
}
static_assert(NL * W == LANES16, "16 lanes in whole registers");

#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128
// 64 bytes of 0 or 1 as the bits of a word, byte i to bit i.
uint64_t packed_bytes(const uint8_t *t)
{
    uint64_t m = 0;
    for (int q = 0; q < 8; q++) {
        uint64_t b;
        memcpy(&b, t + 8 * q, 8);
        m |= (b * 0x0102040810204080ull) >> 56 << (8 * q);
    }
    return m;
}
#endif

uint64_t mean_gaps(const columns_t &C, int g, uint32_t a, uint32_t p0, float half, float *e)
{
#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128
    // Plain loops, the first widened by the compiler (the baseline
    // instruction set): one-lane vectors would store every lane's mask
    // apart. The comparisons as bytes of 0 or 1, packed 8 at a time (byte
    // i to bit i).
    const float *mu = C.mu + (size_t)g * C.rows + p0;
    const float x = C.mu[(size_t)g * C.rows + a];
    uint8_t t[64];
#pragma omp simd
    for (int i = 0; i < 64; i++) {
        e[i] = std::fabs(mu[i] - x);
        t[i] = e[i] > half;
    }
    return packed_bytes(t);
#else
    const DF d;
    const float *mu = C.mu + (size_t)g * C.rows + p0;
    const VF x = hn::Set(d, C.mu[(size_t)g * C.rows + a]), h = hn::Set(d, half);
    uint64_t m = 0;
    for (size_t i = 0; i < 64; i += NL) {
        const VF v = hn::Abs(hn::Sub(hn::LoadU(d, mu + i), x));
        hn::StoreU(v, d, e + i);
        m |= mask_bits(d, hn::Gt(v, h)) << i;
    }
    return m;
#endif
}

// Each lane's sum in the literal order: the first column's difference,
// then each further column's difference added to it, then the division.
void mean_differences(const columns_t &C, int g, uint32_t a, uint32_t p0, uint32_t n, bool a_first, float *out)
{
    const DF d;
    const uint32_t R = C.rows;
    const size_t N = C.gsize[g];
    if (N == 0)
        return;
    const float *const first = C.val + C.gcol[g] * R;
    const VF fN = hn::Set(d, (float)(int)N);
    HWY_ALIGN float res[LANES16];
    // 16 partners at a time, the sums in registers; the last run reads
    // past the partners into the padding after the copy.
    for (uint32_t i0 = 0; i0 < n; i0 += LANES16) {
        const float *p = first + p0 + i0;
        const float *pa = first + a;
        VF s[W];
        {
            const VF A = hn::Set(d, *pa);
            RP_UNROLL
            for (size_t w = 0; w < W; w++) {
                const VF b = hn::LoadU(d, p + w * NL);
                s[w] = a_first ? hn::Sub(b, A) : hn::Sub(A, b);
            }
        }
        if (a_first) {
            for (size_t j = 1; j < N; j++) {
                p += R;
                pa += R;
                const VF A = hn::Set(d, *pa);
                RP_UNROLL
                for (size_t w = 0; w < W; w++)
                    s[w] = hn::Add(hn::Sub(hn::LoadU(d, p + w * NL), A), s[w]);
            }
        } else {
            for (size_t j = 1; j < N; j++) {
                p += R;
                pa += R;
                const VF A = hn::Set(d, *pa);
                RP_UNROLL
                for (size_t w = 0; w < W; w++)
                    s[w] = hn::Add(hn::Sub(A, hn::LoadU(d, p + w * NL)), s[w]);
            }
        }
        const uint32_t m = n - i0 < LANES16 ? n - i0 : LANES16;
        if (m == LANES16) {
            RP_UNROLL
            for (size_t w = 0; w < W; w++)
                hn::StoreU(hn::Div(s[w], fN), d, out + i0 + w * NL);
        } else {
            RP_UNROLL
            for (size_t w = 0; w < W; w++)
                hn::Store(hn::Div(s[w], fN), d, res + w * NL);
            memcpy(out + i0, res, m * sizeof(float));
        }
    }
}

RP_WORDS int64_t count_either(const uint64_t *x, const uint64_t *y, size_t w0, size_t w1, uint64_t m0)
{
    if (w0 >= w1)
        return 0;
    int64_t n = popc((x[w0] | y[w0]) & m0);
    for (size_t w = w0 + 1; w < w1; w++)
        n += popc(x[w] | y[w]);
    return n;
}

RP_WORDS int64_t count_reversals(const uint64_t *a1, const uint64_t *b1, const uint64_t *a2, const uint64_t *b2,
                                 size_t w0, size_t w1, uint64_t m0)
{
    if (w0 >= w1)
        return 0;
    int64_t n = popc(((b1[w0] & a2[w0]) | (a1[w0] & b2[w0])) & m0);
    for (size_t w = w0 + 1; w < w1; w++)
        n += popc((b1[w] & a2[w]) | (a1[w] & b2[w]));
    return n;
}

// Bytes, in whole registers of at most 64 lanes.
using D8 = hn::CappedTag<uint8_t, 64>;
constexpr size_t N8 = hn::MaxLanes(D8());

// out[l] = base2 + 2 (up_l - dn_l) + b3_l - b1_l for the 64 bits of each
// mask (bit l, lane l); 64 bytes stored.
HWY_INLINE void digits_of(uint64_t dn, uint64_t b1, uint64_t b3, uint64_t up, uint8_t base2, uint8_t *out)
{
    if constexpr (N8 < 8) {
        for (int l = 0; l < 64; l++)
            out[l] = (uint8_t)(base2 + 2 * (up >> l & 1) - 2 * (dn >> l & 1) + (b3 >> l & 1) - (b1 >> l & 1));
    } else {
        const D8 d;
        const auto two = hn::Set(d, 2), one = hn::Set(d, 1), base = hn::Set(d, base2);
        uint8_t mu[8], md[8], m1[8], m3[8];
        memcpy(mu, &up, 8);
        memcpy(md, &dn, 8);
        memcpy(m1, &b1, 8);
        memcpy(m3, &b3, 8);
        for (size_t c = 0; c < 64; c += N8) {
            auto v = hn::Add(base, hn::IfThenElseZero(hn::LoadMaskBits(d, mu + c / 8), two));
            v = hn::Sub(v, hn::IfThenElseZero(hn::LoadMaskBits(d, md + c / 8), two));
            if (b1 | b3) {
                v = hn::Add(v, hn::IfThenElseZero(hn::LoadMaskBits(d, m3 + c / 8), one));
                v = hn::Sub(v, hn::IfThenElseZero(hn::LoadMaskBits(d, m1 + c / 8), one));
            }
            hn::StoreU(v, d, out + c);
        }
    }
}

void digits64(uint64_t dn, uint64_t b1, uint64_t b3, uint64_t up, uint8_t base2, uint32_t cnt, uint8_t *out)
{
    if (cnt >= 64) {
        digits_of(dn, b1, b3, up, base2, out);
        return;
    }
    uint8_t buf[64];
    digits_of(dn, b1, b3, up, base2, buf);
    memcpy(out, buf, cnt);
}

void digit_span(const uint64_t *up, const uint64_t *dn, size_t nw, uint32_t from, uint32_t to, uint8_t base2,
                uint8_t *out)
{
    uint32_t s = from;
    for (; s + 64 <= to; s += 64, out += 64)
        digits_of(_bits_at(dn, nw, s), 0, 0, _bits_at(up, nw, s), base2, out);
    if (s < to)
        digits64(_bits_at(dn, nw, s), 0, 0, _bits_at(up, nw, s), base2, to - s, out);
}

void flag_bytes(const uint64_t *bits, int64_t from, int64_t n, uint8_t base, uint8_t *out)
{
    const uint8_t *b = (const uint8_t *)bits + from / 8;
    int64_t i = 0;
    if constexpr (N8 >= 8) {
        const D8 d;
        const auto one = hn::Set(d, 1), x = hn::Set(d, base);
        for (; i + (int64_t)N8 <= n; i += (int64_t)N8)
            hn::StoreU(hn::Add(x, hn::IfThenElseZero(hn::LoadMaskBits(d, b + i / 8), one)), d, out + i);
    }
    for (; i < n; i++)
        out[i] = (uint8_t)(base + (b[i / 8] >> (i % 8) & 1));
}

// Per partner of the words [w0, w1): in how many of the G groups it is
// above (na) and below (nb), group g's words at g * gs; then
// prod[b] = na[b] nb[b] for from <= b < to.  na, nb hold 64 w1 bytes.
template <class T>
HWY_INLINE void group_products(const uint64_t *above, const uint64_t *below, size_t gs, int G, size_t w0, size_t w1,
                               uint8_t *na, uint8_t *nb, uint32_t from, uint32_t to, T *prod)
{
    if constexpr (N8 < 8) {
        memset(na + 64 * w0, 0, 64 * (w1 - w0));
        memset(nb + 64 * w0, 0, 64 * (w1 - w0));
        for (int g = 0; g < G; g++)
            for (size_t w = w0; w < w1; w++) {
                const uint64_t u = above[g * gs + w], v = below[g * gs + w];
                for (int l = 0; l < 64; l++) {
                    na[64 * w + l] += u >> l & 1;
                    nb[64 * w + l] += v >> l & 1;
                }
            }
        for (uint32_t b = from; b < to; b++)
            prod[b] = (T)((unsigned)na[b] * nb[b]);
    } else {
        const D8 d;
        // A word's counts in registers while the groups pass: a mask
        // lane is all ones, so subtracting it counts.
        constexpr size_t NC = 64 / N8;
        for (size_t w = w0; w < w1; w++) {
            hn::Vec<D8> ca[NC], cb[NC];
            for (size_t c = 0; c < NC; c++) {
                ca[c] = hn::Zero(d);
                cb[c] = hn::Zero(d);
            }
            for (int g = 0; g < G; g++) {
                const uint64_t u = above[g * gs + w], v = below[g * gs + w];
                if (!(u | v))
                    continue;
                uint8_t mu[8], mv[8];
                memcpy(mu, &u, 8);
                memcpy(mv, &v, 8);
                for (size_t c = 0; c < NC; c++) {
                    ca[c] = hn::Sub(ca[c], hn::VecFromMask(d, hn::LoadMaskBits(d, mu + c * N8 / 8)));
                    cb[c] = hn::Sub(cb[c], hn::VecFromMask(d, hn::LoadMaskBits(d, mv + c * N8 / 8)));
                }
            }
            for (size_t c = 0; c < NC; c++) {
                hn::StoreU(ca[c], d, na + 64 * w + c * N8);
                hn::StoreU(cb[c], d, nb + 64 * w + c * N8);
            }
        }
        // The products in 16-bit lanes (at most 127 x 128).
        using D16 = hn::CappedTag<int16_t, 32>;
        const D16 d16;
        const hn::Rebind<uint8_t, D16> d8h;
        constexpr size_t N16 = hn::MaxLanes(D16());
        uint32_t b = from;
        for (; b + N16 <= to; b += (uint32_t)N16) {
            const auto p = hn::Mul(hn::BitCast(d16, hn::PromoteTo(hn::Rebind<uint16_t, D16>(), hn::LoadU(d8h, na + b))),
                                   hn::BitCast(d16, hn::PromoteTo(hn::Rebind<uint16_t, D16>(), hn::LoadU(d8h, nb + b))));
            if constexpr (sizeof(T) == 1)
                hn::StoreU(hn::DemoteTo(d8h, p), d8h, prod + b);
            else
                hn::StoreU(hn::BitCast(hn::Rebind<uint16_t, D16>(), p), hn::Rebind<uint16_t, D16>(), prod + b);
        }
        for (; b < to; b++)
            prod[b] = (T)((unsigned)na[b] * nb[b]);
    }
}

void group_products8(const uint64_t *above, const uint64_t *below, size_t gs, int G, size_t w0, size_t w1,
                     uint8_t *na, uint8_t *nb, uint32_t from, uint32_t to, uint8_t *prod)
{
    group_products(above, below, gs, G, w0, w1, na, nb, from, to, prod);
}

void group_products16(const uint64_t *above, const uint64_t *below, size_t gs, int G, size_t w0, size_t w1,
                      uint8_t *na, uint8_t *nb, uint32_t from, uint32_t to, uint16_t *prod)
{
    group_products(above, below, gs, G, w0, w1, na, nb, from, to, prod);
}

// Bit l set where the delta-delta test passes on d1[l], d2[l], for 64
// lanes: |d2 - d1| > dd, and with the strong test |d1| > rd and |d2| > rd.
uint64_t dd_passes(const float *d1, const float *d2, float dd, float rd, bool strong)
{
    const DF d;
    const VF vdd = hn::Set(d, dd), vrd = hn::Set(d, rd);
    uint64_t m = 0;
    for (size_t i = 0; i < 64; i += NL) {
        const VF x = hn::LoadU(d, d1 + i), y = hn::LoadU(d, d2 + i);
        auto pass = hn::Gt(hn::Abs(hn::Sub(y, x)), vdd);
        if (strong)
            pass = hn::And(pass, hn::And(hn::Gt(hn::Abs(x), vrd), hn::Gt(hn::Abs(y), vrd)));
        m |= mask_bits(d, pass) << i;
    }
    return m;
}

#if HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128
// The pruning bound's tests of 64 lanes: U = e1 + e2 > bound, and the sure
// passes U >= sure with U (1 + 2^-8) + 2^-20 <= best.
struct gap_test_t {
    DF d;
    VF vb, vs, vbest, grow, slack;
    gap_test_t(float bound, float sure, float best)
        : vb(hn::Set(d, bound)), vs(hn::Set(d, sure)), vbest(hn::Set(d, best)), grow(hn::Set(d, 1.0f + 0x1p-8f)),
          slack(hn::Set(d, 0x1p-20f))
    {
    }
    HWY_INLINE uint64_t masks(const float *e1, const float *e2, uint64_t *sure_bits) const
    {
        uint64_t m = 0, s = 0;
        for (size_t i = 0; i < 64; i += NL) {
            const VF U = hn::Add(hn::LoadU(d, e1 + i), hn::LoadU(d, e2 + i));
            m |= mask_bits(d, hn::Gt(U, vb)) << i;
            const VF top = hn::Add(hn::Mul(U, grow), slack);
            s |= mask_bits(d, hn::And(hn::Ge(U, vs), hn::Le(top, vbest))) << i;
        }
        *sure_bits = s;
        return m;
    }
};
#endif

uint64_t gap_passes(const float *e1, const float *e2, float bound, float sure, float best, uint64_t lanes,
                    uint64_t *sure_bits)
{
#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128
    // Many lanes: all 64 in plain loops the compiler widens; a few: one
    // lane at a time, only those asked for.
    if (popc(lanes) > 12) {
        uint8_t tm[64], ts[64];
#pragma omp simd
        for (int l = 0; l < 64; l++) {
            const float U = e1[l] + e2[l];
            const float top = U * (1.0f + 0x1p-8f) + 0x1p-20f;
            tm[l] = U > bound;
            ts[l] = (uint8_t)(U >= sure) & (uint8_t)(top <= best);
        }
        *sure_bits = packed_bytes(ts) & lanes;
        return packed_bytes(tm) & lanes;
    }
    uint64_t m = 0, s = 0;
    for (uint64_t v = lanes; v; v &= v - 1) {
        const int l = __builtin_ctzll(v);
        const float U = e1[l] + e2[l];
        const float top = U * (1.0f + 0x1p-8f) + 0x1p-20f;
        m |= (uint64_t)(U > bound) << l;
        s |= (uint64_t)(U >= sure && top <= best) << l;
    }
    *sure_bits = s;
    return m;
#else
    const gap_test_t t(bound, sure, best);
    uint64_t s = 0;
    const uint64_t m = t.masks(e1, e2, &s);
    *sure_bits = s & lanes;
    return m & lanes;
#endif
}

RP_WORDS size_t gap_run(const float *e1, const float *e2, uint64_t *v, size_t j0, size_t n, float bound, float sure,
                        float best, bool use_sure, int64_t *count)
{
#if HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128
    const gap_test_t t(bound, sure, best);
#endif
    int64_t c = 0;
    size_t j = j0;
    for (; j < n; j++) {
        if (!v[j])
            continue;
        uint64_t s = 0;
#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128
        v[j] = gap_passes(e1 + 64 * j, e2 + 64 * j, bound, sure, best, v[j], &s);
#else
        v[j] &= t.masks(e1 + 64 * j, e2 + 64 * j, &s);
#endif
        if (use_sure) {
            s &= v[j];
            c += popc(s);
            v[j] &= ~s;
        }
        if (v[j])
            break;
    }
    *count += c;
    return j;
}

void gap_levels(const columns_t &C, int g, uint32_t a, uint32_t p0, size_t words, float scale, uint32_t K, float *e,
                uint8_t *q, uint64_t *high)
{
    const float *mu = C.mu + (size_t)g * C.rows + p0;
    const float x = C.mu[(size_t)g * C.rows + a];
    const size_t n = 64 * words;
#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128
    // A plain loop the compiler widens; a lane past the tile's rows (the
    // padding's value, never asked for) gets level K if its product is not
    // a number.
    const float top = (float)K;
#pragma omp simd
    for (size_t i = 0; i < n; i++) {
        e[i] = std::fabs(mu[i] - x);
        const float c = e[i] * scale;
        q[i] = (uint8_t)(c < top ? (int32_t)c : (int32_t)K);
    }
    // A level of at most 254 plus 128 - (K + 1) / 2 sets no byte's top bit
    // but those of the high levels.
    const uint64_t add = (uint64_t)(128 - (K + 1) / 2) * 0x0101010101010101ull;
    for (size_t w = 0; w < words; w++) {
        uint64_t m = 0;
        for (int b = 0; b < 8; b++) {
            uint64_t x;
            memcpy(&x, q + 64 * w + 8 * b, 8);
            m |= ((((x + add) & 0x8080808080808080ull) >> 7) * 0x0102040810204080ull) >> 56 << (8 * b);
        }
        high[w] = m;
    }
#else
    const DF d;
    const hn::RebindToSigned<DF> di;
    const hn::Rebind<uint8_t, DF> d8;
    const VF vx = hn::Set(d, x), vs = hn::Set(d, scale), top = hn::Set(d, (float)K);
    const VF half = hn::Set(d, (float)((K + 1) / 2));
    for (size_t w = 0; w < words; w++) {
        uint64_t m = 0;
        for (size_t l = 0; l < 64; l += NL) {
            const size_t i = 64 * w + l;
            const VF v = hn::Abs(hn::Sub(hn::LoadU(d, mu + i), vx));
            hn::StoreU(v, d, e + i);
            // Truncation is the floor of the product, at most K.
            const VF c = hn::Min(hn::Mul(v, vs), top);
            hn::StoreU(hn::DemoteTo(d8, hn::ConvertTo(di, c)), d8, q + i);
            m |= mask_bits(d, hn::Ge(c, half)) << l;
        }
        high[w] = m;
    }
#endif
}

RP_WORDS uint64_t level_pairs(const uint8_t *q1, const uint8_t *q2, uint32_t K, uint64_t *v, size_t n)
{
    uint64_t nz = 0;
#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128
    // Eight lanes a word: x >= K - y byte by byte (no byte of y is above
    // K, so K - y borrows nothing), as no borrow out of x - (K - y).
    constexpr uint64_t H = 0x8080808080808080ull, ONES = 0x0101010101010101ull;
    const uint64_t k = (uint64_t)K * ONES;
    for (size_t j = 0; j < n; j++) {
        if (!v[j])
            continue;
        uint64_t m = 0;
        for (int b = 0; b < 8; b++) {
            uint64_t x, y;
            memcpy(&x, q1 + 64 * j + 8 * b, 8);
            memcpy(&y, q2 + 64 * j + 8 * b, 8);
            const uint64_t t = k - y;
            const uint64_t d = ((x | H) - (t & ~H)) ^ ((x ^ ~t) & H);
            const uint64_t borrow = ((~x & t) | (~(x ^ t) & d)) & H;
            m |= (((~borrow & H) >> 7) * 0x0102040810204080ull) >> 56 << (8 * b);
        }
        v[j] &= m;
        nz |= (uint64_t)(v[j] != 0) << j;
    }
#else
    const D8 d;
    const auto k = hn::Set(d, (uint8_t)K);
    for (size_t j = 0; j < n; j++) {
        if (!v[j])
            continue;
        const uint8_t *x = q1 + 64 * j, *y = q2 + 64 * j;
        uint64_t m = 0;
        for (size_t c = 0; c < 64; c += N8) {
            // Saturated, the sum is at least K exactly when it was.
            const auto sum = hn::SaturatedAdd(hn::LoadU(d, x + c), hn::LoadU(d, y + c));
            uint8_t bits[8] = {0};
            hn::StoreMaskBits(d, hn::Eq(hn::Min(sum, k), k), bits);
            uint64_t b;
            memcpy(&b, bits, 8);
            m |= (N8 >= 64 ? b : b & (((uint64_t)1 << N8) - 1)) << c;
        }
        v[j] &= m;
        nz |= (uint64_t)(v[j] != 0) << j;
    }
#endif
    return nz;
}

RP_WORDS uint64_t level_reversals(const uint64_t *a1, const uint64_t *b1, const uint64_t *a2, const uint64_t *b2,
                                  uint64_t m0, const uint8_t *q1, const uint8_t *q2, const uint64_t *h1,
                                  const uint64_t *h2, uint32_t K, size_t n, uint64_t *v)
{
    for (size_t w = 0; w < n; w++)
        v[w] = ((b1[w] & a2[w]) | (a1[w] & b2[w])) & (h1[w] | h2[w]);
    v[0] &= m0;
    return level_pairs(q1, q2, K, v, n);
}

#undef RP_WORDS
#undef RP_UNROLL

} // namespace

// This target's table.
const dir_ops_t *Ops()
{
    static const dir_ops_t table = {HWY_TARGET,   directions,      mean_differences, mean_gaps,
                                    count_either, count_reversals, digits64,         digit_span,
                                    flag_bytes,   group_products8, group_products16, dd_passes,
                                    gap_passes,   gap_run,         gap_levels,       level_pairs,
                                    level_reversals};
    return &table;
}

} // namespace rp::engine::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace rp::engine {

HWY_EXPORT(Ops);

namespace {

uint32_t key(float v)
{
    uint32_t k;
    memcpy(&k, &v, sizeof k);
    return k;
}

// The n rows from r0 of one column, largest value first (ties in row
// order): items (complemented bit pattern << 32 | row) sorted by stable
// passes of 8 bits, their counts taken in one pass, a pass left out where
// all rows share its digit.  `a` and `b` hold n items each; the sorted
// rows go to out.
void sort_rows(const float *col, uint32_t r0, uint32_t n, uint64_t *a, uint64_t *b, uint32_t *out)
{
    uint32_t count[4][256] = {};
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t k = ~key(col[r0 + i]);
        a[i] = (uint64_t)k << 32 | (r0 + i);
        count[0][k & 255]++;
        count[1][k >> 8 & 255]++;
        count[2][k >> 16 & 255]++;
        count[3][k >> 24]++;
    }
    uint64_t *src = a, *dst = b;
    for (int pass = 0; pass < 4; pass++) {
        const int shift = 32 + 8 * pass;
        uint32_t *at = count[pass];
        if (at[src[0] >> shift & 255] == n)
            continue;
        uint32_t sum = 0;
        for (int d = 0; d < 256; d++) {
            const uint32_t c = at[d];
            at[d] = sum;
            sum += c;
        }
        for (uint32_t i = 0; i < n; i++) {
            const uint64_t x = src[i];
            dst[at[x >> shift & 255]++] = x;
        }
        std::swap(src, dst);
    }
    for (uint32_t i = 0; i < n; i++)
        out[i] = (uint32_t)src[i];
}

// The rows [r0, r1) of the columns [c0, c1): copied from the matrix by
// rows into val (c R + r), then each column's part sorted into the orders
// while in the cache; the lowest value copied, at most 1.  `items` holds
// 2 (r1 - r0) items.
float _prepare_piece(const rank_matrix_t *m, columns_t *c, uint32_t r0, uint32_t r1, uint32_t c0, uint32_t c1,
                     uint64_t *items)
{
    const uint32_t R = m->rows, NC = m->columns, n = r1 - r0;
    float lowest = 1.0f;
    for (uint32_t r = r0; r < r1; r++) {
        const float *src = m->data + (size_t)r * NC;
        for (uint32_t j = c0; j < c1; j++) {
            const float v = src[j];
            c->val[(size_t)j * R + r] = v;
            lowest = v < lowest ? v : lowest;
        }
    }
    for (uint32_t j = c0; j < c1; j++)
        sort_rows(c->val + (size_t)j * R, r0, n, items, items + n, c->order + (size_t)j * R + r0);
    return lowest;
}

// How often _prepare_columns chose each target's table, by target bit.
std::atomic<int64_t> USES[64];

int bit_of(int64_t target)
{
    int b = 0;
    while (b < 63 && !(target >> b & 1))
        b++;
    return b;
}

} // namespace

gap_scale_t _gap_scale(float bound)
{
    gap_scale_t s;
    const double want = ((double)gap_scale_t::K + 1) / (double)bound * (1 + 0x1p-22);
    s.scale = (float)want;
    if ((double)s.scale < want)
        s.scale = std::nextafter(s.scale, HUGE_VALF);
    return s;
}

uint32_t _tile_rows(const tuning_t &tuning)
{
    const uint32_t t = tuning.dir_tile ? tuning.dir_tile : 1024;
    return (t + 63) / 64 * 64;
}

void _plan_columns(const rank_matrix_t *m, uint32_t tile, columns_t *c, int64_t simd)
{
    c->ops = &_dir_ops(simd);
    USES[bit_of(c->ops->target)].fetch_add(1);
    const uint32_t R = m->rows, NC = m->columns, G = m->groups;
    c->rows = R;
    c->ncols = NC;
    c->ngroups = (int)G;
    // No taller than the matrix needs.
    const uint64_t need = ((uint64_t)R + 63) / 64 * 64;
    c->tile = (uint32_t)std::min<uint64_t>((tile + 63) / 64 * 64, need ? need : 64);
    if (!c->tile)
        c->tile = 64;
    c->ntiles = (uint32_t)(((uint64_t)R + c->tile - 1) / c->tile);
    c->stride = _round4(c->tile / 64);
    c->gsize = m->group_size;
    c->gcol = (size_t *)_alloc((size_t)(G ? G : 1) * sizeof(size_t), "the engine's group table");
    size_t at = 0;
    for (uint32_t g = 0; g < G; g++) {
        c->gcol[g] = at;
        at += m->group_size[g];
    }
    const size_t n = (size_t)R * NC;
    // Padding after the copy for the batched mean differences.
    c->val = (float *)_alloc((n + LANES16) * sizeof(float), "the engine's copy of the matrix");
    c->order = (uint32_t *)_alloc(n * sizeof(uint32_t), "the engine's column orders");
    for (size_t i = n; i < n + LANES16; i++)
        c->val[i] = 1.0f;
}

// Stripes of 16 columns (a cache line of a row), fewer when that leaves
// fewer than 4 pieces a thread, more when a piece would hold so few values
// that handing it out costs more than the work.  The thread of a piece is
// the first to touch its part of the copy and of the orders.
column_pieces_t::column_pieces_t(const rank_matrix_t *m, columns_t *c, int threads) : m_(m), c_(c)
{
    const uint32_t NC = m->columns;
    const int T = std::max(1, threads);
    const uint32_t tall = std::max<uint32_t>(1, c->tile_rows(0));
    uint32_t width = (uint32_t)std::clamp<uint64_t>((uint64_t)NC * c->ntiles / (4 * (uint64_t)T), 1, 16);
    width = std::max(width, (uint32_t)std::clamp<uint64_t>(16384 / tall, 1, 4096));
    width_ = std::max<uint32_t>(1, std::min(NC, width));
    stripes_ = (NC + width_ - 1) / width_;
    count_ = (uint64_t)stripes_ * c->ntiles;
    per_ = 2 * (size_t)c->tile;
    // A failed allocation leaves no destructor to run: free what was taken.
    try {
        scratch_ = (uint64_t *)_alloc((size_t)T * per_ * sizeof(uint64_t), "the engine's sort scratch");
        low_ = (float *)_alloc((size_t)(count_ ? count_ : 1) * sizeof(float), "the engine's sort scratch");
        done_ = (std::atomic<uint32_t> *)_alloc((size_t)(c->ntiles ? c->ntiles : 1) * sizeof *done_,
                                                "the engine's sort scratch");
    } catch (...) {
        _release(scratch_);
        _release(low_);
        _release(done_);
        throw;
    }
    std::fill(low_, low_ + count_, 1.0f);
    for (uint32_t k = 0; k < c->ntiles; k++)
        new (&done_[k]) std::atomic<uint32_t>(0);
}

column_pieces_t::~column_pieces_t()
{
    _release(scratch_);
    _release(low_);
    _release(done_);
}

void column_pieces_t::run(uint64_t i, int thread)
{
    const uint32_t k = (uint32_t)(i / stripes_), s = (uint32_t)(i % stripes_);
    const uint32_t r0 = k * c_->tile, c0 = s * width_;
    low_[i] = _prepare_piece(m_, c_, r0, r0 + c_->tile_rows(k), c0, std::min(m_->columns, c0 + width_),
                             scratch_ + (size_t)thread * per_);
    done_[k].fetch_add(1, std::memory_order_acq_rel);
}

bool column_pieces_t::wait(uint32_t k, const std::atomic<bool> &stop) const
{
    for (int rounds = 0; !ready(k);) {
        if (stop.load(std::memory_order_relaxed))
            return false;
        _wait_a_while(rounds);
    }
    return true;
}

float column_pieces_t::lowest(uint32_t k) const
{
    float v = 1.0f;
    for (uint64_t i = (uint64_t)k * stripes_; i < (uint64_t)(k + 1) * stripes_; i++)
        v = std::min(v, low_[i]);
    return v;
}

void column_pieces_t::finish()
{
    float v = 1.0f;
    for (uint32_t k = 0; k < c_->ntiles; k++)
        v = std::min(v, lowest(k));
    c_->min_value = v;
}

void _prepare_columns(const rank_matrix_t *m, uint32_t tile, columns_t *c, int64_t simd)
{
    _plan_columns(m, tile, c, simd);
    // One parallel region, one barrier (its end); no piece waits for
    // another.
    const int T = std::max(1, omp_get_max_threads());
    column_pieces_t pieces(m, c, T);
#pragma omp parallel for num_threads(T) schedule(dynamic, 1)
    for (uint64_t i = 0; i < pieces.count(); i++)
        pieces.run(i, omp_get_thread_num());
    pieces.finish();
}

bool _plan_row_means(columns_t *c, size_t limit)
{
    const size_t n = (size_t)c->ngroups * c->rows;
    // Fewer than two rows make no pair: nothing to bound, and no walk over
    // the columns of groups that may be very wide.
    if (n * sizeof(float) > limit || c->rows < 2)
        return false;
    c->mu = (float *)_alloc((n + 64) * sizeof(float), "the engine's row means");
    for (size_t i = n; i < n + 64; i++)
        c->mu[i] = 0.0f;
    return true;
}

// Items of a group and a run of rows, each summed in a small array: every
// thread has work, whatever the groups.
constexpr uint32_t MEAN_RUN = 1024;

uint64_t _row_mean_items(const columns_t &c)
{
    return c.mu ? (uint64_t)(c.rows + MEAN_RUN - 1) / MEAN_RUN * (uint64_t)c.ngroups : 0;
}

void _row_mean_item(columns_t *c, uint64_t it)
{
    const uint64_t runs = (c->rows + MEAN_RUN - 1) / MEAN_RUN;
    const int g = (int)(it / runs);
    const uint32_t r0 = (uint32_t)(it % runs) * MEAN_RUN, nr = std::min(MEAN_RUN, c->rows - r0);
    const size_t N = c->gsize[g];
    double sum[MEAN_RUN];
    std::fill(sum, sum + nr, 0.0);
    for (size_t j = 0; j < N; j++) {
        const float *col = c->val + (c->gcol[g] + j) * c->rows + r0;
        for (uint32_t r = 0; r < nr; r++)
            sum[r] += col[r];
    }
    float *mu = c->mu + (size_t)g * c->rows + r0;
    for (uint32_t r = 0; r < nr; r++)
        mu[r] = N ? (float)(sum[r] / (double)N) : 0.0f;
}

bool _prepare_row_means(columns_t *c, size_t limit)
{
    if (!_plan_row_means(c, limit))
        return false;
    const uint64_t items = _row_mean_items(*c);
#pragma omp parallel for schedule(dynamic, 1)
    for (uint64_t it = 0; it < items; it++)
        _row_mean_item(c, it);
    return true;
}

void _release_columns(columns_t *c)
{
    _release(c->mu);
    c->mu = nullptr;
    _release(c->gcol);
    _release(c->val);
    _release(c->order);
    c->gcol = nullptr;
    c->val = nullptr;
    c->order = nullptr;
}

namespace {

// The compiled tables this processor runs, best first.  Entry 0 of a table
// of several chooses the best target; the others are the compiled targets,
// best first, or null (Ops() only returns an address, so it may be called
// for targets the processor lacks).
struct runnable_t {
    int n = 0;
    const dir_ops_t *ops[64];
    runnable_t()
    {
        const size_t size = sizeof HWY_DISPATCH_TABLE(Ops) / sizeof HWY_DISPATCH_TABLE(Ops)[0];
        const int64_t supported = hwy::SupportedTargets();
        for (size_t i = size == 1 ? 0 : 1; i < size && n < 64; i++)
            if (HWY_DISPATCH_TABLE(Ops)[i] && (HWY_DISPATCH_TABLE(Ops)[i]()->target & supported))
                ops[n++] = HWY_DISPATCH_TABLE(Ops)[i]();
    }
};

const runnable_t &runnable()
{
    static const runnable_t r;
    return r;
}

} // namespace

const dir_ops_t &_dir_ops(int64_t cap)
{
    if (cap == 0)
        return *HWY_DYNAMIC_DISPATCH(Ops)();
    const runnable_t &r = runnable();
    // Targets above the cap have lower bits.
    for (int i = 0; i < r.n; i++)
        if (r.ops[i]->target >= cap)
            return *r.ops[i];
    return *r.ops[r.n - 1];
}

std::vector<int64_t> _runnable_targets()
{
    const runnable_t &r = runnable();
    std::vector<int64_t> v;
    for (int i = 0; i < r.n; i++)
        v.push_back(r.ops[i]->target);
    return v;
}

int64_t _dir_ops_uses(int64_t target)
{
    return USES[bit_of(target)].load();
}

} // namespace rp::engine
#endif
