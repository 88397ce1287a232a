/*
 * Turns row counts into contiguous part boundaries and counts into output lines. Neighbouring
 * parts share a boundary, so no row is lost or taken twice; the line builders only format the
 * numbers handed to them.
 */
#include "engine/parts.h"
#include "engine/format.h"
#include "core/matrix.h"

namespace rp::engine {

std::vector<uint32_t> _split_pairs(uint32_t R, int n)
{
    std::vector<uint32_t> b((size_t)n + 1, R);
    b[0] = 0;
    const int64_t P = _pairs_before(R, R);
    for (int k = 1; k < n; k++) {
        // The first row r whose pairs before it reach k P / n.
        const int64_t want = (int64_t)((__int128)P * k / n);
        // Starting from the previous boundary keeps the result ascending. With R = 5 and n = 2,
        // want is 5 of 10 pairs; rows 0 and 1 lead 4 + 3, so b[1] = 2.
        uint32_t lo = b[(size_t)k - 1], hi = R;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (_pairs_before(R, mid) < want)
                lo = mid + 1;
            else
                hi = mid;
        }
        b[(size_t)k] = lo;
    }
    return b;
}

std::vector<uint32_t> _split_rows(uint32_t R, int n)
{
    std::vector<uint32_t> b((size_t)n + 1);
    // Needs n >= 1. R = 10, n = 4 gives 0, 2, 5, 7, 10.
    for (int k = 0; k <= n; k++)
        b[(size_t)k] = (uint32_t)((uint64_t)R * (uint64_t)k / (uint64_t)n);
    return b;
}

std::string _fp_line(const int64_t *counts, int groups)
{
    std::string s;
    char buf[24];
    for (int g = 0; g < groups; g++) {
        if (g)
            s += '\t';
        // put_i64 fills buf before append copies from it.
        s.append(buf, put_i64(buf, counts[g]));
    }
    s += '\n';
    return s;
}

std::string _dd_last_line(const int64_t *counters, int64_t group_pairs)
{
    std::string s = ">\t>";
    char buf[24];
    for (int64_t k = 0; k < group_pairs; k++) {
        s += '\t';
        s.append(buf, put_i64(buf, counters[k]));
    }
    s += '\n';
    return s;
}

std::string _md_head(int g, bool emit_all)
{
    char buf[24];
    std::string s(buf, put_i64(buf, (int64_t)g + 1));
    // _md_tail brings its own leading tab, so this one is extra.
    if (emit_all)
        s += '\t';
    return s;
}

std::string _md_tail(const int64_t *bins)
{
    std::string s;
    char buf[24];
    for (int b = 0; b < 5; b++) {
        s += '\t';
        s.append(buf, put_i64(buf, bins[b]));
    }
    s += '\n';
    return s;
}

} // namespace rp::engine
