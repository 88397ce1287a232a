// "dd(a,b)": the gene pair portrait.
#include "analyses.h"
#include <cctype>
#include <climits>
#include <cstdlib>

namespace rp {

static const char *const FMT = "%.3f";
static const char *const TABFMT = "\t%.3f";

// Prints a G x G table for rows ra and rb, counted from 0. Only cells right of the diagonal can be
// non-zero; the diagonal and everything left of it are printed as zeros to keep the table square.
void _deltadelta_row_pair(const rank_matrix_t *m, int ra, int rb, FILE *out)
{
    const int G = (int)m->groups;
    const float *pa = _row_ptr(m, ra);
    const float *pb = _row_ptr(m, rb);
    const double zero = 0.0f;
    int c1 = 0;
    for (int g1 = 0; g1 < G - 1; g1++) {
        const int N1 = (int)m->group_size[g1];
        float D1 = 0.0f;
        const int R1 = _mean_difference(pa + c1, pb + c1, N1, &D1);
        fprintf(out, FMT, zero);
        for (int k = 0; k < g1; k++)
            fprintf(out, TABFMT, zero);
        // Without a strict direction in g1 no later group can form a reversal with it, so the rest
        // of the line is zeros and the later groups are not compared.
        if (R1 == 0) {
            for (int k = 0; k < G - g1 - 1; k++)
                fprintf(out, TABFMT, zero);
        } else {
            int c2 = c1 + N1;
            for (int g2 = g1 + 1; g2 < G; g2++) {
                const int N2 = (int)m->group_size[g2];
                float D2 = 0.0f;
                const int R2 = _mean_difference(pa + c2, pb + c2, N2, &D2);
                float DD = 0.0f;
                // Deltas are row rb minus row ra. If rb is higher by 0.2 in g1 and lower by 0.3 in
                // g2, the directions are -1 and +1 and the cell is -0.3 - 0.2 = -0.500.
                if (IS_REVERSAL(R1, R2) && _dd_threshold_test(D1, D2))
                    DD = D2 - D1;
                fprintf(out, TABFMT, (double)DD);
                c2 += N2;
            }
        }
        fputc('\n', out);
        c1 += N1;
    }
    // The last group has no later group to pair with, so its line is all zeros.
    fprintf(out, FMT, zero);
    for (int k = 0; k < G - 1; k++)
        fprintf(out, TABFMT, zero);
    fputc('\n', out);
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
        // Growth stops once x is past 2^31, which keeps x far below the long long limit however
        // many digits follow. The remaining digits are still consumed, so the caller finds the
        // comma after them.
        if (x <= (long long)INT_MAX + 1)
            x = x * 10 + (*p - '0');
    }
    if (neg)
        x = -x;
    if (x < INT_MIN || x > INT_MAX)
        *fits = false;
    *v = x;
    // The caller's position moves only on success.
    s = p;
    return true;
}

} // namespace

bool _portrait_rows(const rank_matrix_t *m, const char *analysis, int *ra, int *rb)
{
    // The pattern "dd(%d,%d)": a lower-case "dd(", a number, a comma right
    // after it, a second number; nothing behind it is examined.
    const char *s = analysis;
    if (s[0] != 'd' || s[1] != 'd' || s[2] != '(')
        return false;
    s += 3;
    long long a = 0, b = 0;
    bool fa = false, fb = false;
    // The comma must touch the first number, but scan_int skips white space before each number:
    // "dd(3, 5" matches and "dd(3 ,5" does not.
    if (!scan_int(s, &a, &fa) || *s++ != ',' || !scan_int(s, &b, &fb))
        return false;
    // Saturated values can coincide for different inputs, so equality counts only if both fit.
    // This test comes before the range check, so "dd(0,0)" returns false here instead of ending
    // the process.
    if (fa && fb && a == b) {
        fputs("Specify DIFFERENT rows!\n", stderr);
        return false;
    }
    if (!fa || !fb || a < 1 || b < 1 || a > (long long)m->rows || b > (long long)m->rows) {
        fprintf(stderr, "Row numbers in \"%s\" must lie between 1 and %u, the number of rows.\n",
                analysis, m->rows);
        exit(255);
    }
    *ra = (int)a - 1;
    *rb = (int)b - 1;
    return true;
}

void _gene_pair_portrait(const rank_matrix_t *m, const char *analysis, FILE *out)
{
    int ra, rb;
    if (_portrait_rows(m, analysis, &ra, &rb))
        _deltadelta_row_pair(m, ra, rb, out);
}

} // namespace rp
