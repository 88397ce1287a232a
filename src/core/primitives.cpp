// The bins of "md" and the row numbers of "dd(a,b)".
#include "core/primitives.h"
#include <cassert>
#include <cctype>
#include <climits>

namespace rp {

char _discretize(const rules_t &r, float d)
{
    assert(d != 0);
    if (d < 0)
        return d < -r.rd_threshold ? 0 : 1;
    return d < r.rd_threshold ? 3 : 4;
}

namespace {

// One "%d" conversion as scanf does it: white space, an optional sign, at
// least one decimal digit.  The value saturates beyond the int range and
// *fits tells whether it stayed inside.
bool scan_int(const char *&s, long long *v, bool *fits)
{
    const char *p = s;
    while (isspace((unsigned char)*p))
        p++;
    bool neg = false;
    if (*p == '+' || *p == '-')
        neg = *p++ == '-';
    if (!isdigit((unsigned char)*p))
        return false;
    long long x = 0;
    *fits = true;
    for (; isdigit((unsigned char)*p); p++) {
        if (x <= (long long)INT_MAX + 1)
            x = x * 10 + (*p - '0');
    }
    if (neg)
        x = -x;
    if (x < INT_MIN || x > INT_MAX)
        *fits = false;
    *v = x;
    s = p;
    return true;
}

} // namespace

portrait_rows_t _parse_portrait_rows(uint32_t rows, const char *analysis, int *ra, int *rb)
{
    const char *s = analysis;
    if (s[0] != 'd' || s[1] != 'd' || s[2] != '(')
        return portrait_rows_t::none;
    s += 3;
    long long a = 0, b = 0;
    bool fa = false, fb = false;
    if (!scan_int(s, &a, &fa) || *s++ != ',' || !scan_int(s, &b, &fb))
        return portrait_rows_t::none;
    if (fa && fb && a == b)
        return portrait_rows_t::equal;
    if (!fa || !fb || a < 1 || b < 1 || a > (long long)rows || b > (long long)rows)
        return portrait_rows_t::out_of_range;
    *ra = (int)a - 1;
    *rb = (int)b - 1;
    return portrait_rows_t::ok;
}

} // namespace rp
