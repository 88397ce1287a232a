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
// that hold at most a budget of reversals (or one pair's), each rendered
// by the thread that made it and handed on in order through the bounded
// ring of sequence.h: the slots in flight, not the blocks, bound what is
// held.
void _each_reversal(const rank_matrix_t *m, const options_t &opt, control_t &ctl, const bool *group_pairs,
                    const sink_t<reversal_batch_t> &stream, size_t render_bytes)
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
    // A pair's share of a segment: its most reversals, and their rendering.
    sinks.segment_bytes = (size_t)kept * (sizeof(reversal_t) + render_bytes);
    options_t o = opt;
    o.part = nullptr;
    o.tuning.out_bytes = opt.tuning.reversal_bytes;
    sinks.segments.open = stream.open;
    if (stream.render)
        sinks.segments.render = [&](const dd_segment_t &s, int64_t slot) {
            if (s.nrev && !ctl.stopped())
                stream.render(reversal_batch_t{s.reversals, s.nrev}, slot);
        };
    if (stream.write)
        sinks.segments.write = [&](const dd_segment_t &s, int64_t slot) {
            if (s.nrev && !ctl.stopped())
                stream.write(reversal_batch_t{s.reversals, s.nrev}, slot);
        };
    _dd_values(m, o, ctl, sinks);
}

void _each_reversal(const rank_matrix_t *m, const options_t &opt, control_t &ctl, const bool *group_pairs,
                    const std::function<bool(const reversal_t *, size_t)> &sink)
{
    sink_t<reversal_batch_t> stream;
    stream.write = [&](const reversal_batch_t &b, int64_t) {
        if (!sink(b.reversals, b.n))
            ctl.halt();
    };
    _each_reversal(m, opt, ctl, group_pairs, stream);
}

namespace {

// The run under its own control; a failure of any thread comes back here.
// The caller (the kit) reports it its own way: an allocation that failed
// on any thread comes back as std::bad_alloc.
template <class F>
void run_own(F &&f)
{
    control_t ctl;
    _guarded(ctl, [&] { f(ctl); });
    if (ctl.error)
        std::rethrow_exception(ctl.error);
}

} // namespace

void each_reversal(const rank_matrix_t *m, const options_t &opt, const bool *group_pairs, const reversal_sink_t &sink)
{
    run_own([&](control_t &ctl) {
        _each_reversal(m, opt, ctl, group_pairs, [&](const reversal_t *r, size_t n) {
            sink(r, n);
            return true;
        });
    });
}

void each_reversal(const rank_matrix_t *m, const options_t &opt, const bool *group_pairs,
                   const sink_t<reversal_batch_t> &stream, size_t render_bytes)
{
    run_own([&](control_t &ctl) { _each_reversal(m, opt, ctl, group_pairs, stream, render_bytes); });
}

} // namespace rp::engine
