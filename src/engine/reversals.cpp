// Every counted reversal handed to a caller, on every core.
//
// The work of "dd" with its reversals listed: blocks of rows counted by
// the bitsets (and the pruning bound), then each counted pair's reversals
// as the literal loop decides them, in segments of consecutive pairs in
// row-pair order.  A segment takes as many pairs as a budget of reversals
// allows when each held all it could (at least one pair), so what is held
// at any time is the ring's few segments, whatever a block holds.
#include "engine/engine.h"
#include "engine/control.h"
#include "core/primitives.h"
#include <algorithm>
#include <exception>

namespace rp::engine {

// The pairs of "dd" with their reversals, in segments of consecutive pairs
// that hold at most a budget of reversals (or one pair's), each handed on
// in order through the bounded ring of sequence.h: the slots in flight,
// not the blocks, bound what is held.
void _each_reversal(const rank_matrix_t *m, const options_t &opt, control_t &ctl, const bool *group_pairs,
                    const std::function<bool(const reversal_t *, size_t)> &sink)
{
    const int64_t NP = _nchoose2((int)m->groups);
    if (m->rows < 2 || NP == 0)
        return;
    int64_t kept = NP;
    if (group_pairs)
        kept = std::count(group_pairs, group_pairs + NP, true);
    if (kept == 0)
        return;
    dd_sinks_t sinks;
    sinks.pairs = true;
    sinks.counts = false;
    sinks.reversals = true;
    sinks.group_pairs = group_pairs;
    // A pair's share of a segment: its most reversals.
    sinks.segment_bytes = (size_t)kept * sizeof(reversal_t);
    options_t o = opt;
    o.part = nullptr;
    o.tuning.out_bytes = opt.tuning.reversal_bytes;
    sinks.segments.write = [&](const dd_segment_t &s, int64_t) {
        if (s.nrev && !ctl.stopped() && !sink(s.reversals, s.nrev))
            ctl.halt();
    };
    _dd_values(m, o, ctl, sinks);
}

void each_reversal(const rank_matrix_t *m, const options_t &opt, const bool *group_pairs, const reversal_sink_t &sink)
{
    control_t ctl;
    _guarded(ctl, [&] {
        _each_reversal(m, opt, ctl, group_pairs, [&](const reversal_t *r, size_t n) {
            sink(r, n);
            return true;
        });
    });
    // The caller (the kit) reports a failure its own way: an allocation
    // that failed on any thread comes back as std::bad_alloc here.
    if (ctl.error)
        std::rethrow_exception(ctl.error);
}

} // namespace rp::engine
