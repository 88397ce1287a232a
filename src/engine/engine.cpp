// Kernel dispatch, the prepared matrix and working memory.
#include "engine/common.h"
#include "fail.h"
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

namespace rp::engine {

namespace {

isa_t detect()
{
    __builtin_cpu_init();
    const bool base_ext = __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi")
                       && __builtin_cpu_supports("bmi2");
    if (base_ext && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f"))
        return ISA_AVX512;
    if (base_ext && __builtin_cpu_supports("avx2"))
        return ISA_AVX2;
    return ISA_BASE;
}

const isa_t BEST = detect();
isa_t current = BEST;

} // namespace

tuning_t _tuning;

isa_t _best_isa() { return BEST; }
isa_t _current_isa() { return current; }
void _force_isa(isa_t isa) { current = isa < BEST ? isa : BEST; }

const char *_isa_name(isa_t isa)
{
    return isa == ISA_AVX512 ? "avx512" : isa == ISA_AVX2 ? "avx2" : "sse2";
}

const kernels_t &_kernels()
{
    switch (current) {
    case ISA_AVX512: return avx512::TABLE;
    case ISA_AVX2: return avx2::TABLE;
    default: return base::TABLE;
    }
}

void *_alloc(size_t n, const char *what)
{
    // Large blocks on 2 MB pages where the system offers them: far fewer
    // page faults when all threads first touch a fresh buffer.
    const size_t HUGE = (size_t)2 << 20;
    void *p = nullptr;
    if (n >= HUGE) {
        const size_t size = (n + HUGE - 1) / HUGE * HUGE;
        if (posix_memalign(&p, HUGE, size) != 0)
            _out_of_memory(what);
        madvise(p, size, MADV_HUGEPAGE);
        return p;
    }
    if (posix_memalign(&p, 64, n ? (n + 63) / 64 * 64 : 64) != 0)
        _out_of_memory(what);
    return p;
}

void *_zalloc(size_t n, const char *what)
{
    void *p = _alloc(n, what);
    // Large blocks cleared on every core: the first touch also takes the
    // page faults, which dominate the clearing itself.
    const size_t BLOCK = (size_t)2 << 20;
    if (n < 2 * BLOCK) {
        memset(p, 0, n);
        return p;
    }
    const size_t blocks = (n + BLOCK - 1) / BLOCK;
#pragma omp parallel for schedule(static)
    for (size_t b = 0; b < blocks; b++)
        memset((char *)p + b * BLOCK, 0, b + 1 < blocks ? BLOCK : n - b * BLOCK);
    return p;
}

void _prepare(const rank_matrix_t *m, prepared_t *p)
{
    const uint32_t R = m->rows, C = m->columns, G = m->groups;
    const uint32_t nch = _chunks(R);
    p->gsize = (int *)_alloc(G * sizeof(int), "the engine's group table");
    p->gcol = (int *)_alloc(G * sizeof(int), "the engine's group table");
    // Sizes past INT_MAX leave at most one row (the matrix holds fewer than
    // 2^32 values), so no pair is compared; their offsets only must not
    // overflow.
    int64_t c = 0;
    for (uint32_t g = 0; g < G; g++) {
        p->gsize[g] = (int)m->group_size[g];
        p->gcol[g] = c < INT_MAX ? (int)c : INT_MAX;
        c += m->group_size[g];
    }
    const size_t chunk_floats = (size_t)C * LANES;
    p->panel = (float *)_alloc((size_t)nch * chunk_floats * sizeof(float), "the engine's copy of the matrix");
    float lowest = 1.0f;
#pragma omp parallel for schedule(static) reduction(min : lowest)
    for (uint32_t ch = 0; ch < nch; ch++) {
        float *dst = p->panel + ch * chunk_floats;
        for (uint32_t l = 0; l < (uint32_t)LANES; l++) {
            const uint32_t r = ch * LANES + l;
            if (r < R) {
                const float *src = m->data + (size_t)r * C;
                for (uint32_t j = 0; j < C; j++) {
                    dst[j * LANES + l] = src[j];
                    lowest = src[j] < lowest ? src[j] : lowest;
                }
            } else {
                for (uint32_t j = 0; j < C; j++)
                    dst[j * LANES + l] = 1.0f;
            }
        }
    }
    p->min_value = lowest;
    p->L = layout_t{m->data, p->panel, R, C, nch, (int)G, p->gsize, p->gcol};
}

void _release(prepared_t *p)
{
    free(p->panel);
    free(p->gsize);
    free(p->gcol);
    p->panel = nullptr;
    p->gsize = p->gcol = nullptr;
}

rules_t _rules(const prepared_t *p)
{
    rules_t t;
    t.fn = _dd_threshold_test;
    t.kind = t.fn == _dd_threshold_weak ? TEST_WEAK : t.fn == _dd_threshold_strong ? TEST_STRONG : TEST_OTHER;
    t.rd = RD_THRESHOLD;
    t.dd = DD_THRESHOLD;
    // A consistent pair's mean difference is at least ulp(smallest value)
    // divided by the group size (below 2^32) in magnitude: above 2^-150, so
    // never rounded to 0, once every value is at least 2^-90.
    const bool normal = p->min_value >= 0x1p-90f;
    t.dir_only = t.rd == 0.0f && normal;
    t.all_pass = normal && t.dd <= 0.0f && (t.kind == TEST_WEAK || (t.kind == TEST_STRONG && t.rd <= 0.0f));
    bool small = true;
    for (int g = 0; g < p->L.ngroups; g++)
        small = small && p->gsize[g] <= 4096;
    t.prune = normal && small && t.dd > 0.0f && t.kind != TEST_OTHER;
    t.dd_bound = t.dd * (1.0f - 0x1p-8f);
    return t;
}

void _scratch_init(scratch_t *s, int groups)
{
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
    free(s->lt);
    free(s->gt);
    free(s->stamp);
    free(s->dv);
    free(s->mv);
}

} // namespace rp::engine
