// "mdd": gene participation, on every core.
//
// Each unordered row pair is evaluated once: the pair (r, R), r < R, gives R
// its record update as the literal loop does (partner r), and gives r the
// same update with every mean difference negated, which IEEE arithmetic
// does exactly.  Records merge as: counts add; the strongest |DD| wins, the
// lowest partner on a tie.  That is what the literal loop's strict ">" over
// ascending partners yields, and it does not depend on the merge order.
//
// Schedule: rows in blocks of B.  Strip I pairs block I with every block
// J >= I; block J's share goes into the global records under J's lock as
// soon as the block pair is done, block I's own share at the end of the
// strip.  Strips are written in order (sequence.h): when strip I goes out,
// every strip up to I is done, so every strip that touches block I has
// merged and block I's rows are final.  No strip waits for another.
#include "engine/engine.h"
#include "engine/dispatch.h"
#include "engine/output.h"
#include "engine/prepared.h"
#include "engine/format.h"
#include "engine/sequence.h"
#include "core/fail.h"
#include <cstdlib>
#include <cstring>
#include <omp.h>

namespace rp::engine {

namespace {

void merge(stats_t *dst, const stats_t *src, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        const stats_t &s = src[i];
        if (!s.count)
            continue;
        stats_t &d = dst[i];
        d.count += s.count;
        if (s.absval > d.absval || (s.absval == d.absval && s.absval > 0 && s.which < d.which)) {
            d.absval = s.absval;
            d.is_neg = s.is_neg;
            d.which = s.which;
        }
    }
}

char *print_row(const stats_t *rec, int64_t NK, char *p)
{
    memcpy(p, "CO", 2);
    p += 2;
    for (int64_t g = 0; g < NK; g++) {
        *p++ = '\t';
        p = put_i64(p, rec[g].count);
    }
    memcpy(p, "\nVA", 3);
    p += 3;
    for (int64_t g = 0; g < NK; g++) {
        *p++ = '\t';
        p = put_f3(p, rec[g].is_neg ? -rec[g].absval : rec[g].absval, true);
    }
    memcpy(p, "\nID", 3);
    p += 3;
    for (int64_t g = 0; g < NK; g++) {
        *p++ = '\t';
        p = put_i64(p, rec[g].which);
    }
    *p++ = '\n';
    return p;
}

} // namespace

void gene_participation(const rank_matrix_t *m, const options_t &opt, FILE *out)
{
    const int G = (int)m->groups;
    const int64_t NK = _nchoose2(G);
    const uint32_t R = m->rows;
    stats_t *rec = (stats_t *)_zalloc((size_t)R * (size_t)NK * sizeof(stats_t),
                                      "the group-pair records of \"mdd\"");
    prepared_t PM;
    _prepare(m, &PM);
    const kernel_rules_t t = _rules(opt.rules, &PM);
    const kernels_t &K = _kernels(opt.simd);

    const uint32_t B = opt.tuning.mdd_block >= (uint32_t)LANES ? opt.tuning.mdd_block / LANES * LANES : LANES;
    const uint32_t nb = (R + B - 1) / B;
    omp_lock_t *locks = (omp_lock_t *)_alloc((size_t)nb * sizeof(omp_lock_t), "the locks of \"mdd\"");
    for (uint32_t b = 0; b < nb; b++)
        omp_init_lock(&locks[b]);
    const size_t block_recs = (size_t)B * (size_t)NK;
    const size_t line_cap = 3 * (4 + (size_t)NK * 49);

    char *text = (char *)_alloc(line_cap, "the output buffer of \"mdd\"");
    sequence_t seq(nb, nb);
    auto write = [&](int64_t I) {
        const uint32_t i0 = (uint32_t)I * B, i1 = R - i0 > B ? i0 + B : R;
        for (uint32_t r = i0; r < i1; r++) {
            char *p = print_row(rec + (size_t)r * NK, NK, text);
            _put(out, text, (size_t)(p - text));
            _flush_or_die(out);
        }
    };
#pragma omp parallel
    {
        stats_t *ri = (stats_t *)_alloc(block_recs * sizeof(stats_t), "the group-pair records of \"mdd\"");
        stats_t *rj = (stats_t *)_alloc(block_recs * sizeof(stats_t), "the group-pair records of \"mdd\"");
        scratch_t SC;
        _scratch_init(&SC, G);
        for (int64_t I; (I = seq.take()) >= 0;) {
            const uint32_t i0 = (uint32_t)I * B, i1 = R - i0 > B ? i0 + B : R;
            memset(ri, 0, (size_t)(i1 - i0) * NK * sizeof(stats_t));
            for (uint32_t J = (uint32_t)I; J < nb; J++) {
                const uint32_t j0 = J * B, j1 = R - j0 > B ? j0 + B : R;
                memset(rj, 0, (size_t)(j1 - j0) * NK * sizeof(stats_t));
                K.mdd_pair(&PM.L, &t, i0, i1, j0, j1, ri, rj, &SC);
                omp_set_lock(&locks[J]);
                merge(rec + (size_t)j0 * NK, rj, (size_t)(j1 - j0) * NK);
                omp_unset_lock(&locks[J]);
            }
            omp_set_lock(&locks[I]);
            merge(rec + (size_t)i0 * NK, ri, (size_t)(i1 - i0) * NK);
            omp_unset_lock(&locks[I]);
            seq.finish(I, write);
        }
        _scratch_free(&SC);
        free(rj);
        free(ri);
    }
    free(text);
    for (uint32_t b = 0; b < nb; b++)
        omp_destroy_lock(&locks[b]);
    free(locks);
    _release(&PM);
    free(rec);
}

} // namespace rp::engine
