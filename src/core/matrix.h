// The rank matrix record every analysis reads, and its addressing.
#pragma once
#include <cstddef>
#include <cstdint>

namespace rp {

// rows x columns 4-byte values, row-major; floats in (0, 1] once the driver
// has scaled or validated them.  group_size holds `groups` sizes in column
// order, summing to `columns`.
struct rank_matrix_t {
    uint32_t rows;
    uint32_t columns;
    uint32_t groups;
    float *data;
    uint32_t *group_size;
};

inline const float *_row_ptr(const rank_matrix_t *m, int i)
{
    // The driver refuses matrices of 2^32 values or more, so the 32-bit
    // product cannot wrap.
    return m->data + (uint32_t)((uint32_t)i * m->columns);
}

// n(n-1)/2 in 64-bit arithmetic, halving the even factor first so that it
// is exact for every n >= 0 a 32-bit count can hold.
inline int64_t _nchoose2(int64_t n)
{
    return n % 2 == 0 ? (n / 2) * (n - 1) : n * ((n - 1) / 2);
}

// Number of row pairs before row r in row-pair order, for R rows.
inline int64_t _pairs_before(int64_t R, int64_t r)
{
    return r * (R - 1) - r * (r - 1) / 2;
}

// One record per group pair for "mdd".
struct stats_t {
    float absval;
    bool is_neg;
    int which;
    int count;
};

} // namespace rp
