// Which compiled kernels run for a cap: the same rule as the engine's
// bitsets (engine/directions.cpp, _dir_ops), over the kernels' own tables.
#include <vector>
#include "hwy/targets.h"
#include "support/kernels/kernels.h"

namespace rp::kernels {

namespace {

// The compiled tables this processor runs, best first.
struct runnable_t {
    int n = 0;
    const kernels_t *table[64];
    runnable_t()
    {
        const kernels_t *all[64];
        const int m = _compiled_tables(all, 64);
        const int64_t supported = hwy::SupportedTargets();
        for (int i = 0; i < m; i++)
            if (all[i]->target & supported)
                table[n++] = all[i];
    }
};

const runnable_t &runnable()
{
    static const runnable_t r;
    return r;
}

} // namespace

const kernels_t &_kernels(int64_t cap)
{
    if (cap == 0)
        return *_best_table();
    const runnable_t &r = runnable();
    // Targets above the cap have lower bits.
    for (int i = 0; i < r.n; i++)
        if (r.table[i]->target >= cap)
            return *r.table[i];
    return *r.table[r.n - 1];
}

std::vector<int64_t> _kernel_targets()
{
    const runnable_t &r = runnable();
    std::vector<int64_t> v;
    for (int i = 0; i < r.n; i++)
        v.push_back(r.table[i]->target);
    return v;
}

} // namespace rp::kernels
