// "md": marginalised delta by column group, on every core.  The work is one
// sequence of items: for each group in turn, runs of whole rows against all
// later rows.  Each item's digits go to a bounded slot buffer and out in
// item order; the writer adds the group line's head and histogram.  The
// row-pair flags are kept as bits and turned into digits when written.
#include "engine/engine.h"
#include "engine/dispatch.h"
#include "engine/output.h"
#include "engine/prepared.h"
#include "engine/format.h"
#include "engine/sequence.h"
#include "core/fail.h"
#include <cstdlib>
#include <cstring>
#include <omp.h>
#include <vector>

namespace rp::engine {

namespace {

// The flag line's digits for pairs [from, from + n), from a multiple of 8.
void flag_digits(const uint64_t *bits, int64_t from, int64_t n, char *out)
{
    const uint8_t *b = (const uint8_t *)bits + from / 8;
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t d = 0x3030303030303030ull | SPREAD.v[b[i / 8]];
        memcpy(out + i, &d, 8);
    }
    for (; i < n; i++)
        out[i] = (char)('0' + (b[i / 8] >> (i % 8) & 1));
}

} // namespace

void delta_by_column_group(const rank_matrix_t *m, const options_t &opt, bool emit_all, FILE *out)
{
    const int G = (int)m->groups;
    const uint32_t R = m->rows;
    const int64_t P = _nchoose2(R);
    uint64_t *flags = nullptr;
    if (opt.rules.flag_line)
        flags = (uint64_t *)_zalloc((size_t)(P + 63) / 64 * 8, "the row-pair flags of \"md\"");
    prepared_t PM;
    _prepare(m, &PM);
    const kernel_rules_t t = _rules(opt.rules, &PM);
    const kernels_t &K = _kernels(opt.simd);

    // Row runs with at most md_item_pairs pairs (at least one row); the
    // same runs for every group.
    const int64_t budget = opt.tuning.md_item_pairs;
    std::vector<uint32_t> first{0};
    int64_t n = 0;
    for (uint32_t r = 0; r < R; r++) {
        const int64_t pairs = R - 1 - r;
        if (n && n + pairs > budget) {
            first.push_back(r);
            n = 0;
        }
        n += pairs;
    }
    first.push_back(R);
    const int64_t runs = (int64_t)first.size() - 1;
    int64_t widest = 1;
    for (int64_t i = 0; i < runs; i++) {
        const int64_t w = _pairs_before(R, first[i + 1]) - _pairs_before(R, first[i]);
        widest = w > widest ? w : widest;
    }

    // Four items in flight per thread absorb the spread of item times; no
    // more than the runs of one group, so that items of two groups in
    // flight never touch the same flag words.
    int64_t window = 4 * (int64_t)omp_get_max_threads();
    window = window < runs ? window : runs;
    // The slots, in one block; the flag line reuses them.
    const int64_t flag_slots = 2 * (int64_t)omp_get_max_threads();
    const int64_t slots = window > flag_slots ? window : flag_slots;
    char *slot_text = (char *)_alloc((size_t)slots * (size_t)widest, "the output buffer of \"md\"");
    auto text = [&](int64_t slot) { return slot_text + (size_t)slot * (size_t)widest; };
    std::vector<int64_t> hist(5 * (size_t)window);
    int64_t total[5] = {0, 0, 0, 0, 0};

    // Item i: group i / runs, run i % runs.
    auto write = [&](int64_t i) {
        const int g = (int)(i / runs);
        const int64_t run = i % runs, slot = i % window;
        if (run == 0) {
            char head[24];
            char *p = put_i64(head, g + 1);
            if (emit_all)
                *p++ = '\t';
            _put(out, head, (size_t)(p - head));
        }
        if (emit_all)
            _put(out, text(slot), (size_t)(_pairs_before(R, first[run + 1]) - _pairs_before(R, first[run])));
        for (int b = 0; b < 5; b++)
            total[b] += hist[5 * slot + b];
        if (run == runs - 1) {
            char tail[5 * 21 + 2];
            char *p = tail;
            for (int b = 0; b < 5; b++) {
                *p++ = '\t';
                p = put_i64(p, total[b]);
                total[b] = 0;
            }
            *p++ = '\n';
            _put(out, tail, (size_t)(p - tail));
        }
    };
    {
        sequence_t seq((int64_t)G * runs, window);
#pragma omp parallel
        for (int64_t i; (i = seq.take()) >= 0;) {
            const int64_t run = i % runs, slot = i % window;
            int64_t *h = &hist[5 * (size_t)slot];
            memset(h, 0, 5 * sizeof *h);
            K.md_rows(&PM.L, &t, (int)(i / runs), first[run], first[run + 1], emit_all ? text(slot) : nullptr,
                      flags, h);
            seq.finish(i, write);
        }
    }
    _release(&PM);

    if (opt.rules.flag_line) {
        fputs("#\t", out);
        // The digits in blocks the size of a slot (a multiple of 8 but for
        // the last), made on every core, written in order.
        const int64_t block = widest >= 8 ? widest / 8 * 8 : 8;
        char *digits = block <= widest ? slot_text
                                       : (char *)_alloc((size_t)block * (size_t)flag_slots, "the output buffer of \"md\"");
        const int64_t nblocks = (P + block - 1) / block;
        auto length = [&](int64_t j) { return (size_t)(P - j * block < block ? P - j * block : block); };
        sequence_t seq(nblocks, flag_slots);
#pragma omp parallel
        for (int64_t i; (i = seq.take()) >= 0;) {
            flag_digits(flags, i * block, (int64_t)length(i), digits + (size_t)(i % flag_slots) * block);
            seq.finish(i, [&](int64_t j) { _put(out, digits + (size_t)(j % flag_slots) * block, length(j)); });
        }
        if (digits != slot_text)
            free(digits);
        fputc('\n', out);
        free(flags);
    }
    free(slot_text);
}

} // namespace rp::engine
