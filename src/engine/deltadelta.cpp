// "dd": exhaustive delta-delta, on every core.
//
// The rows go in strips of S fixed rows.  For each strip the threads first
// count the reversals of every pair (r, rb) of the strip into a counts
// buffer (tiles of the strip's rows against a few partner chunks), then
// format the strip's lines in segments of bounded size, written in order.
// Two counts buffers alternate, so the counting of a strip can start while
// the lines of the one before are still being written.  With -x a line
// whose pair counts a reversal is recomputed for its cells, the literal way.
#include "engine.h"
#include "engine/common.h"
#include "engine/format.h"
#include "analyses.h"
#include "fail.h"
#include <cstdlib>
#include <cstring>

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
char *cells(const rank_matrix_t *m, uint32_t ra, uint32_t rb, const char *zeros, char *p)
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
                if (IS_REVERSAL(R1, R2) && _dd_threshold_test(D1, D2)) {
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

} // namespace

void deltadelta_by_row_pairs(const rank_matrix_t *m, bool emit_all, FILE *out)
{
    const int G = (int)m->groups;
    const int64_t NP = _nchoose2(G);
    int64_t *col_margin = (int64_t *)_zalloc((size_t)NP * sizeof(int64_t), "the group-pair counters of \"dd\"");
    const uint32_t R = m->rows;
    prepared_t PM;
    _prepare(m, &PM);
    const rules_t t = _rules(&PM);
    const kernels_t &K = _kernels();
    const row_names_t names = make_names(R);

    const uint32_t nch = PM.L.nchunks;
    const size_t stride = (size_t)nch * LANES;
    // Strip height: each counts buffer takes at most about dd_counts_bytes.
    size_t S = _tuning.dd_counts_bytes / (stride * sizeof(uint32_t) + 1) / LANES * LANES;
    S = S < 16 ? 16 : S > 256 ? 256 : S;
    uint32_t *cnt[2];
    for (int i = 0; i < 2; i++)
        cnt[i] = (uint32_t *)_alloc(S * stride * sizeof(uint32_t), "the counts of \"dd\"");
    char *zeros = (char *)_alloc(2 * (size_t)NP + 1, "the output buffer of \"dd\"");
    for (int64_t k = 0; k < NP; k++)
        memcpy(zeros + 2 * k, "\t0", 2);

    const size_t maxline = 64 + (emit_all ? (size_t)NP * 16 : 0);
    const int64_t seg_lines = _tuning.out_bytes / maxline ? (int64_t)(_tuning.out_bytes / maxline) : 1;
    const uint32_t TILE = _tuning.dd_tile_chunks ? _tuning.dd_tile_chunks : 1;

#pragma omp parallel
    {
        int64_t *colm = (int64_t *)_zalloc((size_t)NP * sizeof(int64_t), "the group-pair counters of \"dd\"");
        scratch_t SC;
        _scratch_init(&SC, G);
        char *buf = (char *)_alloc((size_t)seg_lines * maxline + 64, "the output buffer of \"dd\"");
        int it = 0;
        for (uint32_t s0 = 0; s0 < R; s0 += (uint32_t)S, it++) {
            const uint32_t s1 = R - s0 > S ? s0 + (uint32_t)S : R;
            uint32_t *const c = cnt[it & 1];
            const uint32_t ch0 = (s0 + 1) / LANES;
            const uint32_t ntiles = (nch - ch0 + TILE - 1) / TILE;
#pragma omp for schedule(dynamic, 1)
            for (uint32_t i = 0; i < ntiles; i++) {
                const uint32_t a = ch0 + i * TILE;
                K.dd_tile(&PM.L, &t, s0, s1, a, a + TILE < nch ? a + TILE : nch, c, stride, colm, &SC);
            }
            const int64_t lines = _pairs_before(R, s1) - _pairs_before(R, s0);
            const int64_t nseg = (lines + seg_lines - 1) / seg_lines;
#pragma omp for schedule(dynamic, 1) ordered nowait
            for (int64_t j = 0; j < nseg; j++) {
                int64_t skip = j * seg_lines;
                const int64_t n = lines - skip < seg_lines ? lines - skip : seg_lines;
                uint32_t ra = s0;
                while (skip >= (int64_t)(R - 1 - ra)) {
                    skip -= R - 1 - ra;
                    ra++;
                }
                uint32_t rb = ra + 1 + (uint32_t)skip;
                const uint32_t *crow = c + (size_t)(ra - s0) * stride;
                char *p = buf;
                for (int64_t l = 0; l < n; l++) {
                    memcpy(p, names.text + (size_t)ra * 16, 16);
                    p += names.len[ra] + 1;
                    memcpy(p, names.text + (size_t)rb * 16, 16);
                    p += names.len[rb];
                    const uint32_t count = crow[rb];
                    if (emit_all) {
                        if (count) {
                            p = cells(m, ra, rb, zeros, p);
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
#pragma omp ordered
                _put(out, buf, (size_t)(p - buf));
            }
        }
#pragma omp critical(rp_engine_dd)
        for (int64_t k = 0; k < NP; k++)
            col_margin[k] += colm[k];
        free(buf);
        _scratch_free(&SC);
        free(colm);
    }
    free(zeros);
    free(cnt[0]);
    free(cnt[1]);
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
