// "mdd" as text: per row its CO, VA and ID lines from the engine's
// participation records, formatted on the worker threads, written in order
// and flushed row by row.
#include "cli/write.h"
#include "engine/control.h"
#include "engine/format.h"
#include "engine/output.h"
#include "engine/parts.h"
#include "engine/prepared.h"
#include "cli/progress_line.h"
#include "cli/fail.h"
#include <cstring>
#include <vector>

namespace rp::engine {

namespace {

char *print_row(const participation_t *rec, int64_t NK, char *p)
{
    memcpy(p, "CO", 2);
    p += 2;
    for (int64_t g = 0; g < NK; g++) {
        *p++ = '\t';
        p = put_i64(p, rec[g].partners);
    }
    memcpy(p, "\nVA", 3);
    p += 3;
    for (int64_t g = 0; g < NK; g++) {
        *p++ = '\t';
        p = put_f3(p, rec[g].strongest, true);
    }
    memcpy(p, "\nID", 3);
    p += 3;
    for (int64_t g = 0; g < NK; g++) {
        *p++ = '\t';
        p = put_i64(p, rec[g].partner + 1);
    }
    *p++ = '\n';
    return p;
}

} // namespace

void gene_participation(const rank_matrix_t *m, const options_t &opt, FILE *out)
{
    const uint32_t R = m->rows;
    const int64_t NK = _nchoose2(m->groups);
    const uint32_t first = _first_row(opt), last = _last_row(opt, R);
    // Text of one row: three heads and newlines, and per group pair a count
    // and a partner (at most the digits of R each) and a value (|DD| < 2:
    // "+x.xxx"), each after a tab.
    const size_t row_text = 9 + (size_t)NK * (2 * (size_t)digits(R) + 9);
    std::vector<std::vector<char>> text;
    std::vector<std::vector<size_t>> row_end;
    sink_t<participation_rows_t> sink;
    sink.open = [&](int64_t slots) {
        text.resize((size_t)slots);
        row_end.resize((size_t)slots);
    };
    sink.render = [&](const participation_rows_t &b, int64_t slot) {
        std::vector<char> &t = text[(size_t)slot];
        std::vector<size_t> &e = row_end[(size_t)slot];
        t.resize((size_t)b.rows * row_text);
        e.resize(b.rows);
        char *p = t.data();
        for (uint32_t r = 0; r < b.rows; r++) {
            p = print_row(b.cells + (size_t)r * (size_t)NK, NK, p);
            e[r] = (size_t)(p - t.data());
        }
    };
    sink.write = [&](const participation_rows_t &b, int64_t slot) {
        const char *t = text[(size_t)slot].data();
        size_t at = 0;
        for (uint32_t r = 0; r < b.rows; r++) {
            const size_t e = row_end[(size_t)slot][r];
            _put(out, t + at, e - at);
            _flush_or_die(out);
            at = e;
        }
    };
    control_t ctl;
    progress_line_t line("mdd", (int64_t)(last > first ? last - first : 0) * (R ? R - 1 : 0), 2);
    ctl.progress = &line;
    _guarded(ctl, [&] { _participation_values(m, opt, ctl, sink); });
    _stop_on_failure(ctl);
}

} // namespace rp::engine
