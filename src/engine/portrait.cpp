// "dd(a,b)": the gene pair portrait.  One row pair, G x G cells: the work is
// the formatting.
#include "engine/engine.h"
#include "engine/dispatch.h"
#include "engine/output.h"
#include "engine/prepared.h"
#include "engine/format.h"
#include "core/primitives.h"
#include <cstdlib>

namespace rp::engine {

namespace {

void portrait(const rank_matrix_t *m, const rules_t &rules, int ra, int rb, FILE *out)
{
    const int G = (int)m->groups;
    const float *pa = _row_ptr(m, ra);
    const float *pb = _row_ptr(m, rb);
    // Every cell is at most 48 bytes with its tab.
    const size_t cap = ((size_t)(G > 0 ? G : 1) * (size_t)(G > 0 ? G : 1) + 1) * 49 + 64;
    char *buf = (char *)_alloc(cap, "the output of \"dd(a,b)\"");
    char *p = buf;
    auto cell = [&](bool first, float v) {
        if (!first)
            *p++ = '\t';
        p = put_f3(p, v, false);
    };
    int c1 = 0;
    for (int g1 = 0; g1 < G - 1; g1++) {
        const int N1 = (int)m->group_size[g1];
        float D1 = 0.0f;
        const int R1 = _mean_difference(pa + c1, pb + c1, N1, &D1);
        for (int k = 0; k <= g1; k++)
            cell(k == 0, 0.0f);
        int c2 = c1 + N1;
        for (int g2 = g1 + 1; g2 < G; g2++) {
            float DD = 0.0f;
            if (R1 != 0) {
                const int N2 = (int)m->group_size[g2];
                float D2 = 0.0f;
                const int R2 = _mean_difference(pa + c2, pb + c2, N2, &D2);
                if (IS_REVERSAL(R1, R2) && _dd_threshold_test(rules, D1, D2))
                    DD = D2 - D1;
                c2 += N2;
            }
            cell(false, DD);
        }
        *p++ = '\n';
        c1 += N1;
    }
    cell(true, 0.0f);
    for (int k = 0; k < G - 1; k++)
        cell(false, 0.0f);
    *p++ = '\n';
    _put(out, buf, (size_t)(p - buf));
    free(buf);
}

} // namespace

void gene_pair_portrait(const rank_matrix_t *m, const options_t &opt, const char *analysis, FILE *out)
{
    int ra, rb;
    if (_portrait_rows(m, analysis, &ra, &rb))
        portrait(m, opt.rules, ra, rb, out);
}

} // namespace rp::engine
