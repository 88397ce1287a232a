// "mdd": gene participation, the literal loop.
#include "reference/analyses.h"
#include "cli/fail.h"
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace rp {

// Adds to the records in col_margin, one per group pair, and does not clear them, so the caller
// must zero them for each R. Every other row serves as partner, so over a full run each row pair
// is compared twice, once from each side.
void _deltadelta_by_row_pairs_with_row(const rank_matrix_t *m, const rules_t &rules, const int R,
                                       stats_t *col_margin)
{
    const int G = (int)m->groups;
    const float *fixed = _row_ptr(m, R);
    const float *partner = _row_ptr(m, 0);
    for (uint32_t r = 0; r < m->rows; r++, partner += m->columns) {
        if (r == (uint32_t)R)
            continue;
        stats_t *col_cursor = col_margin;
        int c1 = 0;
        for (int g1 = 0; g1 < G - 1; g1++) {
            const int N1 = (int)m->group_size[g1];
            float D1 = 0.0f;
            // The partner is the first argument, so the deltas are fixed row minus partner,
            // whichever row comes first in the matrix.
            const int R1 = _mean_difference(partner + c1, fixed + c1, N1, &D1);
            if (R1 != 0) {
                int c2 = c1 + N1;
                for (int g2 = g1 + 1; g2 < G; g2++) {
                    const int N2 = (int)m->group_size[g2];
                    float D2 = 0.0f;
                    const int R2 = _mean_difference(partner + c2, fixed + c2, N2, &D2);
                    if (IS_REVERSAL(R1, R2) && _dd_threshold_test(rules, D1, D2)) {
                        const float DD = D2 - D1;
                        const float ABS_DD = std::fabs(DD);
                        col_cursor->count++;
                        // Only a strictly larger change replaces the record, so on a tie the
                        // lowest partner row stays. Changes of +0.4, -0.6 and +0.6 leave 0.6,
                        // negative, from the second partner, with a count of 3.
                        if (ABS_DD > col_cursor->absval) {
                            col_cursor->absval = ABS_DD;
                            col_cursor->is_neg = DD < 0;
                            // Rows are stored counting from 1, so 0 in the ID line means that no
                            // partner was recorded.
                            col_cursor->which = (int)r + 1;
                        }
                    }
                    col_cursor++;
                    c2 += N2;
                }
            } else {
                // Steps over the pairs of g1 with all later groups, to keep the cursor in line
                // with the group pairs.
                col_cursor += G - g1 - 1;
            }
            c1 += N1;
        }
    }
}

void _gene_participation(const rank_matrix_t *m, const rules_t &rules, FILE *out)
{
    const int64_t N = _nchoose2((int)m->groups);
    const size_t BUFSIZE = (size_t)N * sizeof(stats_t);
    // With fewer than two groups there are no records; asking for one byte keeps a null result
    // from malloc(0) from being taken for lack of memory.
    stats_t *col_margin = (stats_t *)malloc(BUFSIZE ? BUFSIZE : 1);
    if (!col_margin)
        _out_of_memory("the group-pair records of \"mdd\"");
    for (uint32_t i = 0; i < m->rows; i++) {
        memset(col_margin, 0, BUFSIZE);
        _deltadelta_by_row_pairs_with_row(m, rules, (int)i, col_margin);
        fputs("CO", out);
        for (int64_t g = 0; g < N; g++)
            fprintf(out, "\t%d", col_margin[g].count);
        fputs("\nVA", out);
        for (int64_t g = 0; g < N; g++) {
            // The record holds size and sign apart, so the signed value is put together again for
            // printing.
            const float v = col_margin[g].is_neg ? -col_margin[g].absval : col_margin[g].absval;
            fprintf(out, "\t%+.3f", (double)v);
        }
        fputs("\nID", out);
        for (int64_t g = 0; g < N; g++)
            fprintf(out, "\t%d", col_margin[g].which);
        fputc('\n', out);
        _flush_or_die(out);
    }
    free(col_margin);
}

} // namespace rp
