// "md": marginalised delta by column group, the literal loop.
#include "reference/analyses.h"
#include "cli/fail.h"
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace rp {

void _delta_by_column_group(const rank_matrix_t *m, const rules_t &rules, bool emit_all, FILE *out)
{
    const int G = (int)m->groups;
    // 64-bit pair counts and indices: R(R-1) outgrows an int from 46,342 rows.
    const int64_t P = _nchoose2(m->rows);
    char *rowpair_margin = nullptr;
    if (rules.flag_line) {
        rowpair_margin = (char *)malloc(P > 0 ? (size_t)P : 1);
        if (!rowpair_margin)
            _out_of_memory("the row-pair flags of \"md\"");
        memset(rowpair_margin, '0', (size_t)P);
    }
    // 64-bit offset: the sizes may add up past INT_MAX (then with at most
    // one row, so no pair is ever compared).
    int64_t c1 = 0;
    for (int g1 = 0; g1 < G; g1++) {
        const int N1 = (int)m->group_size[g1];
        int64_t histogram[5] = {0, 0, 0, 0, 0};
        int64_t rp = 0;
        fprintf(out, "%d%s", g1 + 1, emit_all ? "\t" : "");
        const float *pa = _row_ptr(m, 0);
        for (uint32_t ra = 0; ra < m->rows; ra++, pa += m->columns) {
            const float *pb = pa + m->columns;
            for (uint32_t rb = ra + 1; rb < m->rows; rb++, pb += m->columns, rp++) {
                float D1 = 0.0f;
                if (_mean_difference(pa + c1, pb + c1, N1, &D1) != 0 && std::fabs(D1) > rules.rd_threshold) {
                    const char BIN = _discretize(rules, D1);
                    histogram[(int)BIN]++;
                    if (emit_all)
                        fputc('0' + BIN, out);
                    if (rules.flag_line)
                        rowpair_margin[rp] = '1';
                } else {
                    histogram[2]++;
                    if (emit_all)
                        fputc('2', out);
                }
            }
        }
        for (int k = 0; k < 5; k++)
            fprintf(out, "\t%lld", (long long)histogram[k]);
        fputc('\n', out);
        c1 += m->group_size[g1];
    }
    if (rules.flag_line) {
        fputs("#\t", out);
        fwrite(rowpair_margin, 1, (size_t)P, out);
        fputc('\n', out);
        free(rowpair_margin);
    }
}

} // namespace rp
