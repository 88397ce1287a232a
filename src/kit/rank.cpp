#include "rank.h"

#include <algorithm>

namespace rp::kit {

void rank_min(const double *values, size_t n, size_t stride, uint32_t *out, size_t out_stride,
              std::vector<std::pair<double, uint32_t>> &scratch)
{
    scratch.resize(n);
    for (size_t i = 0; i < n; ++i)
        scratch[i] = {values[i * stride], (uint32_t)i};
    // The index breaks ties only to make the sort total; the rank of a run
    // of equal values is its first position whatever the order inside it.
    std::sort(scratch.begin(), scratch.end());
    size_t run_start = 0;
    for (size_t k = 0; k < n; ++k) {
        if (k && scratch[k].first != scratch[k - 1].first)
            run_start = k;
        out[(size_t)scratch[k].second * out_stride] = (uint32_t)(run_start + 1);
    }
}

} // namespace rp::kit
