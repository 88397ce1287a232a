// "dd"'s 64-lane word loops (dd_ops.h), compiled by Highway for every
// target of the architecture like directions.cpp (foreach_target.h includes
// this file once per target); the lookup is compiled once, under HWY_ONCE.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/dd_ops.cpp"
// The same targets as the bitsets' table, so that each of those has its
// twin here.
#define HWY_COMPILE_ALL_ATTAINABLE
#define HWY_DISABLED_TARGETS (HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128)
#include "hwy/foreach_target.h"    // before highway.h
#include "hwy/highway.h"

#include "engine/dd_ops.h"
#include <cstddef>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace rp::engine::HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::CappedTag<float, 16>;
using VF = hn::Vec<DF>;
constexpr size_t NL = hn::MaxLanes(DF());

#include "engine/target_words.h"

// Bits l of `lanes` where e1[l] + e2[l] >= s (in *pass) and where it is
// > b, lane by lane; the other bits are 0.
HWY_INLINE uint64_t sums_above_lanes(const float *e1, const float *e2, float b, float s, uint64_t lanes,
                                     uint64_t *pass)
{
    uint64_t pw = 0, cw = 0;
    for (uint64_t v = lanes; v; v &= v - 1) {
        const int l = __builtin_ctzll(v);
        const float sum = e1[l] + e2[l];
        pw |= (uint64_t)(sum >= s) << l;
        cw |= (uint64_t)(sum > b) << l;
    }
    *pass = pw;
    return cw;
}

// The same, 64 lanes. Vector targets sum all 64 lanes at once, unless
// fewer lanes are asked for than half the vectors that takes; the one-lane
// targets (scalar, emu128) always visit only the lanes asked for, as a
// vector of one lane would take 64 steps for the few reversals a word
// usually holds.
RP_WORDS HWY_INLINE uint64_t sums_above(const float *e1, const float *e2, VF vb, VF vs, uint64_t lanes, uint64_t *pass)
{
#if HWY_TARGET == HWY_SCALAR || HWY_TARGET == HWY_EMU128
    return sums_above_lanes(e1, e2, hn::GetLane(vb), hn::GetLane(vs), lanes, pass);
#else
    if (popc(lanes) <= (int64_t)(32 / NL))
        return sums_above_lanes(e1, e2, hn::GetLane(vb), hn::GetLane(vs), lanes, pass);
    const DF d;
    uint8_t p[8] = {0}, c[8] = {0};
    uint64_t pw = 0, cw = 0;
    for (size_t i = 0; i < 64; i += NL) {
        const VF s = hn::Add(hn::LoadU(d, e1 + i), hn::LoadU(d, e2 + i));
        if constexpr (NL >= 8) {
            hn::StoreMaskBits(d, hn::Ge(s, vs), p + i / 8);
            hn::StoreMaskBits(d, hn::Gt(s, vb), c + i / 8);
        } else {
            uint8_t x[8] = {0}, y[8] = {0};
            hn::StoreMaskBits(d, hn::Ge(s, vs), x);
            hn::StoreMaskBits(d, hn::Gt(s, vb), y);
            pw |= (uint64_t)(x[0] & ((1u << NL) - 1)) << i;
            cw |= (uint64_t)(y[0] & ((1u << NL) - 1)) << i;
        }
    }
    if constexpr (NL >= 8) {
        memcpy(&pw, p, 8);
        memcpy(&cw, c, 8);
    }
    *pass = pw & lanes;
    return cw & lanes;
#endif
}

// One-byte counts of 64 partners in registers: 1 more for each bit of a
// mask (a group pair's passing reversals), then added to the counts.
using D8 = hn::CappedTag<uint8_t, 64>;
using V8 = hn::Vec<D8>;
constexpr size_t N8 = hn::MaxLanes(D8());
// The one-lane targets add bit by bit.
constexpr bool BYTE_LANES = HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128 && N8 >= 8 && 64 % N8 == 0;
constexpr size_t NV8 = BYTE_LANES ? 64 / N8 : 1;

