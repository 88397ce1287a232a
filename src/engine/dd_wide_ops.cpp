// The word loops of "dd" and "mdd" across many small groups
// (dd_wide_ops.h), compiled by Highway for every target of the
// architecture like dd_ops.cpp; the lookup and the flush are compiled
// once, under HWY_ONCE.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "engine/dd_wide_ops.cpp"
#define HWY_COMPILE_ALL_ATTAINABLE
#define HWY_DISABLED_TARGETS (HWY_SVE | HWY_SVE2 | HWY_SVE_256 | HWY_SVE2_128)
#include "hwy/foreach_target.h"    // before highway.h
#include "hwy/highway.h"

#include "engine/dd_wide_ops.h"
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace rp::engine::HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::CappedTag<float, 64>;
using VF = hn::Vec<DF>;
constexpr size_t NF = hn::MaxLanes(DF());

#include "engine/target_words.h"

template <class M>
HWY_INLINE uint64_t mask_bits(M m)
{
    const DF d;
    uint8_t b[8] = {0};
    hn::StoreMaskBits(d, m, b);
    uint64_t x = 0;
    memcpy(&x, b, NF >= 8 ? NF / 8 : 1);
    return NF >= 64 ? x : x & (((uint64_t)1 << NF) - 1);
}

// One-byte counts of 64 pairs: 1 more for each bit of `bits`.
using D8 = hn::CappedTag<uint8_t, 64>;
constexpr size_t N8 = hn::MaxLanes(D8());
constexpr bool BYTE_LANES = N8 >= 8 && 64 % N8 == 0;

HWY_INLINE void add_bits(uint8_t *counts, uint64_t bits)
{
    if constexpr (BYTE_LANES) {
        const D8 d8;
        uint8_t b[8];
        memcpy(b, &bits, 8);
        for (size_t j = 0; j < 64; j += N8) {
            const auto m = hn::LoadMaskBits(d8, b + j / 8);
            const auto v = hn::LoadU(d8, counts + j);
            hn::StoreU(hn::IfThenElse(m, hn::Add(v, hn::Set(d8, 1)), v), d8, counts + j);
        }
    } else {
        for (; bits; bits &= bits - 1)
            counts[std::countr_zero(bits)]++;
    }
}

RP_WORDS void group_span(wide_run_t &r, int g1, int lo, int hi, uint32_t *totals)
{
    const DF d;
    const VF vdd = hn::Set(d, r.dd);
    const size_t W = r.W;
    const uint64_t *U1 = r.up + (size_t)g1 * W, *D1 = r.down + (size_t)g1 * W;
    const uint64_t *S1 = r.strong_ok ? r.strong_ok + (size_t)g1 * W : nullptr;
    const float *x1 = r.magnitude + (size_t)g1 * r.stride;
    for (int g2 = lo; g2 < hi; g2++) {
        const uint64_t *U2 = r.up + (size_t)g2 * W, *D2 = r.down + (size_t)g2 * W;
        const float *x2 = r.magnitude + (size_t)g2 * r.stride;
        uint32_t total = 0;
        for (size_t w = 0; w < W; w++) {
            uint64_t v = (U1[w] & D2[w]) | (D1[w] & U2[w]);
            if (S1)
                v &= S1[w] & r.strong_ok[(size_t)g2 * W + w];
            if (!v)
                continue;
            // The test on NF lanes at a time up to the word's last reversal.
            const size_t end = (size_t)(64 - std::countl_zero(v));
            uint64_t pass = 0;
            for (size_t i = 0; i < end; i += NF) {
                const VF sum = hn::Add(hn::LoadU(d, x1 + 64 * w + i), hn::LoadU(d, x2 + 64 * w + i));
                pass |= mask_bits(hn::Gt(sum, vdd)) << i;
            }
            pass &= v;
            total += (uint32_t)popc(pass);
            add_bits(r.bytes + 64 * w, pass);
        }
        totals[g2 - lo] = total;
    }
}

