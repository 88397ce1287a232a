// "md" as text: per group its number, the bins as digits (the engine makes
// them as bytes from '0') and the five counts; then, with the flag line, the
// row-pair flags as digits.  A part of an MPI run writes only its digits
// and hands its counts on.
#include "cli/write.h"
#include "engine/control.h"
#include "engine/format.h"
#include "engine/output.h"
#include "engine/parts.h"
#include "engine/prepared.h"
#include "cli/progress_line.h"
#include "cli/fail.h"
#include <string>

namespace rp::engine {

void delta_by_column_group(const rank_matrix_t *m, const options_t &opt, bool emit_all, FILE *out)
{
    const int G = (int)m->groups;
    const uint32_t R = m->rows;
    part_t *const part = opt.part;
    const int64_t P = _pairs_before(R, _last_row(opt, R)) - _pairs_before(R, _first_row(opt));
    if (part)
        part->totals.assign(5 * (size_t)G, 0);
    md_sinks_t sinks;
    sinks.base = '0';
    sinks.bins = emit_all;
    sinks.flags = opt.rules.flag_line;
    int headed = -1;    // the last group whose line has begun
    auto head = [&](int g) {
        if (part || headed == g)
            return;
        const std::string h = _md_head(g, emit_all);
        _put(out, h.data(), h.size());
        headed = g;
    };
    sinks.segments.write = [&](const md_segment_t &b, int64_t) {
        head(b.group);
        if (emit_all)
            _put(out, (const char *)b.bins, (size_t)b.n);
    };
    sinks.group_done = [&](int g, const int64_t *bins) {
        if (part) {
            for (int b = 0; b < 5; b++)
                part->totals[5 * (size_t)g + b] = bins[b];
            if (part->group_done)
                part->group_done(g, bins);
            return;
        }
        head(g);
        const std::string tail = _md_tail(bins);
        _put(out, tail.data(), tail.size());
    };
    sinks.flag_stream.open = [&](int64_t) {
        if (!part)
            fputs("#\t", out);
    };
    sinks.flag_stream.write = [&](const md_flags_t &f, int64_t) { _put(out, (const char *)f.flags, (size_t)f.n); };
    control_t ctl;
    progress_line_t line("md", P * G, G);
    ctl.progress = &line;
    _guarded(ctl, [&] { _md_values(m, opt, ctl, sinks); });
    _stop_on_failure(ctl);
    if (opt.rules.flag_line && !part)
        fputc('\n', out);
}

} // namespace rp::engine
