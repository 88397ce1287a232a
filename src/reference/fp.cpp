// "fp": fixed pairs by column group, the literal loop.
#include "reference/analyses.h"
#include "cli/fail.h"
#include <cinttypes>
#include <cmath>
#include <cstdlib>

namespace rp {

// Counts, for each group, the row pairs whose order is the same in all its columns and whose mean
// difference is large enough. Either direction counts, since only the size of D1 is tested.
void _count_fixed_pairs_by_column_group(const rank_matrix_t *m, const rules_t &rules, FILE *out)
{
    const int G = (int)m->groups;
    // 64-bit: a group's count can exceed 2^31 - 1 from about 65,536 rows on.
    int64_t *col_margin = (int64_t *)calloc(G > 0 ? (size_t)G : 1, sizeof(int64_t));
    if (!col_margin)
        _out_of_memory("the counters of \"fp\"");
    const float *pa = _row_ptr(m, 0);
    for (uint32_t ra = 0; ra < m->rows; ra++, pa += m->columns) {
        const float *pb = pa + m->columns;
        for (uint32_t rb = ra + 1; rb < m->rows; rb++, pb += m->columns) {
            int c1 = 0;
            int64_t *col_cursor = col_margin;
            for (int g1 = 0; g1 < G; g1++, col_cursor++) {
                const int N1 = (int)m->group_size[g1];
                float D1 = 0.0f;
                // The comparison is strict, so a mean difference equal to the threshold is not
                // counted.
                if (_mean_difference(pa + c1, pb + c1, N1, &D1) != 0 && std::fabs(D1) > rules.rd_threshold)
                    ++*col_cursor;
                // The column offset moves on whether or not the pair counted; otherwise later
                // groups would read the wrong columns.
                c1 += N1;
            }
        }
    }
    // The tab goes before every count but the first, so the line has no leading or trailing tab.
    for (int g = 0; g < G; g++)
        fprintf(out, g ? "\t%" PRId64 : "%" PRId64, col_margin[g]);
    fputc('\n', out);
    free(col_margin);
}

} // namespace rp