using DI = hn::RebindToSigned<DF>;
using VI = hn::Vec<DI>;

// A chunk's records, from its counts, signed strongest and partners, for
// the m group pairs from rec on.
HWY_INLINE void put_records(const int32_t *count, const float *strongest, const int32_t *partner, size_t m, bool first,
                            participation_t *rec)
{
    if (first) {
        for (size_t j = 0; j < m; j++)
            rec[j] = participation_t{count[j], strongest[j], partner[j]};
        return;
    }
    for (size_t j = 0; j < m; j++) {
        participation_t &o = rec[j];
        o.partners += count[j];
        if (std::fabs(strongest[j]) > std::fabs(o.strongest)) {
            o.strongest = strongest[j];
            o.partner = partner[j];
        }
    }
}

// Vectors of later groups at once, kept in registers (unrolled): each
// keeps its strongest in a chain of compare and blend from partner to
// partner, which alone would leave the core waiting.
constexpr size_t CHUNKS = NF >= 16 ? 4 : 2;

void record_span(const wide_partners_t &r, const wide_live_t *live, uint32_t n, int lo, int hi, bool first,
                 participation_t *rec)
{
    const DF d;
    const DI di;
    const VF vdd = hn::Set(d, r.dd);
    // A sum above the strongest so far is one that passes: the strongest
    // starts at DD_THRESHOLD (at 0 when below it, as sums are magnitudes).
    const VF floor = hn::Set(d, std::max(r.dd, 0.0f));
    constexpr size_t L = CHUNKS * NF;
    HWY_ALIGN int32_t count[L], partner[L];
    HWY_ALIGN float strongest[L];
    for (int c = lo; c < hi; c += (int)L) {
        // Partner by partner in ascending order: a reversal that passes is
        // counted, and replaces the strongest only when stronger.
        VI cnt[CHUNKS], who[CHUNKS];
        VF best[CHUNKS];
#pragma GCC unroll 4
        for (size_t k = 0; k < CHUNKS; k++) {
            cnt[k] = hn::Zero(di);
            who[k] = hn::Zero(di);
            best[k] = floor;
        }
        for (uint32_t l = 0; l < n; l++) {
            const wide_live_t &e = live[l];
            const VF a1 = hn::Set(d, e.magnitude);
            const VI code = hn::Set(di, e.code);
            const float *x2 = r.toward + e.at + c;
#pragma GCC unroll 4
            for (size_t k = 0; k < CHUNKS; k++) {
                const VF sum = hn::Add(a1, hn::LoadU(d, x2 + k * NF));
                cnt[k] = hn::Sub(cnt[k], hn::VecFromMask(di, hn::RebindMask(di, hn::Gt(sum, vdd))));
                const auto better = hn::Gt(sum, best[k]);
                best[k] = hn::IfThenElse(better, sum, best[k]);
                who[k] = hn::IfThenElse(hn::RebindMask(di, better), code, who[k]);
            }
        }
        // The strongest's sign is its code's; 0 without one.
#pragma GCC unroll 4
        for (size_t k = 0; k < CHUNKS; k++) {
            const auto none = hn::RebindMask(d, hn::Eq(who[k], hn::Zero(di)));
            const auto down = hn::RebindMask(d, hn::Lt(who[k], hn::Zero(di)));
            hn::Store(cnt[k], di, count + k * NF);
            hn::Store(hn::IfThenZeroElse(none, hn::IfThenElse(down, hn::Neg(best[k]), best[k])), d,
                      strongest + k * NF);
            hn::Store(hn::Sub(hn::Abs(who[k]), hn::Set(di, 1)), di, partner + k * NF);
        }
        const size_t m = std::min<size_t>(L, (size_t)(hi - c));
        if (first && m == L) {
            // The records' four words: count, strongest, the partner's
            // low and high half.
#pragma GCC unroll 4
            for (size_t k = 0; k < CHUNKS; k++) {
                const VI who1 = hn::Sub(hn::Abs(who[k]), hn::Set(di, 1));
                hn::StoreInterleaved4(hn::Load(di, count + k * NF), hn::BitCast(di, hn::Load(d, strongest + k * NF)),
                                      who1, hn::ShiftRight<31>(who1), di,
                                      reinterpret_cast<int32_t *>(rec + (c - lo) + k * NF));
            }
            continue;
        }
        put_records(count, strongest, partner, m, first, rec + (c - lo));
    }
}

