// The exact tests on a real matrix, side by side with "fp" in one run.
//
//   bench_significance DIR [--alpha A] [--fdr Q] [--permutations B] [--reps N] [--threads T]
//
// DIR holds ranks.tab (integer ranks, one row per line) and groups.txt.
// Each row is the fastest of N runs (default 3) on all cores (or T
// threads); "x fp" is its time over that of "fp" in the same run.  The
// permutation check runs once, B permutations (default 200; 0 leaves it
// out).  Then the table per group pair: strict R and q, the permutation
// FDR, the relaxed reversals and those at q <= Q.
#include "rankpair/rankpair.h"
#include "cli/write.h"

#include <omp.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Row-major matrix of scaled ranks with its column groups. The view carries a raw pointer into
// values, so the object must outlive every view and values must not be resized while one is in
// use. The trailing 0 is passed as is, and columns must equal the sum of sizes.
struct data_t {
    std::vector<uint32_t> sizes;
    std::vector<float> values;
    uint32_t rows = 0, columns = 0;
    rankpair::matrix_view view() const { return {rows, columns, values.data(), 0, sizes}; }
};

// Fills x from the two text files and returns false when they cannot be opened or do not fit
// together. The number of rows is not stored anywhere: it follows from the count of ranks and the
// group sizes, so groups.txt has to be read first.
bool load(const std::string &dir, data_t &x)
{
    FILE *g = fopen((dir + "/groups.txt").c_str(), "r");
    FILE *f = fopen((dir + "/ranks.tab").c_str(), "r");
    if (!g || !f) {
        fprintf(stderr, "cannot open %s/groups.txt or %s/ranks.tab\n", dir.c_str(), dir.c_str());
        return false;
    }
    unsigned s;
    while (fscanf(g, "%u", &s) == 1)
        x.sizes.push_back(s);
    fclose(g);
    // Groups are consecutive runs of columns, so their sizes add up to the width of a row.
    for (uint32_t v : x.sizes)
        x.columns += v;
    std::vector<uint32_t> ranks;
    // fscanf skips newlines like any other white space, so line ends carry no meaning here;
    // reading stops at the first token that is not a number, such as a header.
    while (fscanf(f, "%u", &s) == 1)
        ranks.push_back(s);
    fclose(f);
    // The zero test comes first because the remainder by zero columns would be undefined. With
    // sizes 4 and 4, 48 ranks give 6 rows, while 50 ranks are refused.
    if (!x.columns || ranks.size() % x.columns)
        return false;
    x.rows = (uint32_t)(ranks.size() / x.columns);
    x.values.resize(ranks.size());
    // Divides by the row count, so ranks 1 to rows land in (0, 1]: rank 3 of 6 rows becomes 0.5.
    for (size_t i = 0; i < ranks.size(); i++)
        x.values[i] = (float)ranks[i] / (float)x.rows;
    return true;
}

// Calls f reps times and keeps the shortest wall time, which is the one least disturbed by other
// load. Whatever f assigns to captured variables is left from the last call, not from the fastest
// one.
double best_of(int reps, const std::function<void()> &f)
{
    double best = 1e300;
    for (int r = 0; r < reps; r++) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s DIR [--alpha A] [--fdr Q] [--permutations B] [--reps N] [--threads T]\n", argv[0]);
        return 2;
    }
    double alpha = 0.01, fdr = 0.05;
    uint32_t B = 200;
    int reps = 3, threads = 0;
    // Options come in name and value pairs after DIR. An unknown name is skipped together with its
    // value, and a last name without a value is ignored.
    for (int i = 2; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--alpha"))
            alpha = atof(argv[i + 1]);
        else if (!strcmp(argv[i], "--fdr"))
            fdr = atof(argv[i + 1]);
        else if (!strcmp(argv[i], "--permutations"))
            B = (uint32_t)atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--reps"))
            reps = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--threads"))
            threads = atoi(argv[i + 1]);
    }
    data_t d;
    if (!load(argv[1], d))
        return 1;
    // Zero, the default, leaves the OpenMP thread count alone.
    if (threads > 0)
        omp_set_num_threads(threads);
    rankpair::options o;
    // Start the threads before any clock.
