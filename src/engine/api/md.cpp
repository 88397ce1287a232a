// md(): the bins per group, their counts and the uninformative pairs.
#include "engine/api/call.h"

namespace rankpair {

// The bin counts per group are gathered for every call, whereas the bins and flags of single pairs
// go out only through the streams the request gives. Both streams are checked before the run,
// `bins` first, so its error wins if both are wrong.
result<md_result> md(const matrix_view &m, const options &o, const md_request &request)
{
    using rp::engine::md_flags_t;
    using rp::engine::md_segment_t;
    try {
        detail::engine_matrix em;
        rp::engine::options_t eo;
        outcome ready = detail::prepare(m, o, em, eo);
        if (ready.ok())
            ready = detail::check(request.bins, "md_request::bins");
        if (ready.ok())
            ready = detail::check(request.flag_stream, "md_request::flag_stream");
        if (!ready.ok())
            return detail::with<md_result>(ready);
        md_result value;
        // One row of five zeros per group has to exist before the run, because group_done writes
        // into it by index and never grows it.
        value.bins.assign(em.m.groups, {0, 0, 0, 0, 0});
        // A flag stream switches the flags on by itself, even where request.flags is false.
        const bool flags = request.flags || detail::given(request.flag_stream);
        int64_t uninformative = -1;
        const outcome x = detail::run(o, [&](rp::engine::control_t &ctl) {
            detail::relay<md_batch> bins{request.bins, ctl, {}, {}};
            detail::relay<md_flag_batch> flag_out{request.flag_stream, ctl, {}, {}};
            rp::engine::md_sinks_t sinks;
            sinks.base = 0;
            sinks.bins = detail::given(request.bins);
            sinks.flags = flags;
            // The segment callbacks are set only when there is a stream to feed, in step with
            // sinks.bins.
            if (sinks.bins) {
                sinks.segments.open = [&](int64_t slots) { bins.open(slots); };
                sinks.segments.render = [&](const md_segment_t &s, int64_t slot) {
                    // Stored before bins.render(), which formats whatever batch the slot holds.
                    bins.batches[(size_t)slot] = md_batch{(uint32_t)s.group, (uint64_t)s.first_pair, (size_t)s.n, s.bins};
                    bins.render(slot);
                };
                sinks.segments.write = [&](const md_segment_t &, int64_t slot) { bins.write(slot); };
            }
            sinks.group_done = [&](int g, const int64_t *b) {
                for (int k = 0; k < 5; k++)
                    value.bins[(size_t)g][(size_t)k] = b[k];
            };
            if (detail::given(request.flag_stream)) {
                sinks.flag_stream.open = [&](int64_t slots) { flag_out.open(slots); };
                sinks.flag_stream.render = [&](const md_flags_t &f, int64_t slot) {
                    flag_out.batches[(size_t)slot] = md_flag_batch{(uint64_t)f.first_pair, (size_t)f.n, f.flags};
                    flag_out.render(slot);
                };
                sinks.flag_stream.write = [&](const md_flags_t &, int64_t slot) { flag_out.write(slot); };
            }
            uninformative = rp::engine::_md_values(&em.m, eo, ctl, sinks);
        });
        result<md_result> r = detail::with<md_result>(x);
        if (x.ok()) {
            // -1 tells the caller that uninformative pairs were not counted, as opposed to a count
            // of 0. The engine's return value is used only when flags were on.
            value.uninformative = flags ? uninformative : -1;
            r.value = std::move(value);
        }
        return r;
    } catch (const std::bad_alloc &) {
        return detail::with<md_result>(detail::failure());
    }
}

} // namespace rankpair
