// "dd(a,b)" as text: the engine's G x G cells, "%.3f" each, in blocks of
// 1 MB.
#include "cli/write.h"
#include "engine/alloc.h"
#include "engine/format.h"
#include "engine/output.h"
#include "cli/fail.h"
#include "core/primitives.h"
#include <cstddef>
#include <vector>

namespace rp::engine {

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
