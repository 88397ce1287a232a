// Number formatting for the engine's output: the bytes printf would write
// for "%d", "%+.3e", "%+.3f" and "%.3f", without the per-call cost.  The
// callers give enough room; nothing here checks the end of the buffer.
#pragma once
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace rp::engine {

inline constexpr char DIGIT_PAIRS[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// How many decimal digits v has ("%d" of a non-negative value).
inline int digits(uint64_t v)
{
    int n = 1;
    while (v >= 10) {
        v /= 10;
        n++;
    }
    return n;
}

// Decimal digits of v, no sign; returns the end.  Writes at most 20 bytes.
inline char *put_u64(char *p, uint64_t v)
{
    int n = 1;
    for (uint64_t t = v; t >= 10; t /= 10)
        n++;
    char *e = p + n, *s = e;
    while (v >= 100) {
        const unsigned k = (unsigned)(v % 100) * 2;
        v /= 100;
        s -= 2;
        s[0] = DIGIT_PAIRS[k];
        s[1] = DIGIT_PAIRS[k + 1];
    }
    if (v >= 10) {
        s[-2] = DIGIT_PAIRS[v * 2];
        s[-1] = DIGIT_PAIRS[v * 2 + 1];
    } else {
        s[-1] = (char)('0' + v);
    }
    return e;
}

// "%d" / "%lld": at most 20 bytes.
inline char *put_i64(char *p, int64_t v)
{
    if (v < 0) {
        *p++ = '-';
        return put_u64(p, 0 - (uint64_t)v);
    }
    return put_u64(p, (uint64_t)v);
}

// "%.3f" (plus = false) or "%+.3f" (plus = true) of (double)v.  A float has
// 24 significant bits, so |v| * 1000 is exact in double and rint() rounds it
// the way printf rounds the exact value: to nearest, ties to even.  Tiny
// negatives keep their sign ("-0.000") as printf does.  At most 48 bytes.
inline char *put_f3(char *p, float v, bool plus)
{
    const double x = (double)v;
    const double ax = std::fabs(x);
    if (!(ax < 1e15)) {                       // huge or not finite: rare, exact path
        if (plus && !std::signbit(x))
            *p++ = '+';
        return std::to_chars(p, p + 48, x, std::chars_format::fixed, 3).ptr;
    }
    if (std::signbit(x))
        *p++ = '-';
    else if (plus)
        *p++ = '+';
    const uint64_t n = (uint64_t)std::rint(ax * 1000.0);
    p = put_u64(p, n / 1000);
    const unsigned f = (unsigned)(n % 1000);
    p[0] = '.';
    p[1] = (char)('0' + f / 100);
    p[2] = DIGIT_PAIRS[(f % 100) * 2];
    p[3] = DIGIT_PAIRS[(f % 100) * 2 + 1];
    return p + 4;
}

// "%+.3e" of (double)v.  At most 16 bytes for a float.
inline char *put_e3(char *p, float v)
{
    const double x = (double)v;
    if (!std::signbit(x))
        *p++ = '+';
    return std::to_chars(p, p + 16, x, std::chars_format::scientific, 3).ptr;
}

} // namespace rp::engine
