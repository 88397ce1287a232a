// "md": marginalised delta by column group, on every core.  The work is one
// sequence of items: for each group in turn, runs of whole rows against all
// later rows.  Each item's digits go to a bounded slot buffer and out in
// item order; the writer adds the group line's head and histogram.
#include "engine.h"
#include "engine/common.h"
#include "engine/format.h"
#include "engine/sequence.h"
#include "fail.h"
#include <cstdlib>
#include <cstring>
#include <omp.h>
#include <vector>

namespace rp::engine {

void delta_by_column_group(const rank_matrix_t *m, bool emit_all, FILE *out)
{
    const int G = (int)m->groups;
    const uint32_t R = m->rows;
    const int64_t P = _nchoose2(R);
    char *flags = nullptr;
    if (UNINFORMATIVE_GENES) {
        flags = (char *)_alloc((size_t)P, "the row-pair flags of \"md\"");
        memset(flags, '0', (size_t)P);
    }
    prepared_t PM;
    _prepare(m, &PM);
    const rules_t t = _rules(&PM);
    const kernels_t &K = _kernels();

    // Row runs with at most md_item_pairs pairs (at least one row); the
    // same runs for every group.
    const int64_t budget = _tuning.md_item_pairs;
    std::vector<uint32_t> first{0};
    for (uint32_t r = 0, n = 0; r < R; r++) {
        const int64_t pairs = R - 1 - r;
        if (n && n + pairs > budget) {
            first.push_back(r);
            n = 0;
        }
        n += (uint32_t)pairs;
    }
    first.push_back(R);
    const int64_t runs = (int64_t)first.size() - 1;
    int64_t widest = 1;
    for (int64_t i = 0; i < runs; i++) {
        const int64_t n = _pairs_before(R, first[i + 1]) - _pairs_before(R, first[i]);
        widest = n > widest ? n : widest;
    }

    // Four items in flight per thread absorb the spread of item times; no
    // more than the runs of one group, so that the items of two groups in
    // flight never share a row's flags.
    int64_t window = 4 * (int64_t)omp_get_max_threads();
    window = window < runs ? window : runs;
    std::vector<char *> text(window);
    std::vector<int64_t> hist(5 * window);
    for (char *&b : text)
        b = emit_all ? (char *)_alloc((size_t)widest, "the output buffer of \"md\"") : nullptr;
    int64_t total[5] = {0, 0, 0, 0, 0};
    sequence_t seq((int64_t)G * runs, window);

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
            _put(out, text[slot], (size_t)(_pairs_before(R, first[run + 1]) - _pairs_before(R, first[run])));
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
#pragma omp parallel
    for (int64_t i; (i = seq.take()) >= 0;) {
        const int g = (int)(i / runs);
        const int64_t run = i % runs, slot = i % window;
        const uint32_t r0 = first[run], r1 = first[run + 1];
        int64_t *h = &hist[5 * slot];
        memset(h, 0, 5 * sizeof *h);
        K.md_rows(&PM.L, &t, g, r0, r1, text[slot], flags ? flags + _pairs_before(R, r0) : nullptr, h);
        seq.finish(i, write);
    }
    for (char *b : text)
        free(b);
    _release(&PM);
    if (UNINFORMATIVE_GENES) {
        fputs("#\t", out);
        _put(out, flags, (size_t)P);
        fputc('\n', out);
        free(flags);
    }
}

} // namespace rp::engine
