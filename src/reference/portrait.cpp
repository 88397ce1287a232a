// "dd(a,b)": the gene pair portrait.
#include "reference/analyses.h"
#include "cli/fail.h"

namespace rp {

static const char *const FMT = "%.3f";
static const char *const TABFMT = "\t%.3f";

// Writes a G by G grid, one line per group: the cell for g1 < g2 holds D2 - D1 if the pair passes
// both tests, and the diagonal and the cells below it are zeros. The columns of a group are
// contiguous, so c1 and c2 advance by group size.
void _deltadelta_row_pair(const rank_matrix_t *m, const rules_t &rules, int ra, int rb, FILE *out)
{
    const int G = (int)m->groups;
    const float *pa = _row_ptr(m, ra);
    const float *pb = _row_ptr(m, rb);
    const double zero = 0.0f;
    int c1 = 0;
    for (int g1 = 0; g1 < G - 1; g1++) {
        const int N1 = (int)m->group_size[g1];
        float D1 = 0.0f;
        const int R1 = _mean_difference(pa + c1, pb + c1, N1, &D1);
        fprintf(out, FMT, zero);
        for (int k = 0; k < g1; k++)
            fprintf(out, TABFMT, zero);
        // A result of 0 for g1 fills the rest of its line with zeros and skips the later groups.
        // With G = 4 and g1 = 1 the line still has 1 + 1 + 2 = 4 cells.
        if (R1 == 0) {
            for (int k = 0; k < G - g1 - 1; k++)
                fprintf(out, TABFMT, zero);
        } else {
            int c2 = c1 + N1;
            for (int g2 = g1 + 1; g2 < G; g2++) {
                const int N2 = (int)m->group_size[g2];
                float D2 = 0.0f;
                const int R2 = _mean_difference(pa + c2, pb + c2, N2, &D2);
                float DD = 0.0f;
                if (IS_REVERSAL(R1, R2) && _dd_threshold_test(rules, D1, D2))
                    DD = D2 - D1;
                fprintf(out, TABFMT, (double)DD);
                c2 += N2;
            }
        }
        fputc('\n', out);
        c1 += N1;
    }
    // The last group has no later group to pair with, so its line is G zeros.
    fprintf(out, FMT, zero);
    for (int k = 0; k < G - 1; k++)
        fprintf(out, TABFMT, zero);
    fputc('\n', out);
}

void _gene_pair_portrait(const rank_matrix_t *m, const rules_t &rules, const char *analysis, FILE *out)
{
    int ra, rb;
    // Nothing is written when the rows cannot be had from the analysis text.
    if (_portrait_rows(m, analysis, &ra, &rb))
        _deltadelta_row_pair(m, rules, ra, rb, out);
}

} // namespace rp
