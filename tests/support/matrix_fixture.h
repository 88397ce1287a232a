// Small matrices for the analysis tests, and capture of what an analysis
// writes.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/matrix.h"

struct Matrix {
    std::vector<uint32_t> sizes;
    std::vector<float> values;
    rp::rank_matrix_t m{};

    Matrix(std::vector<uint32_t> group_sizes, std::vector<float> data)
        : sizes(std::move(group_sizes)), values(std::move(data))
    {
        uint32_t cols = 0;
        for (uint32_t s : sizes)
            cols += s;
        m.columns = cols;
        m.groups = (uint32_t)sizes.size();
        m.rows = cols ? (uint32_t)(values.size() / cols) : 0;
        m.group_size = sizes.data();
        m.data = values.empty() ? nullptr : values.data();
    }
    Matrix(const Matrix &) = delete;
    const rp::rank_matrix_t *ptr() const { return &m; }
};

// Everything `fn` writes on its stream.
inline std::string capture(const std::function<void(FILE *)> &fn)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    fn(f);
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

// Rows that are a base profile plus a per-group shift and a little noise, on
// a grid of k/steps values in (0, 1]: most pairs are in consistent order in
// most groups, many reverse between groups, and the grid makes ties.
inline std::vector<float> correlated_values(uint32_t rows, const std::vector<uint32_t> &sizes,
                                            unsigned seed, int steps = 64)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> base(0.0, 1.0), noise(0.0, 0.08);
    std::vector<float> v;
    for (uint32_t r = 0; r < rows; r++) {
        const double b = base(rng);
        for (uint32_t s : sizes) {
            const double shift = base(rng) * 0.6;
            for (uint32_t c = 0; c < s; c++) {
                double x = 0.5 + 0.22 * (b + shift) + noise(rng);
                int k = (int)(x * steps + 0.5);
                k = k < 1 ? 1 : k > steps ? steps : k;
                v.push_back((float)k / (float)steps);
            }
        }
    }
    return v;
}
