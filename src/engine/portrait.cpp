// "dd(a,b)": the gene pair portrait.  One row pair, G x G cells: the work is
// the formatting, streamed in blocks of 1 MB.
#include "engine/engine.h"
#include "engine/output.h"
#include "engine/alloc.h"
#include "engine/format.h"
#include "core/primitives.h"
#include <cstddef>
#include <cstdlib>

namespace rp::engine {

namespace {

void portrait(const rank_matrix_t *m, const rules_t &rules, int ra, int rb, FILE *out)
{
    const int G = (int)m->groups;
    const float *pa = _row_ptr(m, ra);
    const float *pb = _row_ptr(m, rb);
    // Each group's direction and mean difference once: the function is
    // pure, so reusing them changes no cell.
    int *dir = (int *)_alloc((size_t)(G > 0 ? G : 1) * sizeof(int), "the output of \"dd(a,b)\"");
    float *mean = (float *)_alloc((size_t)(G > 0 ? G : 1) * sizeof(float), "the output of \"dd(a,b)\"");
    size_t c = 0;
    for (int g = 0; g < G; g++) {
        mean[g] = 0.0f;
        dir[g] = _mean_difference(pa + c, pb + c, (int)m->group_size[g], &mean[g]);
        c += m->group_size[g];
    }
    // The text streams through a buffer of 1 MB: every cell is at most 48
    // bytes with its tab.
    const size_t CAP = (size_t)1 << 20;
    char *buf = (char *)_alloc(CAP + 64, "the output of \"dd(a,b)\"");
    char *p = buf;
    auto cell = [&](bool first, float v) {
        if (p - buf > (ptrdiff_t)CAP - 64) {
            _put(out, buf, (size_t)(p - buf));
            p = buf;
        }
        if (!first)
            *p++ = '\t';
        p = put_f3(p, v, false);
    };
    for (int g1 = 0; g1 < G - 1; g1++) {
        const int R1 = dir[g1];
        const float D1 = mean[g1];
        for (int k = 0; k <= g1; k++)
            cell(k == 0, 0.0f);
        for (int g2 = g1 + 1; g2 < G; g2++) {
            float DD = 0.0f;
            if (R1 != 0 && IS_REVERSAL(R1, dir[g2]) && _dd_threshold_test(rules, D1, mean[g2]))
                DD = mean[g2] - D1;
            cell(false, DD);
        }
        *p++ = '\n';
    }
    cell(true, 0.0f);
    for (int k = 0; k < G - 1; k++)
        cell(false, 0.0f);
    *p++ = '\n';
    _put(out, buf, (size_t)(p - buf));
    free(buf);
    free(mean);
    free(dir);
}

} // namespace

void gene_pair_portrait(const rank_matrix_t *m, const options_t &opt, const char *analysis, FILE *out)
{
    int ra, rb;
    if (_portrait_rows(m, analysis, &ra, &rb))
        portrait(m, opt.rules, ra, rb, out);
}

} // namespace rp::engine
