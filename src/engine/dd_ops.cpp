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
#include <cstring>

HWY_BEFORE_NAMESPACE();
namespace rp::engine::HWY_NAMESPACE {
namespace {

namespace hn = hwy::HWY_NAMESPACE;

using DF = hn::CappedTag<float, 16>;
using VF = hn::Vec<DF>;
constexpr size_t NL = hn::MaxLanes(DF());

// A mask's bits for lanes i .. i + NL - 1, at bit i.
HWY_INLINE uint64_t bits_of(DF d, hn::Mask<DF> m, size_t i)
{
    uint8_t bits[8] = {0};
    hn::StoreMaskBits(d, m, bits);
    uint64_t b;
    memcpy(&b, bits, 8);
    return (NL >= 64 ? b : b & (((uint64_t)1 << NL) - 1)) << i;
}

uint64_t prune(const float *e1, const float *e2, float bound, float sure_bound, bool sure, uint64_t *pass)
{
    const DF d;
    const VF vb = hn::Set(d, bound), vs = hn::Set(d, sure_bound);
    uint64_t p = 0, c = 0;
    for (size_t i = 0; i < 64; i += NL) {
        const VF s = hn::Add(hn::LoadU(d, e1 + i), hn::LoadU(d, e2 + i));
        if (sure)
            p |= bits_of(d, hn::Ge(s, vs), i);
        c |= bits_of(d, hn::Gt(s, vb), i);
    }
    *pass = p;
    return c & ~p;
}

} // namespace

const dd_ops_t *DdOps()
{
    static const dd_ops_t table = {HWY_TARGET, prune};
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
