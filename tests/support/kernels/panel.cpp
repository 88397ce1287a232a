// The panel, the rules for it and per-thread scratch.
#include "support/kernels/panel.h"
#include <climits>
#include <cstdlib>
#include "engine/alloc.h"
#include "engine/prepared.h"

namespace rp::kernels {

using engine::_alloc;
using engine::_zalloc;

// Builds the kernels' view of `m`: the group tables, the smallest value and a panel in which the
// 16 values of one column of one chunk lie side by side. With 3 columns, row 17 is lane 1 of chunk
// 1, so its column 2 goes to (1 * 3 + 2) * 16 + 1 = 81. L.rows still points into m->data, so the
// matrix must outlive `p`; _release gives back the rest.
void _prepare(const rank_matrix_t *m, prepared_t *p)
{
    const uint32_t R = m->rows, C = m->columns, G = m->groups;
    const uint32_t nch = _chunks(R);
    p->gsize = (int *)_alloc(G * sizeof(int), "the engine's group table");
    p->gcol = (size_t *)_alloc(G * sizeof(size_t), "the engine's group table");
    // Sizes past INT_MAX leave at most one row (the matrix holds fewer than
    // 2^32 values), so no pair is compared.
    size_t c = 0;
    for (uint32_t g = 0; g < G; g++) {
        p->gsize[g] = (int)m->group_size[g];
        p->gcol[g] = c;
        c += m->group_size[g];
    }
    const size_t chunk_floats = (size_t)C * LANES;
    p->panel = (float *)_alloc((size_t)nch * chunk_floats * sizeof(float), "the engine's copy of the matrix");
    // An empty matrix leaves this at 1.0, and so does one with no value below it.
    float lowest = 1.0f;
#pragma omp parallel for schedule(static) reduction(min : lowest)
    // Each chunk fills its own stretch of the panel, so the threads share only the reduction.
    for (uint32_t ch = 0; ch < nch; ch++) {
        float *dst = p->panel + ch * chunk_floats;
        for (uint32_t l = 0; l < (uint32_t)LANES; l++) {
            const uint32_t r = ch * LANES + l;
            if (r < R) {
                const float *src = m->data + (size_t)r * C;
                for (uint32_t j = 0; j < C; j++) {
                    dst[(size_t)j * LANES + l] = src[j];
                    lowest = src[j] < lowest ? src[j] : lowest;
                }
            } else {
                // With 20 rows, lanes 4 to 15 of chunk 1 are filled here; this 1.0 does not enter
                // `lowest`.
                for (uint32_t j = 0; j < C; j++)
                    dst[(size_t)j * LANES + l] = 1.0f;
            }
        }
    }
    p->min_value = lowest;
    p->L = layout_t{m->data, p->panel, R, C, nch, (int)G, p->gsize, p->gcol};
}

// `L` keeps its copies of these addresses, so it must not be used afterwards.
void _release(prepared_t *p)
{
    engine::_release(p->panel);
    engine::_release(p->gsize);
    engine::_release(p->gcol);
    p->panel = nullptr;
    p->gsize = nullptr;
    p->gcol = nullptr;
}

kernel_rules_t _rules(const rules_t &rules, const prepared_t *p)
{
    return engine::_rules(rules, p->min_value, (const uint32_t *)p->gsize, p->L.ngroups);
}

void _scratch_init(scratch_t *s, int groups)
{
    // Zero groups still get room for one, so no size below is zero.
    const size_t G = groups > 0 ? (size_t)groups : 1;
    s->lt = (uint32_t *)_alloc(G * sizeof(uint32_t), "the engine's working memory");
    s->gt = (uint32_t *)_alloc(G * sizeof(uint32_t), "the engine's working memory");
    s->stamp = (uint32_t *)_zalloc(G * sizeof(uint32_t), "the engine's working memory");
    s->dv = (float *)_alloc(G * LANES * sizeof(float), "the engine's working memory");
    s->mv = (float *)_alloc(G * LANES * sizeof(float), "the engine's working memory");
    s->now = 0;
}

void _scratch_free(scratch_t *s)
{
    engine::_release(s->lt);
    engine::_release(s->gt);
    engine::_release(s->stamp);
    engine::_release(s->dv);
    engine::_release(s->mv);
}

} // namespace rp::kernels
