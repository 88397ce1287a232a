// dd(): the group-pair totals, and the pairs with their counts and
// reversals in row-pair order.
#include "engine/api/call.h"

namespace rankpair {

namespace detail {

// The initializer is positional, so the eight values must stay in the order in which `reversal`
// declares its fields. Both dd() and each_reversal() convert through here.
reversal public_reversal(const rp::engine::reversal_t &r)
{
    return reversal{r.ra, r.rb, r.g1, r.g2, r.k, r.d1, r.d2, r.dd};
}

} // namespace detail

// Totals come back in the result, while pairs and their reversals leave through the request's
// stream during the run. The checks before the run are chained on `ready`: each one starts only if
// those before it passed, so the first failure is the one returned.
result<dd_result> dd(const matrix_view &m, const options &o, const dd_request &request)
{
    using rp::engine::dd_segment_t;
    try {
        detail::engine_matrix em;
        rp::engine::options_t eo;
        outcome ready = detail::prepare(m, o, em, eo);
        if (ready.ok())
            ready = detail::check(request.pairs, "dd_request::pairs");
        std::unique_ptr<bool[]> keep;
        // Must follow prepare(), which sets the group count the mask is measured against. The
        // return value can be dropped because a bad mask also lands in `ready`, tested next.
        if (ready.ok())
            detail::keep_mask(request.group_pairs, em.m.groups, keep, ready);
        if (!ready.ok())
            return detail::with<dd_result>(ready);
        std::vector<int64_t> totals;
        const outcome x = detail::run(o, [&](rp::engine::control_t &ctl) {
            detail::relay<dd_batch> pairs{request.pairs, ctl, {}, {}};
            // One vector per slot, so that batches rendered at the same time on different threads
            // fill separate storage.
            std::vector<std::vector<reversal>> listed;
            rp::engine::dd_sinks_t sinks;
            sinks.pairs = detail::given(request.pairs);
            // Reversals travel inside the pair batches, so asking for them without a pair stream
            // has no effect.
            sinks.reversals = request.reversals && sinks.pairs;
            sinks.group_pairs = keep.get();
            sinks.segments.open = [&](int64_t slots) {
                pairs.open(slots);
                listed.resize((size_t)slots);
            };
            sinks.segments.render = [&](const dd_segment_t &s, int64_t slot) {
                std::vector<reversal> &v = listed[(size_t)slot];
                // A slot is used again for later batches; without the clear, a batch would repeat
                // the reversals of the one before it. When no reversals are requested the list
                // simply stays empty.
                v.clear();
                if (request.reversals)
                    for (size_t i = 0; i < s.nrev; i++)
                        v.push_back(detail::public_reversal(s.reversals[i]));
                // The slot's batch has to be stored before pairs.render(), which reads it from
                // there.
                pairs.batches[(size_t)slot] = dd_batch{s.ra, s.first_b, (size_t)s.n, s.counts, v};
                pairs.render(slot);
            };
            sinks.segments.write = [&](const dd_segment_t &, int64_t slot) { pairs.write(slot); };
            totals = rp::engine::_dd_values(&em.m, eo, ctl, sinks);
        });
        // Status and message are carried over in every case, the totals only after a complete run.
        result<dd_result> r = detail::with<dd_result>(x);
        if (x.ok())
            r.value.totals = std::move(totals);
        return r;
    } catch (const std::bad_alloc &) {
        return detail::with<dd_result>(detail::failure());
    }
}

// The sink ends the run early by returning false. A missing sink is reported only once the matrix
// and the mask have passed their checks.
outcome each_reversal(const matrix_view &m, const options &o, const std::function<bool(std::span<const reversal>)> &sink,
                      const std::vector<uint8_t> &group_pairs)
{
    try {
        detail::engine_matrix em;
        rp::engine::options_t eo;
        outcome ready = detail::prepare(m, o, em, eo);
        std::unique_ptr<bool[]> keep;
        if (ready.ok())
            detail::keep_mask(group_pairs, em.m.groups, keep, ready);
        if (ready.ok() && !sink)
            ready = detail::invalid("each_reversal needs a sink");
        if (!ready.ok())
            return ready;
        return detail::run(o, [&](rp::engine::control_t &ctl) {
            // Each batch made public on the thread that found it, handed
            // to the sink in order, one call at a time.
            std::vector<std::vector<reversal>> listed;
            rp::engine::sink_t<rp::engine::reversal_batch_t> stream;
            stream.open = [&](int64_t slots) { listed.resize((size_t)slots); };
            stream.render = [&](const rp::engine::reversal_batch_t &b, int64_t slot) {
                std::vector<reversal> &v = listed[(size_t)slot];
                v.clear();
                for (size_t i = 0; i < b.n; i++)
                    v.push_back(detail::public_reversal(b.reversals[i]));
            };
            stream.write = [&](const rp::engine::reversal_batch_t &, int64_t slot) {
                // The span views the slot's own vector, which the next batch rendered into that
                // slot clears, so a sink that wants to keep reversals has to copy them before it
                // returns.
                if (!sink(std::span<const reversal>(listed[(size_t)slot])))
                    ctl.halt();
            };
            rp::engine::_each_reversal(&em.m, eo, ctl, keep.get(), stream, sizeof(reversal));
        });
    } catch (const std::bad_alloc &) {
        return detail::failure();
    }
}

} // namespace rankpair
