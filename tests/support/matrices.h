// Random rank matrices for the tests, benchmarks and fuzz targets: values in
// (0, 1], row-major, `rows` rows of the columns of `sizes`.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace support {

// Uniform values on a grid of `levels` steps k/levels, k = 1 .. levels: few
// consistent pairs; a coarse grid gives ties and many exact 1.0.
inline std::vector<float> uniform_grid(size_t count, std::mt19937 &rng, int levels)
{
    std::uniform_int_distribution<int> k(1, levels);
    std::vector<float> v(count);
    for (float &x : v)
        x = (float)k(rng) / (float)levels;
    return v;
}

// A base profile per row, flipped (1 - base) for a fifth of the rows in each
// group, plus normal noise of deviation `noise`, each column then turned into
// ranks k/R: most pairs are in consistent order in most groups, and the
// flipped rows give reversals strong enough to pass DD_THRESHOLD 1.0.  With
// levels > 0 the ranks are coarsened to a grid of that many steps, which
// makes ties.
inline std::vector<float> correlated_ranks(uint32_t rows, const std::vector<uint32_t> &sizes, std::mt19937 &rng,
                                           double noise = 0.03, int levels = 0)
{
    const uint32_t R = rows;
    uint32_t columns = 0;
    for (uint32_t s : sizes)
        columns += s;
    std::vector<float> v((size_t)R * columns);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::normal_distribution<double> jitter(0.0, noise);
    std::vector<double> base(R), col(R);
    std::vector<uint32_t> order(R);
    std::vector<char> flip(R);
    for (double &b : base)
        b = u(rng);
    uint32_t c = 0;
    for (uint32_t s : sizes) {
        for (uint32_t r = 0; r < R; r++)
            flip[r] = u(rng) < 0.2;
        for (uint32_t j = 0; j < s; j++, c++) {
            for (uint32_t r = 0; r < R; r++)
                col[r] = (flip[r] ? 1.0 - base[r] : base[r]) + jitter(rng);
            for (uint32_t r = 0; r < R; r++)
                order[r] = r;
            std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return col[a] < col[b]; });
            for (uint32_t k = 0; k < R; k++) {
                float x = (float)(k + 1) / (float)R;
                if (levels > 0)
                    x = std::ceil(x * (float)levels) / (float)levels;
                v[(size_t)order[k] * columns + c] = x;
            }
        }
    }
    return v;
}

} // namespace support
