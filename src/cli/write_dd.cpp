// "dd" as text: a line per row pair from the engine's counts (with -x its
// reversals' delta-delta in every cell), formatted on the worker threads,
// written in order; then the group-pair totals.  The sizing pass of the MPI
// programs counts the same lines' bytes without writing them.
#include "cli/write.h"
#include "engine/control.h"
#include "engine/format.h"
#include "engine/output.h"
#include "engine/parts.h"
#include "engine/prepared.h"
#include "cli/progress_line.h"
#include "cli/fail.h"
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace rp::engine {

namespace {

// The group-pair totals' line, written as _dd_last_line renders it, in
// pieces of about 1 MB (with thousands of groups it is hundreds of MB).
void put_last_line(FILE *out, const int64_t *totals, int64_t NP)
{
    constexpr size_t PIECE = (size_t)1 << 20;
    std::vector<char> text(PIECE + 32);
    char *p = text.data();
    memcpy(p, ">\t>", 3);
    p += 3;
    for (int64_t k = 0; k < NP; k++) {
        *p++ = '\t';
        p = put_i64(p, totals[k]);
        if ((size_t)(p - text.data()) >= PIECE) {
            _put(out, text.data(), (size_t)(p - text.data()));
            p = text.data();
        }
    }
    *p++ = '\n';
    _put(out, text.data(), (size_t)(p - text.data()));
}

} // namespace

namespace {

// Row numbers as text: 16-byte slots of the digits and a tab.
struct row_names_t {
    buffer_t<char> text;
    buffer_t<uint8_t> len;     // digits

    explicit row_names_t(uint32_t R)
        : text((size_t)R * 16 + 1, "the row numbers of \"dd\""), len((size_t)R + 1, "the row numbers of \"dd\"")
    {
        for (uint32_t r = 0; r < R; r++) {
            char *s = text + (size_t)r * 16;
            char *e = put_u64(s, (uint64_t)r + 1);
            len[r] = (uint8_t)(e - s);
            *e = '\t';
        }
    }
};

// The lines of a segment, into p, from the block's counts in place;
// returns the end.  With -x every cell: a counted reversal's delta-delta,
// else 0.
template <class T>
char *format_lines(const row_names_t &names, uint32_t R, int64_t NP, const std::string &zeros, bool emit_all,
                   const dd_segment_t &seg, char *p)
{
    uint32_t ra = seg.ra, rb = seg.first_b;
    const T *crow = (const T *)seg.block_counts + (size_t)(ra - seg.block_a0) * R;
    const reversal_t *rev = seg.reversals;
    for (int64_t l = 0; l < seg.n; l++) {
        memcpy(p, names.text + (size_t)ra * 16, 16);
        p += names.len[ra] + 1;
        memcpy(p, names.text + (size_t)rb * 16, 16);
        p += names.len[rb];
        const uint32_t count = crow[rb];
        if (emit_all) {
            if (count) {
                const reversal_t *end = rev + count;
                for (int64_t k = 0; k < NP; k++) {
                    if (rev < end && rev->k == (uint32_t)k) {
                        *p++ = '\t';
                        p = put_e3(p, rev->dd);
                        rev++;
                    } else {
                        memcpy(p, "\t0", 2);
                        p += 2;
                    }
                }
            } else {
                memcpy(p, zeros.data(), 2 * (size_t)NP);
                p += 2 * NP;
            }
        }
        *p++ = '\t';
        p = put_u64(p, count);
        *p++ = '\n';
        if (++rb == R) {
            ra++;
            rb = ra + 1;
            crow += R;
        }
    }
    return p;
}

// The bytes format_lines writes for a segment.  With -x, per group pair
// "\t0", or for a counted reversal "\t%+.3e" of a float: 9 bytes more
// (its exponent has two digits).
template <class T>
int64_t line_bytes(const row_names_t &names, uint32_t R, int64_t NP, bool emit_all, const dd_segment_t &seg)
{
    uint32_t ra = seg.ra, rb = seg.first_b;
    const T *crow = (const T *)seg.block_counts + (size_t)(ra - seg.block_a0) * R;
    int64_t bytes = 0;
    for (int64_t l = 0; l < seg.n; l++) {
        // Two row numbers and the count, each followed by a tab or newline.
        const uint32_t count = crow[rb];
        bytes += names.len[ra] + names.len[rb] + 3 + digits(count);
        if (emit_all)
            bytes += 2 * NP + 9 * (int64_t)count;
        if (++rb == R) {
            ra++;
            rb = ra + 1;
            crow += R;
        }
    }
    return bytes;
}

// The same for the width the engine counts in.
char *format_any(const row_names_t &names, uint32_t R, int64_t NP, const std::string &zeros, bool emit_all,
                 const dd_segment_t &seg, char *p)
{
    switch (seg.width) {
    case 1: return format_lines<uint8_t>(names, R, NP, zeros, emit_all, seg, p);
    case 2: return format_lines<uint16_t>(names, R, NP, zeros, emit_all, seg, p);
    default: return format_lines<uint32_t>(names, R, NP, zeros, emit_all, seg, p);
    }
}

int64_t bytes_any(const row_names_t &names, uint32_t R, int64_t NP, bool emit_all, const dd_segment_t &seg)
{
    switch (seg.width) {
    case 1: return line_bytes<uint8_t>(names, R, NP, emit_all, seg);
    case 2: return line_bytes<uint16_t>(names, R, NP, emit_all, seg);
    default: return line_bytes<uint32_t>(names, R, NP, emit_all, seg);
    }
}

} // namespace

void deltadelta_by_row_pairs(const rank_matrix_t *m, const options_t &opt, bool emit_all, FILE *out)
{
    const int64_t NP = _nchoose2(m->groups);
    const uint32_t R = m->rows;
    const row_names_t names(R);
    // The cells of a line without reversals (-x only).
    std::string zeros;
    if (emit_all) {
        zeros.reserve(2 * (size_t)NP);
        for (int64_t k = 0; k < NP; k++)
            zeros += "\t0";
    }
    const bool sizes_only = opt.part && opt.part->text_bytes;
    std::atomic<int64_t> text_bytes{0};
    // A line: two row numbers, the count, three separators, the cells (a
    // tab and at most 10 characters for a float), and room for the 16-byte
    // copies of the row numbers.
    const size_t maxline = 2 * (size_t)digits(R) + (size_t)digits((uint64_t)NP) + 3 + 16 +
                           (emit_all ? (size_t)NP * 11 : 0);
    std::vector<std::vector<char>> text;
    std::vector<size_t> length;
    dd_sinks_t sinks;
    sinks.pairs = true;
    sinks.counts = false;
    sinks.reversals = emit_all && !sizes_only;
    sinks.segment_bytes = maxline;
    sinks.segments.open = [&](int64_t slots) {
        text.resize((size_t)slots);
        length.resize((size_t)slots);
    };
    sinks.segments.render = [&](const dd_segment_t &seg, int64_t slot) {
        if (sizes_only) {
            text_bytes.fetch_add(bytes_any(names, R, NP, emit_all, seg));
            return;
        }
        std::vector<char> &t = text[(size_t)slot];
        if (t.size() < (size_t)seg.n * maxline + 64)
            t.resize((size_t)seg.n * maxline + 64);
        length[(size_t)slot] = (size_t)(format_any(names, R, NP, zeros, emit_all, seg, t.data()) - t.data());
    };
    sinks.segments.write = [&](const dd_segment_t &, int64_t slot) {
        if (!sizes_only)
            _put(out, text[(size_t)slot].data(), length[(size_t)slot]);
    };
    control_t ctl;
    progress_line_t line("dd", _pairs_before(R, _last_row(opt, R)) - _pairs_before(R, _first_row(opt)));
    ctl.progress = &line;
    std::vector<int64_t> totals;
    _guarded(ctl, [&] { totals = _dd_values(m, opt, ctl, sinks); });
    _stop_on_failure(ctl);
    if (sizes_only)
        *opt.part->text_bytes = text_bytes.load();
    if (opt.part) {
        opt.part->totals = totals;
        return;
    }
    put_last_line(out, totals.data(), NP);
}

} // namespace rp::engine
