// Ranks within one sample: 1 = lowest value, tied values share the smallest
// rank of their run (R's rank(ties.method = "min")).
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace rp::kit {

// values[i * stride] for i < n are ranked; the rank of value i is written to
// out[i * out_stride]. `scratch` is reused between calls. No NaN may occur.
void rank_min(const double *values, size_t n, size_t stride, uint32_t *out, size_t out_stride,
              std::vector<std::pair<double, uint32_t>> &scratch);

} // namespace rp::kit
