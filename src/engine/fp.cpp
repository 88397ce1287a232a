// "fp": fixed pairs by column group, on every core.
#include "engine/engine.h"
#include "engine/dispatch.h"
#include "engine/output.h"
#include "engine/prepared.h"
#include "engine/format.h"
#include "core/fail.h"
#include <cstdlib>
#include <cstring>

namespace rp::engine {

void count_fixed_pairs_by_column_group(const rank_matrix_t *m, const options_t &opt, FILE *out)
{
    const int G = (int)m->groups;
    int64_t *total = (int64_t *)_zalloc((size_t)G * sizeof(int64_t), "the counters of \"fp\"");
    prepared_t P;
    _prepare(m, &P);
    const kernel_rules_t t = _rules(opt.rules, &P);
    const kernels_t &K = _kernels(opt.simd);
    // Strips of fixed rows: the partner chunk stays in L1 while the strip's
    // rows pass over it.
    const uint32_t STRIP = opt.tuning.fp_strip ? opt.tuning.fp_strip : 1;
    const uint32_t nstrips = (m->rows + STRIP - 1) / STRIP;
#pragma omp parallel
    {
        int64_t *counts = (int64_t *)_zalloc((size_t)G * sizeof(int64_t), "the counters of \"fp\"");
        scratch_t S;
        _scratch_init(&S, G);
#pragma omp for schedule(dynamic, 1) nowait
        for (uint32_t s = 0; s < nstrips; s++) {
            const uint32_t r0 = s * STRIP;
            const uint32_t r1 = r0 + STRIP < m->rows ? r0 + STRIP : m->rows;
            K.fp_rows(&P.L, &t, r0, r1, counts, &S);
        }
#pragma omp critical(rp_engine_fp)
        for (int g = 0; g < G; g++)
            total[g] += counts[g];
        _scratch_free(&S);
        free(counts);
    }
    _release(&P);
    char *line = (char *)_alloc((size_t)G * 21 + 2, "the output line of \"fp\"");
    char *p = line;
    for (int g = 0; g < G; g++) {
        if (g)
            *p++ = '\t';
        p = put_i64(p, total[g]);
    }
    *p++ = '\n';
    _put(out, line, (size_t)(p - line));
    free(line);
    free(total);
}

} // namespace rp::engine
