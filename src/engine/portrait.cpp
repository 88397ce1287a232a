// "dd(a,b)": the gene pair portrait.  One row pair, G x G cells: the work is
// the formatting.
#include "engine.h"
#include "engine/common.h"
#include "engine/format.h"
#include "analyses.h"
#include <cctype>
#include <climits>
#include <cstdlib>

namespace rp::engine {

namespace {

// One "%d" conversion as scanf makes it: white space, an optional sign, at
// least one digit; *fits tells whether the value stays inside an int.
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
    for (; isdigit((unsigned char)*p); p++)
        if (x <= (long long)INT_MAX + 1)
            x = x * 10 + (*p - '0');
    if (neg)
        x = -x;
    *fits = x >= INT_MIN && x <= INT_MAX;
    *v = x;
    s = p;
    return true;
}

void portrait(const rank_matrix_t *m, int ra, int rb, FILE *out)
{
    const int G = (int)m->groups;
    const float *pa = _row_ptr(m, ra);
    const float *pb = _row_ptr(m, rb);
    // Every cell is at most 48 bytes with its tab.
    const size_t cap = ((size_t)(G > 0 ? G : 1) * (size_t)(G > 0 ? G : 1) + 1) * 49 + 64;
    char *buf = (char *)_alloc(cap, "the output of \"dd(a,b)\"");
    char *p = buf;
    auto cell = [&](bool first, float v) {
        if (!first)
            *p++ = '\t';
        p = put_f3(p, v, false);
    };
    int c1 = 0;
    for (int g1 = 0; g1 < G - 1; g1++) {
        const int N1 = (int)m->group_size[g1];
        float D1 = 0.0f;
        const int R1 = _mean_difference(pa + c1, pb + c1, N1, &D1);
        for (int k = 0; k <= g1; k++)
            cell(k == 0, 0.0f);
        int c2 = c1 + N1;
        for (int g2 = g1 + 1; g2 < G; g2++) {
            float DD = 0.0f;
            if (R1 != 0) {
                const int N2 = (int)m->group_size[g2];
                float D2 = 0.0f;
                const int R2 = _mean_difference(pa + c2, pb + c2, N2, &D2);
                if (IS_REVERSAL(R1, R2) && _dd_threshold_test(D1, D2))
                    DD = D2 - D1;
                c2 += N2;
            }
            cell(false, DD);
        }
        *p++ = '\n';
        c1 += N1;
    }
    cell(true, 0.0f);
    for (int k = 0; k < G - 1; k++)
        cell(false, 0.0f);
    *p++ = '\n';
    _put(out, buf, (size_t)(p - buf));
    free(buf);
}

} // namespace

void gene_pair_portrait(const rank_matrix_t *m, const char *analysis, FILE *out)
{
    const char *s = analysis;
    if (s[0] != 'd' || s[1] != 'd' || s[2] != '(')
        return;
    s += 3;
    long long a = 0, b = 0;
    bool fa = false, fb = false;
    if (!scan_int(s, &a, &fa) || *s++ != ',' || !scan_int(s, &b, &fb))
        return;
    if (fa && fb && a == b) {
        fputs("Specify DIFFERENT rows!\n", stderr);
        return;
    }
    if (!fa || !fb || a < 1 || b < 1 || a > (long long)m->rows || b > (long long)m->rows) {
        fprintf(stderr, "Row numbers in \"%s\" must lie between 1 and %u, the number of rows.\n",
                analysis, m->rows);
        exit(255);
    }
    portrait(m, (int)a - 1, (int)b - 1, out);
}

} // namespace rp::engine
