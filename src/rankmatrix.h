// The rank matrix record and the ordering primitives every analysis shares.
#pragma once
#include <cstdint>
#include <cstddef>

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

// Thresholds: build constants in the programs, process-wide settings in the
// run-time threshold build.
#ifdef RANKPAIR_RUNTIME_THRESHOLDS
extern float RD_THRESHOLD;
extern float DD_THRESHOLD;
#else
inline constexpr float RD_THRESHOLD = RANKPAIR_RD_THRESHOLD;
inline constexpr float DD_THRESHOLD = RANKPAIR_DD_THRESHOLD;
#endif

#ifdef UNINFORMATIVE_GENES_IDENTIFICATION
inline constexpr bool UNINFORMATIVE_GENES = true;
#else
inline constexpr bool UNINFORMATIVE_GENES = false;
#endif

typedef bool (*dd_test_t)(float d1, float d2);
bool _dd_threshold_weak(float d1, float d2);
bool _dd_threshold_strong(float d1, float d2);
extern dd_test_t _dd_threshold_test;   // selected by -w / -s, weak by default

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

inline bool IS_REVERSAL(int r1, int r2) { return r1 * r2 == -1; }

// Direction of row b against row a over N columns: -1 when a is strictly
// smaller in every column, +1 when strictly greater, else 0.  For a non-zero
// direction *pd receives mean(b - a), summed in column order in single
// precision.  N <= 0 gives 0 without reading.
inline int _mean_difference(const float *a, const float *b, const int N, float *pd)
{
    if (N <= 0)
        return 0;
    const float A = a[0], B = b[0];
    float d = B - A;
    if (A == B)
        return 0;
    if (A < B) {
        for (int i = 1; i < N; i++) {
            if (a[i] >= b[i])
                return 0;
            d = (b[i] - a[i]) + d;
        }
        *pd = d / (float)N;
        return -1;
    }
    for (int i = 1; i < N; i++) {
        if (a[i] <= b[i])
            return 0;
        d = (b[i] - a[i]) + d;
    }
    *pd = d / (float)N;
    return +1;
}

// One record per group pair for "mdd".
struct stats_t {
    float absval;
    bool is_neg;
    int which;
    int count;
};

} // namespace rp