template <class T>
RP_WORDS size_t prune_row(const dd_row_t &r, T *counts, int64_t *pairs, dd_check_t *check)
{
    const DF d;
    const D8 d8;
    const VF vb = hn::Set(d, r.bound), vs = hn::Set(d, r.sure_bound);
    const int G = r.G;
    size_t nc = 0;
    for (size_t w = r.w0; w < r.w1; w++) {
        const uint64_t m = w == r.w0 ? r.m0 : ~(uint64_t)0;
        T *const cw = counts + 64 * w;
        // Lanes of the tile in this word; the vector path adds to whole words only.
        const bool whole = 64 * (uint32_t)w + 64 <= r.rows;
        V8 acc[NV8];
        for (size_t j = 0; j < NV8; j++)
            acc[j] = hn::Zero(d8);
        bool any = false;
        uint32_t kk = 0;
        for (int g1 = 0; g1 < G - 1; g1++) {
            const uint64_t a1 = r.above[(size_t)g1 * r.gs + w] & m, b1 = r.below[(size_t)g1 * r.gs + w] & m;
            if (!(a1 | b1)) {
                kk += (uint32_t)(G - g1 - 1);
                continue;
            }
            const float *e1 = r.e + (size_t)g1 * r.es + 64 * w;
            for (int g2 = g1 + 1; g2 < G; g2++, kk++) {
                const uint64_t rev = (b1 & r.above[(size_t)g2 * r.gs + w]) | (a1 & r.below[(size_t)g2 * r.gs + w]);
                if (!rev)
                    continue;
                uint64_t pass;
                uint64_t c = sums_above(e1, r.e + (size_t)g2 * r.es + 64 * w, vb, vs, rev, &pass);
                if (!r.sure)
                    pass = 0;
                c &= ~pass;
                if (c)
                    check[nc++] = dd_check_t{kk, (uint16_t)g1, (uint16_t)g2, (uint32_t)w, c};
                if (!pass)
                    continue;
                pairs[kk] += popc(pass);
                if (sizeof(T) == 1 && BYTE_LANES && whole) {
                    if constexpr (BYTE_LANES) {
                        uint8_t bits[8];
                        memcpy(bits, &pass, 8);
                        for (size_t j = 0; j < NV8; j++) {
                            const auto mj = hn::LoadMaskBits(d8, bits + j * N8 / 8);
                            acc[j] = hn::IfThenElse(mj, hn::Add(acc[j], hn::Set(d8, 1)), acc[j]);
                        }
                        any = true;
                    }
                    continue;
                }
                for (; pass; pass &= pass - 1)
                    cw[__builtin_ctzll(pass)]++;
            }
        }
        if constexpr (sizeof(T) == 1 && BYTE_LANES) {
            if (any)
                for (size_t j = 0; j < NV8; j++) {
                    uint8_t *p = (uint8_t *)cw + j * N8;
                    hn::StoreU(hn::Add(hn::LoadU(d8, p), acc[j]), d8, p);
                }
        }
    }
    return nc;
}

size_t prune_row8(const dd_row_t &r, uint8_t *counts, int64_t *pairs, dd_check_t *check)
{
    return prune_row(r, counts, pairs, check);
}
size_t prune_row16(const dd_row_t &r, uint16_t *counts, int64_t *pairs, dd_check_t *check)
{
    return prune_row(r, counts, pairs, check);
}
size_t prune_row32(const dd_row_t &r, uint32_t *counts, int64_t *pairs, dd_check_t *check)
{
    return prune_row(r, counts, pairs, check);
}

} // namespace

const dd_ops_t *DdOps()
{
    static const dd_ops_t table = {HWY_TARGET, prune_row8, prune_row16, prune_row32};
    return &table;
}

} // namespace rp::engine::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace rp::engine {

HWY_EXPORT(DdOps);

const dd_ops_t &_dd_ops(int64_t target)
{
    // Entry 0 of a table of several is the dynamic chooser; the others the
    // compiled targets (DdOps() only returns an address, so it may be
    // called for any of them).
    const size_t size = sizeof HWY_DISPATCH_TABLE(DdOps) / sizeof HWY_DISPATCH_TABLE(DdOps)[0];
    const dd_ops_t *last = nullptr;
    for (size_t i = size == 1 ? 0 : 1; i < size; i++)
        if (HWY_DISPATCH_TABLE(DdOps)[i]) {
            last = HWY_DISPATCH_TABLE(DdOps)[i]();
            if (last->target == target)
                return *last;
        }
    return last ? *last : *HWY_DYNAMIC_DISPATCH(DdOps)();
}

} // namespace rp::engine
#endif
