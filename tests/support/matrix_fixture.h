// A matrix record over its own group sizes and values, for the tests of the
// literal loops.
#pragma once
#include <cstdint>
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
