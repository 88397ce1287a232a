// The demonstration program: the ordering primitives on fixed and on
// pseudo-random inputs.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "cli/driver.h"
#include "cli/fail.h"
#include "core/primitives.h"

namespace rp {

void _print_floats(const char *label, const float *values, int count, FILE *fp)
{
    fputs(label, fp);
    for (int i = 0; i < count; i++)
        fprintf(fp, "\t%.3f", (double)values[i]);
    fputc('\n', fp);
}

// Where RAND_MAX is 2147483647 the values run from 0 to 1, and 1.0 itself can occur, since (float)
// rounds the largest integers up to 2^31.
void _random_floats(float *values, int count)
{
    for (int i = 0; i < count; i++)
        values[i] = (float)rand() / 2147483648.0f;
}

// x and y must each hold ten values. The call stands in its own statement so that *diff is read
// only after _mean_difference has returned.
static void _trial(float *x, float *y, float *diff)
{
    _print_floats("x", x, 10, stdout);
    _print_floats("y", y, 10, stdout);
    const int dir = _mean_difference(x, y, 10, diff);
    printf("_mean_difference( x, y, %d, &diff ) = %+d (%f)\n", 10, dir, (double)*diff);
}

int demo_main(int argc, char **argv)
{
    // The same seed repeats the same inputs; a non-numeric argument gives seed 0.
    const long seed = argc > 1 ? (long)atoi(argv[1]) : (long)time(nullptr);
    srand((unsigned)seed);

    for (int n = 0; n < 10; n++)
        printf("_nchoose2( %d ) = %d\n", n, (int)_nchoose2(n));

    static const int first[4] = {+1, +1, -1, -1};
    static const int second[4] = {+1, -1, +1, -1};
    for (int k = 0; k < 4; k++)
        printf("IS_REVERSAL(%+d, %+d) = %d\n", first[k], second[k], IS_REVERSAL(first[k], second[k]) ? 1 : 0);

    float x[10], y[10];
    float diff = 0.0f;   // trial 1 prints this when its rows are not in order
    _random_floats(x, 10);
    _random_floats(y, 10);
    _trial(x, y, &diff);

    // Adding 1 puts every y at or above every x; the last trial subtracts 1 for the opposite
    // order.
    _random_floats(x, 10);
    for (int i = 0; i < 10; i++)
        y[i] = 1.0f + x[i];
    _trial(x, y, &diff);

    _random_floats(x, 10);
    for (int i = 0; i < 10; i++)
        y[i] = x[i] - 1.0f;
    _trial(x, y, &diff);
    _flush_or_die(stdout);
    return 0;
}

} // namespace rp
