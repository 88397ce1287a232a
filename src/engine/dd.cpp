// "dd": exhaustive delta-delta, on every core.
//
// The rows go in strips of S fixed rows.  A strip's work is counting tiles
// (the strip's rows against a few partner chunks: the counted reversals of
// every pair into the strip's counts buffer) and then formatting segments
// (a bounded run of its lines, from the counts; written in order through
// sequence.h).  The threads take the units of all strips from one list,
// in the order T(0), T(1), F(0), T(2), F(1), ...: a segment waits only for
// its own strip's tiles, a tile only for the segments of the strip that
// used its counts buffer NB strips before, both handed out well before it.
// With -x a line whose pair counts a reversal is recomputed for its cells,
// the literal way.
#include "engine/engine.h"
#include "engine/dispatch.h"
#include "engine/output.h"
#include "engine/prepared.h"
#include "engine/format.h"
#include "engine/sequence.h"
#include "core/primitives.h"
#include "core/fail.h"
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <omp.h>
#include <sched.h>
#include <vector>

namespace rp::engine {

namespace {

// Row numbers as text: 16-byte slots of the digits and a tab.
struct row_names_t {
    char *text;
    uint8_t *len;     // digits
};

row_names_t make_names(uint32_t R)
{
    row_names_t n;
    n.text = (char *)_alloc((size_t)R * 16, "the row numbers of \"dd\"");
    n.len = (uint8_t *)_alloc(R, "the row numbers of \"dd\"");
    for (uint32_t r = 0; r < R; r++) {
        char *s = n.text + (size_t)r * 16;
        char *e = put_u64(s, (uint64_t)r + 1);
        n.len[r] = (uint8_t)(e - s);
        *e = '\t';
    }
    return n;
}

// The cells of one line with -x, as the literal loop decides them.
char *cells(const rank_matrix_t *m, const rules_t &rules, uint32_t ra, uint32_t rb, const char *zeros, char *p)
{
    const int G = (int)m->groups;
    const float *pa = _row_ptr(m, (int)ra);
    const float *pb = _row_ptr(m, (int)rb);
    int c1 = 0;
    for (int g1 = 0; g1 < G; g1++) {
        const int N1 = (int)m->group_size[g1];
        float D1 = 0.0f;
        const int R1 = _mean_difference(pa + c1, pb + c1, N1, &D1);
        if (R1 != 0) {
            int c2 = c1 + N1;
            for (int g2 = g1 + 1; g2 < G; g2++) {
                const int N2 = (int)m->group_size[g2];
                float D2 = 0.0f;
                const int R2 = _mean_difference(pa + c2, pb + c2, N2, &D2);
                if (IS_REVERSAL(R1, R2) && _dd_threshold_test(rules, D1, D2)) {
                    *p++ = '\t';
                    p = put_e3(p, D2 - D1);
                } else {
                    memcpy(p, "\t0", 2);
                    p += 2;
                }
                c2 += N2;
            }
        } else {
            const size_t n = 2 * (size_t)(G - g1 - 1);
            memcpy(p, zeros, n);
            p += n;
        }
        c1 += N1;
    }
    return p;
}

int digits(uint64_t v)
{
    int n = 1;
    while (v >= 10) {
        v /= 10;
        n++;
    }
    return n;
}

void wait_for(const std::atomic<int64_t> &count, int64_t value)
{
    while (count.load() < value)
        sched_yield();
}

struct strip_t {
    uint32_t s0, s1;          // fixed rows
    uint32_t ch0, tiles;      // first partner chunk, counting tiles
    int64_t lines, segments, seg0;
};

struct unit_t {
    uint32_t strip, index;
    bool segment;
};

// The lines [first, first + n) of a strip (clipped to its end), from its
// counts, into buf; returns the end.
char *format_lines(const rank_matrix_t *m, const rules_t &rules, const row_names_t &names, const char *zeros, bool emit_all,
                   const strip_t &st, int64_t first, int64_t n, const uint32_t *cnt, size_t stride, char *buf)
{
    const uint32_t R = m->rows;
    const int64_t NP = _nchoose2(m->groups);
    n = st.lines - first < n ? st.lines - first : n;
    uint32_t ra = st.s0;
    while (first >= (int64_t)(R - 1 - ra)) {
        first -= R - 1 - ra;
        ra++;
    }
    uint32_t rb = ra + 1 + (uint32_t)first;
    const uint32_t *crow = cnt + (size_t)(ra - st.s0) * stride;
    char *p = buf;
    for (int64_t l = 0; l < n; l++) {
        memcpy(p, names.text + (size_t)ra * 16, 16);
        p += names.len[ra] + 1;
        memcpy(p, names.text + (size_t)rb * 16, 16);
        p += names.len[rb];
        const uint32_t count = crow[rb];
        if (emit_all) {
            if (count) {
                p = cells(m, rules, ra, rb, zeros, p);
            } else {
                memcpy(p, zeros, 2 * (size_t)NP);
                p += 2 * NP;
            }
        }
        *p++ = '\t';
        p = put_u64(p, count);
        *p++ = '\n';
        if (++rb == R) {
            ra++;
            rb = ra + 1;
            crow += stride;
        }
    }
    return p;
}

} // namespace

void deltadelta_by_row_pairs(const rank_matrix_t *m, const options_t &opt, bool emit_all, FILE *out)
{
    const int G = (int)m->groups;
    const int64_t NP = _nchoose2(G);
    int64_t *col_margin = (int64_t *)_zalloc((size_t)NP * sizeof(int64_t), "the group-pair counters of \"dd\"");
    const uint32_t R = m->rows;
    prepared_t PM;
    _prepare(m, &PM);
    const kernel_rules_t t = _rules(opt.rules, &PM);
    const kernels_t &K = _kernels(opt.simd);
    const row_names_t names = make_names(R);

    const uint32_t nch = PM.L.nchunks;
    const size_t stride = (size_t)nch * LANES;
    // Strip height: each counts buffer takes at most about dd_counts_bytes.
    size_t S = opt.tuning.dd_counts_bytes / (stride * sizeof(uint32_t) + 1) / LANES * LANES;
    S = S < 16 ? 16 : S > 256 ? 256 : S;
    const int NB = 3;
    uint32_t *cnt[NB];
    for (int i = 0; i < NB; i++)
        cnt[i] = (uint32_t *)_alloc(S * stride * sizeof(uint32_t), "the counts of \"dd\"");
    char *zeros = (char *)_alloc(2 * (size_t)NP + 1, "the output buffer of \"dd\"");
    for (int64_t k = 0; k < NP; k++)
        memcpy(zeros + 2 * k, "\t0", 2);

    // A line: two row numbers, the count, three separators, the cells (a
    // tab and at most 10 characters for a float), and room for the 16-byte
    // copies of the row numbers.
    const size_t maxline = 2 * (size_t)digits(R) + (size_t)digits((uint64_t)NP) + 3 + 16 +
                           (emit_all ? (size_t)NP * 11 : 0);
    const int64_t seg_lines = opt.tuning.out_bytes / maxline ? (int64_t)(opt.tuning.out_bytes / maxline) : 1;
    const uint32_t TILE = opt.tuning.dd_tile_chunks ? opt.tuning.dd_tile_chunks : 1;

    std::vector<strip_t> strips;
    int64_t nseg = 0;
    for (uint32_t s0 = 0; s0 < R; s0 += (uint32_t)S) {
        strip_t st;
        st.s0 = s0;
        st.s1 = R - s0 > S ? s0 + (uint32_t)S : R;
        st.ch0 = (s0 + 1) / LANES;
        st.tiles = (nch - st.ch0 + TILE - 1) / TILE;
        st.lines = _pairs_before(R, st.s1) - _pairs_before(R, s0);
        st.segments = (st.lines + seg_lines - 1) / seg_lines;
        st.seg0 = nseg;
        nseg += st.segments;
        strips.push_back(st);
    }
    const uint32_t ns = (uint32_t)strips.size();
    std::vector<unit_t> units;
    auto add = [&](uint32_t s, bool segment) {
        const uint32_t n = segment ? (uint32_t)strips[s].segments : strips[s].tiles;
        for (uint32_t i = 0; i < n; i++)
            units.push_back(unit_t{s, i, segment});
    };
    for (uint32_t s = 0; s < ns; s++) {
        add(s, false);
        if (s)
            add(s - 1, true);
    }
    if (ns)
        add(ns - 1, true);
    std::vector<std::atomic<int64_t>> tiles_done(ns), segments_done(ns);

    const int64_t window = 4 * (int64_t)omp_get_max_threads();
    const size_t slot_bytes = (size_t)seg_lines * maxline + 64;
    char *slots = (char *)_alloc((size_t)window * slot_bytes, "the output buffer of \"dd\"");
    std::vector<size_t> length((size_t)window);
    sequence_t seq(nseg, window);
    auto write = [&](int64_t o) { _put(out, slots + (size_t)(o % window) * slot_bytes, length[(size_t)(o % window)]); };
    std::atomic<size_t> next{0};

#pragma omp parallel
    {
        int64_t *colm = (int64_t *)_zalloc((size_t)NP * sizeof(int64_t), "the group-pair counters of \"dd\"");
        scratch_t SC;
        _scratch_init(&SC, G);
        for (size_t u; (u = next.fetch_add(1)) < units.size();) {
            const unit_t U = units[u];
            const strip_t &st = strips[U.strip];
            uint32_t *const c = cnt[U.strip % NB];
            if (!U.segment) {
                if (U.strip >= (uint32_t)NB)
                    wait_for(segments_done[U.strip - NB], strips[U.strip - NB].segments);
                const uint32_t a = st.ch0 + U.index * TILE;
                K.dd_tile(&PM.L, &t, st.s0, st.s1, a, a + TILE < nch ? a + TILE : nch, c, stride, colm, &SC);
                tiles_done[U.strip].fetch_add(1);
                continue;
            }
            const int64_t o = st.seg0 + U.index;
            seq.wait_slot(o);
            wait_for(tiles_done[U.strip], st.tiles);
            char *const buf = slots + (size_t)(o % window) * slot_bytes;
            char *const p = format_lines(m, opt.rules, names, zeros, emit_all, st, U.index * seg_lines, seg_lines,
                                         c, stride, buf);
            length[(size_t)(o % window)] = (size_t)(p - buf);
            segments_done[U.strip].fetch_add(1);
            seq.finish(o, write);
        }
#pragma omp critical(rp_engine_dd)
        for (int64_t k = 0; k < NP; k++)
            col_margin[k] += colm[k];
        _scratch_free(&SC);
        free(colm);
    }
    free(slots);
    free(zeros);
    for (int i = 0; i < NB; i++)
        free(cnt[i]);
    free(names.text);
    free(names.len);
    _release(&PM);

    char *line = (char *)_alloc((size_t)NP * 21 + 8, "the output buffer of \"dd\"");
    char *p = line;
    memcpy(p, ">\t>", 3);
    p += 3;
    for (int64_t k = 0; k < NP; k++) {
        *p++ = '\t';
        p = put_i64(p, col_margin[k]);
    }
    *p++ = '\n';
    _put(out, line, (size_t)(p - line));
    free(line);
    free(col_margin);
}

} // namespace rp::engine