#pragma omp parallel
    {
    }
    const int T = omp_get_max_threads();
    // n(n - 1) / 2 pairs in millions, computed in double because the product can exceed 32 bits:
    // 60,000 rows print as 1800 M.
    printf("%u rows x %u columns, %zu groups, %.0f M row pairs, %d threads\n", d.rows, d.columns, d.sizes.size(),
           (double)d.rows * (d.rows - 1) / 2e6, T);

    rp::rank_matrix_t m{d.rows, d.columns, (uint32_t)d.sizes.size(), d.values.data(), d.sizes.data()};
    FILE *null = fopen("/dev/null", "w");
    rp::engine::options_t eo{{0.0f, 1.0f, false, false}};
    // Timed first because every later row is divided by this figure.
    const double fp = best_of(reps, [&] { rp::engine::count_fixed_pairs_by_column_group(&m, eo, null); });

    rankpair::relaxed_request counts;
    counts.alpha = alpha;
    counts.fdr = fdr;
    rankpair::result<rankpair::relaxed_result> rr;
    const double relaxed1 = best_of(reps, [&] { rr = rankpair::relaxed(d.view(), o, counts); });
    // Copied before the sink is set, so both requests share alpha and fdr, and the gap between the
    // two timings is the cost of delivering the pairs.
    rankpair::relaxed_request listed = counts;
    int64_t written = 0;
    listed.sink = [&](std::span<const rankpair::relaxed_reversal> b) {
        written += (int64_t)b.size();
        return true;
    };
    const double relaxed2 = best_of(reps, [&] {
        // Reset for each repetition; otherwise the total would be multiplied by reps.
        written = 0;
        rankpair::relaxed(d.view(), o, listed);
    });
    rankpair::result<std::vector<rankpair::strict_row>> strict;
    const double strict_s = best_of(reps, [&] { strict = rankpair::strict_significance(d.view(), o); });

    printf("\n%-44s %9s %7s\n", "analysis", "seconds", "x fp");
    auto row = [&](const char *name, double s) { printf("%-44s %9.3f %7.2f\n", name, s, s / fp); };
    row("fp", fp);
    char name[120];
    snprintf(name, sizeof name, "relaxed alpha %g: counts, BH (one pass)", alpha);
    row(name, relaxed1);
    snprintf(name, sizeof name, "relaxed alpha %g: and the pairs at q <= %g", alpha, fdr);
    row(name, relaxed2);
    row("strict R and q (dd totals, threshold 0)", strict_s);
    // Declared outside the block so that the table below can test it: with B at 0 its vector stays
    // empty and the permutation columns show dashes.
    rankpair::result<std::vector<rankpair::permutation_row>> perm;
    if (B > 0) {
        rankpair::permutation_request pq;
        pq.permutations = B;
        pq.seed = 1;
        rankpair::options po;   // rankpair's rules: dd threshold 1
        const double ps = best_of(1, [&] { perm = rankpair::permutation_check(d.view(), po, pq); });
        snprintf(name, sizeof name, "permutation check, B = %u (dd threshold 1)", B);
        row(name, ps);
    }
    printf("relaxed pairs written at q <= %g: %lld\n", fdr, (long long)written);
    // The timings are already printed at this point, so a failed analysis loses only the tables. A
    // failed permutation check does not end the run.
    if (!rr.ok() || !strict.ok())
        return 1;

    for (size_t g = 0; g < rr.value.groups.size(); g++)
        if (!rr.value.groups[g].reachable)
            printf("group %zu (%u columns): kappa %u is unreachable at alpha %g\n", g + 1, rr.value.groups[g].size,
                   rr.value.groups[g].kappa, alpha);
    printf("\n%-7s %9s %11s %9s %9s %9s %9s %11s %9s\n", "groups", "strict R", "strict q", "perm obs", "perm mean",
           "perm p95", "perm FDR", "relaxed rev", "q<=fdr");
    // One index walks the strict, relaxed and permutation rows together, so they must list the
    // group pairs in the same order. The label comes from the strict row, with groups counted from
    // 1: 0 and 1 print as 1-2.
    for (size_t k = 0; k < strict.value.size(); k++) {
        const auto &s = strict.value[k];
        const auto &r = rr.value.pairs[k];
        char groups[16];
        snprintf(groups, sizeof groups, "%u-%u", s.group_1 + 1, s.group_2 + 1);
        printf("%-7s %9lld %11.3g", groups, (long long)s.reversals, s.q);
        if (perm.ok() && k < perm.value.size())
            printf(" %9lld %9.1f %9.1f %9.3g", (long long)perm.value[k].observed, perm.value[k].mean,
                   perm.value[k].p95, perm.value[k].fdr);
        else
            printf(" %9s %9s %9s %9s", "-", "-", "-", "-");
        printf(" %11lld %9lld\n", (long long)r.reversing, (long long)r.selected);
    }
    fclose(null);
    return 0;
}