// "mdd": a partner's |D| by the sign of D in each of G groups of 2 columns
// (mdd_wide.h), NF groups at once: the literal test and sum without its
// branches, decided by the same comparisons.
void pair_groups(const float *partner, const float *fixed, int G, bool strong, float rd, float *up, float *down)
{
    const DF d;
    const VF none = hn::Set(d, -HUGE_VALF), two = hn::Set(d, 2.0f), vrd = hn::Set(d, rd);
    int g = 0;
    for (; g + (int)NF <= G; g += (int)NF) {
        VF x0, x1, y0, y1;
        hn::LoadInterleaved2(d, partner + 2 * (size_t)g, x0, x1);
        hn::LoadInterleaved2(d, fixed + 2 * (size_t)g, y0, y1);
        const auto below = hn::AndNot(hn::Ge(x1, y1), hn::Lt(x0, y0));
        const auto above = hn::AndNot(hn::Or(hn::Eq(x0, y0), hn::Lt(x0, y0)), hn::Not(hn::Le(x1, y1)));
        const VF mag = hn::Abs(hn::Div(hn::Add(hn::Sub(y1, x1), hn::Sub(y0, x0)), two));
        const auto on = strong ? hn::Gt(mag, vrd) : hn::Eq(mag, mag);
        hn::StoreU(hn::IfThenElse(hn::And(below, on), mag, none), d, up + g);
        hn::StoreU(hn::IfThenElse(hn::And(above, on), mag, none), d, down + g);
    }
    for (; g < G; g++) {
        const float *x = partner + 2 * (size_t)g, *y = fixed + 2 * (size_t)g;
        const bool below = x[0] < y[0] && !(x[1] >= y[1]);
        const bool above = !(x[0] == y[0]) && !(x[0] < y[0]) && !(x[1] <= y[1]);
        const float mag = std::fabs(((y[1] - x[1]) + (y[0] - x[0])) / 2.0f);
        const bool on = !strong || mag > rd;
        up[g] = below && on ? mag : -HUGE_VALF;
        down[g] = above && on ? mag : -HUGE_VALF;
    }
}

} // namespace

const wide_ops_t *WideOps()
{
    static const wide_ops_t table = {HWY_TARGET, group_span, record_span, (int)(CHUNKS * NF), pair_groups};
    return &table;
}

} // namespace rp::engine::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace rp::engine {

HWY_EXPORT(WideOps);

void _wide_flush(wide_run_t &r)
{
    for (size_t i = 0; i < 64 * r.W; i++) {
        r.count[i] += r.bytes[i];
        r.bytes[i] = 0;
    }
    r.pending = 0;
}

const wide_ops_t &_wide_ops(int64_t target)
{
    // As _dd_ops: entry 0 of a table of several is the dynamic chooser.
    const size_t size = sizeof HWY_DISPATCH_TABLE(WideOps) / sizeof HWY_DISPATCH_TABLE(WideOps)[0];
    const wide_ops_t *last = nullptr;
    for (size_t i = size == 1 ? 0 : 1; i < size; i++)
        if (HWY_DISPATCH_TABLE(WideOps)[i]) {
            last = HWY_DISPATCH_TABLE(WideOps)[i]();
            if (last->target == target)
                return *last;
        }
    return last ? *last : *HWY_DYNAMIC_DISPATCH(WideOps)();
}

} // namespace rp::engine
#endif
