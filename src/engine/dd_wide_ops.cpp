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
    const VF vdd = hn::Set(d, r.dd), zero = hn::Zero(d);
    constexpr size_t L = CHUNKS * NF;
    HWY_ALIGN int32_t count[L], partner[L];
    HWY_ALIGN float strongest[L];
    for (int c = lo; c < hi; c += (int)L) {
        // Partner by partner in ascending order: a reversal that passes is
        // counted, and replaces the strongest only when stronger.
        VI cnt[CHUNKS], who[CHUNKS];
        VF best[CHUNKS], sign[CHUNKS];
#pragma GCC unroll 4
        for (size_t k = 0; k < CHUNKS; k++) {
            cnt[k] = hn::Zero(di);
            who[k] = hn::Set(di, -1);
            best[k] = zero;
            sign[k] = zero;
        }
        for (uint32_t l = 0; l < n; l++) {
            const wide_live_t &e = live[l];
            const VF a1 = hn::Set(d, e.magnitude), s1 = hn::Set(d, e.sign);
            const VI row = hn::Set(di, e.row);
            const float *m2 = r.magnitude + e.at + c, *z2 = r.sign + e.at + c;
#pragma GCC unroll 4
            for (size_t k = 0; k < CHUNKS; k++) {
                const VF sum = hn::Add(a1, hn::LoadU(d, m2 + k * NF)), s2 = hn::LoadU(d, z2 + k * NF);
                const auto pass = hn::And(hn::Lt(hn::Mul(s2, s1), zero), hn::Gt(sum, vdd));
                cnt[k] = hn::Sub(cnt[k], hn::VecFromMask(di, hn::RebindMask(di, pass)));
                const auto better = hn::And(pass, hn::Gt(sum, best[k]));
                best[k] = hn::IfThenElse(better, sum, best[k]);
                sign[k] = hn::IfThenElse(better, s2, sign[k]);
                who[k] = hn::IfThenElse(hn::RebindMask(di, better), row, who[k]);
            }
        }
        // D2 - D1 has the sign of D2.
#pragma GCC unroll 4
        for (size_t k = 0; k < CHUNKS; k++) {
            hn::Store(cnt[k], di, count + k * NF);
            hn::Store(hn::Mul(best[k], sign[k]), d, strongest + k * NF);
            hn::Store(who[k], di, partner + k * NF);
        }
        put_records(count, strongest, partner, std::min<size_t>(L, (size_t)(hi - c)), first, rec + (c - lo));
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
