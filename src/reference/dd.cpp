// "dd": exhaustive delta-delta, the literal loop.
#include "reference/analyses.h"
#include "cli/fail.h"
#include <cinttypes>
#include <cstdlib>

namespace rp {

// Compares each unordered row pair once, and within it each pair of groups g1 < g2. The line's
// last field counts the reversals of that row pair, while col_margin sums them per group pair over
// all row pairs for the closing line. Time grows with the square of the rows.
void _deltadelta_by_row_pairs(const rank_matrix_t *m, const rules_t &rules, bool emit_all, FILE *out)
{
    const int G = (int)m->groups;
    const int64_t npairs = _nchoose2(G);
    // 64-bit counters: from about 65,536 rows on a group pair can count more
    // than 2^31 - 1 row pairs.
    int64_t *col_margin = (int64_t *)calloc(npairs > 0 ? (size_t)npairs : 1, sizeof(int64_t));
    if (!col_margin)
        _out_of_memory("the group-pair counters of \"dd\"");

    const float *pa = _row_ptr(m, 0);
    for (uint32_t ra = 0; ra < m->rows; ra++, pa += m->columns) {
        const float *pb = pa + m->columns;
        for (uint32_t rb = ra + 1; rb < m->rows; rb++, pb += m->columns) {
            // The cursor restarts for each row pair and must step once per group pair, counted or
            // not, so that a slot means the same pair throughout. For G = 4 the slots are (0,1),
            // (0,2), (0,3), (1,2), (1,3), (2,3).
            int64_t *col_cursor = col_margin;
            int c1 = 0;
            int row_margin = 0;
            fprintf(out, "%d\t%d", (int)(ra + 1), (int)(rb + 1));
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
                        // The deltas are set only for a non-zero direction, which a reversal
                        // guarantees for both groups.
                        if (IS_REVERSAL(R1, R2) && _dd_threshold_test(rules, D1, D2)) {
                            if (emit_all)
                                fprintf(out, "\t%+.3e", (double)(D2 - D1));
                            ++*col_cursor;
                            ++row_margin;
                        } else if (emit_all) {
                            fputs("\t0", out);
                        }
                        col_cursor++;
                        c2 += N2;
                    }
                } else {
                    // A group without direction skips all its pairs at once: with G = 4 and g1 = 1
                    // the cursor moves by 2, past (1,2) and (1,3). The zeros keep the columns
                    // aligned when every value is printed.
                    const int n = G - g1 - 1;
                    col_cursor += n;
                    if (emit_all)
                        for (int k = 0; k < n; k++)
                            fputs("\t0", out);
                }
                c1 += N1;
            }
            fprintf(out, "\t%d\n", row_margin);
        }
    }
    fputs(">\t>", out);
    for (int64_t k = 0; k < npairs; k++)
        fprintf(out, "\t%" PRId64, col_margin[k]);
    fputc('\n', out);
    free(col_margin);
}

} // namespace rp
