// "mdd" as text: per row its CO, VA and ID lines from the engine's
// participation records, formatted on the worker threads (rows of many
// megabytes as they are written), written in order and flushed row by row.
#include "cli/write.h"
#include "engine/alloc.h"
#include "engine/control.h"
#include "engine/format.h"
#include "engine/output.h"
#include "engine/parts.h"
#include "engine/prepared.h"
#include "cli/progress_line.h"
#include "cli/fail.h"
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace rp::engine {

namespace {

// The numbers a row's CO and ID lines hold, 0 .. R (up to 999,999), as
// text: per number one word of a tab and the digits (7 bytes at most) and
// in its last byte the bytes used, so that a field is one load and one
// store.
struct small_numbers_t {
    std::vector<uint64_t> text;

    explicit small_numbers_t(uint32_t R)
    {
        const uint32_t n = std::min<uint32_t>(R, 999999) + 1;
        text.resize(n);
        for (uint32_t v = 0; v < n; v++) {
            char s[24] = {'\t'};
            s[7] = (char)(put_u64(s + 1, v) - s);
            memcpy(&text[v], s, 8);
        }
    }
};

// The same as the copy a row's loops keep in registers (the output is
// bytes, which the compiler must assume may overwrite the table's vector).
struct small_words_t {
    const uint64_t *word;
    uint64_t n;

    // "\t%d" of v; writes up to 8 bytes.
    char *put(char *p, int64_t v) const
    {
        if ((uint64_t)v < n) {
            const uint64_t w = word[(size_t)v];
            memcpy(p, &w, 8);
            return p + (std::endian::native == std::endian::little ? w >> 56 : w & 0xff);
        }
        *p++ = '\t';
        return put_i64(p, v);
    }
};

// "\t%+.3f" of a strongest delta-delta: below 9 in magnitude one 8-byte
// store (7 used) of a word put together from the thousandths' digits;
// others as put_f3 writes them.
struct strongest_text_t {
    uint64_t three[1000];    // "%03d" in bytes 4 .. 6 of a field's word
    uint64_t lead[2][10];    // "\t+d." and "\t-d." in bytes 0 .. 3

    strongest_text_t()
    {
        for (int f = 0; f < 1000; f++) {
            const char s[8] = {0, 0, 0, 0, (char)('0' + f / 100), (char)('0' + f / 10 % 10), (char)('0' + f % 10), 0};
            memcpy(&three[f], s, 8);
        }
        for (int neg = 0; neg < 2; neg++)
            for (int i = 0; i < 10; i++) {
                const char s[8] = {'\t', neg ? '-' : '+', (char)('0' + i), '.', 0, 0, 0, 0};
                memcpy(&lead[neg][i], s, 8);
            }
    }

    char *put(char *p, float v) const
    {
        const double x = (double)v;
        const double ax = std::fabs(x);
        if (ax < 9.0) {    // rounds to at most 9.000: one digit before the point
            const uint32_t n = (uint32_t)std::rint(ax * 1000.0);
            const uint32_t i = n / 1000;
            const uint64_t w = lead[std::signbit(x)][i] | three[n - 1000 * i];
            memcpy(p, &w, 8);
            return p + 7;
        }
        *p++ = '\t';
        return put_f3(p, v, true);
    }
};

// One row's three lines from p; returns the end, having written up to 8
// bytes past it.  Before each element room(p) may hand the text so far on
// and return where to go on (at least 64 bytes of room).
template <class Room>
char *print_row(const small_numbers_t &numbers, const strongest_text_t &val, const participation_t *rec,
                int64_t NK, char *p, Room &&room)
{
    const small_words_t num{numbers.text.data(), numbers.text.size()};
    memcpy(p, "CO", 2);
    p += 2;
    for (int64_t g = 0; g < NK; g++)
        p = num.put(room(p), rec[g].partners);
    memcpy(p, "\nVA", 3);
    p += 3;
    for (int64_t g = 0; g < NK; g++)
        p = val.put(room(p), rec[g].strongest);
    memcpy(p, "\nID", 3);
    p += 3;
    for (int64_t g = 0; g < NK; g++)
        p = num.put(room(p), rec[g].partner + 1);
    *p++ = '\n';
    return p;
}

// Rows of more text than this are formatted as they are written, in pieces
// of PIECE bytes, instead of on the worker threads whole: with thousands of
// groups a row's text is tens of megabytes, and few rows are in flight.
constexpr size_t LONG_ROW = (size_t)8 << 20, PIECE = (size_t)1 << 20;

void write_in_pieces(FILE *out, const small_numbers_t &num, const strongest_text_t &val, const participation_rows_t &b,
                     std::vector<char> &piece)
{
    piece.resize(PIECE + 64);
    char *const start = piece.data(), *const full = start + PIECE;
    for (uint32_t r = 0; r < b.rows; r++) {
        char *const end = print_row(num, val, b.cells + (size_t)r * (size_t)b.group_pairs, b.group_pairs, start,
                                    [&](char *p) {
                                        if (p < full)
                                            return p;
                                        _put(out, start, (size_t)(p - start));
                                        return start;
                                    });
        _put(out, start, (size_t)(end - start));
        _flush_or_die(out);
    }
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
    const small_numbers_t numbers(R);
    const strongest_text_t strongest;
    const bool long_rows = row_text > LONG_ROW;
    std::vector<char> piece;
    // A slot's text, kept from block to block: not cleared (every byte
    // written goes out), grown only for a block of more rows.
    std::vector<buffer_t<char>> text;
    std::vector<size_t> text_rows;
    std::vector<std::vector<size_t>> row_end;
    sink_t<participation_rows_t> sink;
    sink.open = [&](int64_t slots) {
        text.resize((size_t)slots);
        text_rows.assign((size_t)slots, 0);
        row_end.resize((size_t)slots);
    };
    sink.render = [&](const participation_rows_t &b, int64_t slot) {
        if (long_rows)
            return;
        buffer_t<char> &t = text[(size_t)slot];
        if (b.rows > text_rows[(size_t)slot]) {
            t = buffer_t<char>();
            t = buffer_t<char>((size_t)b.rows * row_text + 8, "the text of \"mdd\"");
            text_rows[(size_t)slot] = b.rows;
        }
        std::vector<size_t> &e = row_end[(size_t)slot];
        e.resize(b.rows);
        char *const start = t, *p = start;
        for (uint32_t r = 0; r < b.rows; r++) {
            p = print_row(numbers, strongest, b.cells + (size_t)r * (size_t)NK, NK, p, [](char *q) { return q; });
            e[r] = (size_t)(p - start);
        }
    };
    sink.write = [&](const participation_rows_t &b, int64_t slot) {
        if (long_rows) {
            write_in_pieces(out, numbers, strongest, b, piece);
            return;
        }
        const char *t = text[(size_t)slot];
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
