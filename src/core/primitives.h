// The ordering primitives the literal loops and the engine share: the
// consistent mean difference, the reversal predicate, the bins of "md" and
// the row numbers of "dd(a,b)".
#pragma once
#include <cstdint>
#include "core/matrix.h"
#include "core/rules.h"

namespace rp {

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

inline bool IS_REVERSAL(int r1, int r2) { return r1 * r2 == -1; }

// The bin 0..4 of a non-zero mean difference in "md": 0 below -RD, 1 from
// -RD up to 0, 3 from 0 up to RD, 4 from RD on.
char _discretize(const rules_t &r, float d);

// What the analysis string says of a portrait "dd(a,b)": read as
// "dd(%d,%d" (lower-case "dd(", a number, a comma right after it, a second
// number; nothing behind it is examined).  `none` when it holds no such
// numbers, `equal` for two equal numbers (whatever their range),
// `out_of_range` when one lies outside 1..rows (or outside int), and `ok`
// with both 0-based rows set in *ra and *rb.
enum class portrait_rows_t { none, equal, out_of_range, ok };
portrait_rows_t _parse_portrait_rows(uint32_t rows, const char *analysis, int *ra, int *rb);

} // namespace rp
