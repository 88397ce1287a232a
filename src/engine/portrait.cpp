// "dd(a,b)": the gene pair portrait.  One row pair, G x G cells: each
// group's direction and mean difference once, then the cells from them; the
// text streams in blocks of 1 MB.
#include "engine/engine.h"
#include "engine/alloc.h"
#include "engine/output.h"
#include "engine/format.h"
#include "core/primitives.h"
#include <cstddef>
#include <cstdlib>
#include <vector>

namespace rp::engine {

void _portrait_values(const rank_matrix_t *m, const rules_t &rules, uint32_t a, uint32_t b, float *dd, uint8_t *counted)
{
    const size_t G = m->groups;
    const float *pa = _row_ptr(m, (int)a);
    const float *pb = _row_ptr(m, (int)b);
    // The function is pure, so reusing a group's direction and mean
    // difference changes no cell.
    std::vector<int> dir(G);
    std::vector<float> mean(G);
    size_t c = 0;
    for (size_t g = 0; g < G; g++) {
        mean[g] = 0.0f;
        dir[g] = _mean_difference(pa + c, pb + c, (int)m->group_size[g], &mean[g]);
        c += m->group_size[g];
    }
    for (size_t i = 0; i < G * G; i++) {
        dd[i] = 0.0f;
        counted[i] = 0;
    }
    for (size_t g1 = 0; g1 + 1 < G; g1++) {
        if (dir[g1] == 0)
            continue;
        for (size_t g2 = g1 + 1; g2 < G; g2++)
            if (IS_REVERSAL(dir[g1], dir[g2]) && _dd_threshold_test(rules, mean[g1], mean[g2])) {
                dd[g1 * G + g2] = mean[g2] - mean[g1];
                counted[g1 * G + g2] = 1;
            }
    }
}

namespace {

void portrait(const rank_matrix_t *m, const rules_t &rules, int ra, int rb, FILE *out)
{
    const size_t G = m->groups;
    std::vector<float> dd(G * G);
    std::vector<uint8_t> counted(G * G);
    _portrait_values(m, rules, (uint32_t)ra, (uint32_t)rb, dd.data(), counted.data());
    // Every cell is at most 48 bytes with its tab.
    const size_t CAP = (size_t)1 << 20;
    const buffer_t<char> buf(CAP + 64, "the output of \"dd(a,b)\"");
    char *p = buf;
    if (G == 0) {
        _put(out, "0.000\n", 6);   // the last line has a cell even without groups
        return;
    }
    for (size_t r = 0; r < G; r++) {
        for (size_t c = 0; c < G; c++) {
            if (p - buf > (ptrdiff_t)CAP - 64) {
                _put(out, buf, (size_t)(p - buf));
                p = buf;
            }
            if (c)
                *p++ = '\t';
            p = put_f3(p, dd[r * G + c], false);
        }
        *p++ = '\n';
    }
    _put(out, buf, (size_t)(p - buf));
}

} // namespace

void gene_pair_portrait(const rank_matrix_t *m, const options_t &opt, const char *analysis, FILE *out)
{
    int ra, rb;
    if (_portrait_rows(m, analysis, &ra, &rb))
        portrait(m, opt.rules, ra, rb, out);
}

} // namespace rp::engine
