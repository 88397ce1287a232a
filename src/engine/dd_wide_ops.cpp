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
#include <bit>
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace rp::engine::HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::CappedTag<float, 64>;
using VF = hn::Vec<DF>;
constexpr size_t NF = hn::MaxLanes(DF());

#undef RP_WORDS
#if HWY_ARCH_X86 && HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128
#define RP_WORDS __attribute__((target(HWY_TARGET_STR ",popcnt")))
#else
#define RP_WORDS
#endif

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
            total += (uint32_t)__builtin_popcountll(pass);
            add_bits(r.bytes + 64 * w, pass);
        }
        totals[g2 - lo] = total;
    }
}

// Lanes j NF .. j NF + NF - 1 of a word's bits as a mask.
HWY_INLINE auto lane_mask(uint64_t bits, size_t j)
{
    const DF d;
    uint8_t b[8];
    const uint64_t x = bits >> (j * NF);
    memcpy(b, &x, 8);
    return hn::LoadMaskBits(d, b);
}

RP_WORDS void record_span(const wide_run_t &r, int g1, int lo, int hi, const uint32_t *partner, participation_t *rec)
{
    const DF d;
    const VF vdd = hn::Set(d, r.dd);
    const size_t W = r.W;
    const uint64_t *U1 = r.up + (size_t)g1 * W, *D1 = r.down + (size_t)g1 * W;
    const uint64_t *S1 = r.strong_ok ? r.strong_ok + (size_t)g1 * W : nullptr;
    const float *m1 = r.mean + (size_t)g1 * r.stride;
    for (int g2 = lo; g2 < hi; g2++) {
        const uint64_t *U2 = r.up + (size_t)g2 * W, *D2 = r.down + (size_t)g2 * W;
        const float *m2 = r.mean + (size_t)g2 * r.stride;
        participation_t &out = rec[g2 - lo];
        float best = out.strongest < 0 ? -out.strongest : out.strongest;
        int64_t at = -1;
        uint32_t count = 0;
        for (size_t w = 0; w < W; w++) {
            uint64_t v = (U1[w] & D2[w]) | (D1[w] & U2[w]);
            if (S1)
                v &= S1[w] & r.strong_ok[(size_t)g2 * W + w];
            if (!v)
                continue;
            // |D2 - D1| of a reversal is |D1| + |D2|, rounded once: the
            // test and the strongest from the sums, NF lanes at a time up
            // to the word's last reversal.
            const size_t nv = (size_t)(63 - std::countl_zero(v)) / NF + 1;
            const float *x1 = m1 + 64 * w, *x2 = m2 + 64 * w;
            VF top = hn::Zero(d);
            size_t c = 0;
            for (size_t j = 0; j < nv; j++) {
                const VF sum = hn::Add(hn::Abs(hn::LoadU(d, x1 + j * NF)), hn::Abs(hn::LoadU(d, x2 + j * NF)));
                const auto pass = hn::And(hn::Gt(sum, vdd), lane_mask(v, j));
                c += hn::CountTrue(d, pass);
                top = hn::Max(top, hn::IfThenElseZero(pass, sum));
            }
            if (!c)
                continue;
            count += (uint32_t)c;
            const float m = hn::GetLane(hn::MaxOfLanes(d, top));
            if (!(m > best))
                continue;
            // The first passing lane of the strongest, kept.
            best = m;
            const VF vm = hn::Set(d, m);
            for (size_t j = 0; j < nv; j++) {
                const VF sum = hn::Add(hn::Abs(hn::LoadU(d, x1 + j * NF)), hn::Abs(hn::LoadU(d, x2 + j * NF)));
                const intptr_t l = hn::FindFirstTrue(d, hn::And(hn::Eq(sum, vm), lane_mask(v, j)));
                if (l >= 0) {
                    at = 64 * (int64_t)w + (int64_t)(j * NF) + l;
                    break;
                }
            }
        }
        out.partners += (int32_t)count;
        if (at >= 0) {
            const float DD = m2[at] - m1[at];
            out.strongest = DD < 0 ? -best : best;
            out.partner = partner[at];
        }
    }
}

} // namespace

const wide_ops_t *WideOps()
{
    static const wide_ops_t table = {HWY_TARGET, group_span, record_span};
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
