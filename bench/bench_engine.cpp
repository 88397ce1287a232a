// The engine against the literal loops, side by side in one run.
//
// Each measurement runs in a child process of its own, so that its peak
// resident set (wait4) is its own: the matrix, which the parent already
// holds, plus what the analysis allocates.  The child starts its OpenMP
// threads before the clock starts.  Output goes to a sink that only counts
// bytes; the counts of the two implementations must agree.
//
//   bench_engine [--large] [--bladder DIR] [--literal-rows N] [--threads T]
//                [--only NAME] [--no-literal] [--no-scaling] [--no-default] [--reps N]
//                [--rows N] [--groups N] [--tile ROWS] [--isa TARGET] [--targets]
//
// Engine times are the fastest of N runs (default 3); the literal loops
// run once.
// Default: a correlated 12,000 x 128 matrix (--rows N: N x 128) in 9 groups of 2 to 36 columns
// (--groups N: N groups of 2 columns instead), --tile ROWS the engine's tile height,
// and "dd -x" on its first 3,000 rows (--no-default leaves it out).  --large adds a 30,000 x 200 matrix in
// 20 groups; --bladder DIR the matrix DIR/ranks.tab with DIR/groups.txt.
// --literal-rows N times the literal loops on the first N rows only and
// scales their time by the ratio of row pairs (said so in the output); it is
// the default (6,000) for the large matrix.  --isa (or RANKPAIR_SIMD) caps
// the engine at a Highway target; --targets adds single-thread rows per
// compiled target this processor runs: each analysis capped at the target,
// and the SIMD compare kernels of "fp" and "mdd".
#include <omp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/dispatch.h"
#include "cli/write.h"
#include "engine/engine.h"
#include "engine/format.h"
#include "engine/prepared.h"
#include "engine/sequence.h"
#include "reference/analyses.h"
#include "support/matrices.h"

using namespace rp;

namespace {

// The rules of the program measured: rankpair's, or with BENCH_DD0
// rankpair0's.
#ifdef BENCH_DD0
engine::options_t OPT{{0.0f, 0.0f, false, true}};
#else
engine::options_t OPT{{0.0f, 1.0f, false, true}};
#endif


const char *only = nullptr;        // one analysis ("fp", "md", "dd", "mdd", "dd -x")
bool no_literal = false, no_scaling = false, no_default = false, per_target = false;
int reps = 3;                      // engine runs per measurement: the fastest counts

struct matrix_t {
    std::string name;
    std::vector<uint32_t> sizes;
    std::vector<float> values;
    uint32_t rows = 0, columns = 0;

    rank_matrix_t view(uint32_t nrows) const
    {
        rank_matrix_t m;
        m.rows = std::min(nrows, rows);
        m.columns = columns;
        m.groups = (uint32_t)sizes.size();
        m.data = const_cast<float *>(values.data());
        m.group_size = const_cast<uint32_t *>(sizes.data());
        return m;
    }
};

// A correlated matrix of the shared generator (tests/support/matrices.h):
// most pairs in consistent order in most groups, and reversals strong enough
// to pass DD_THRESHOLD 1.0.
matrix_t correlated(uint32_t R, std::vector<uint32_t> sizes, uint32_t seed)
{
    matrix_t x;
    x.sizes = std::move(sizes);
    for (uint32_t s : x.sizes)
        x.columns += s;
    x.rows = R;
    std::mt19937 rng(seed);
    x.values = support::correlated_ranks(R, x.sizes, rng, 0.02);
    x.name = "correlated " + std::to_string(R) + " x " + std::to_string(x.columns) + ", " +
             std::to_string(x.sizes.size()) + " groups";
    return x;
}

bool load_bladder(const std::string &dir, matrix_t *x)
{
    FILE *g = fopen((dir + "/groups.txt").c_str(), "r");
    FILE *f = fopen((dir + "/ranks.tab").c_str(), "r");
    if (!g || !f) {
        fprintf(stderr, "cannot open %s/groups.txt or %s/ranks.tab\n", dir.c_str(), dir.c_str());
        return false;
    }
    unsigned s;
    while (fscanf(g, "%u", &s) == 1)
        x->sizes.push_back(s);
    fclose(g);
    for (uint32_t v : x->sizes)
        x->columns += v;
    std::vector<uint32_t> ranks;
    while (fscanf(f, "%u", &s) == 1)
        ranks.push_back(s);
    fclose(f);
    if (!x->columns || ranks.size() % x->columns) {
        fprintf(stderr, "%s: %zu values do not fill rows of %u columns\n", dir.c_str(), ranks.size(), x->columns);
        return false;
    }
    x->rows = (uint32_t)(ranks.size() / x->columns);
    x->values.resize(ranks.size());
    for (size_t i = 0; i < ranks.size(); i++)
        x->values[i] = (float)ranks[i] / (float)x->rows;
    x->name = "bladder " + std::to_string(x->rows) + " x " + std::to_string(x->columns) + ", " +
              std::to_string(x->sizes.size()) + " groups";
    return true;
}

// A stream that counts what is written to it.
FILE *counting_sink(uint64_t *count)
{
    cookie_io_functions_t io{};
    io.write = [](void *c, const char *, size_t n) -> ssize_t {
        *(uint64_t *)c += n;
        return (ssize_t)n;
    };
    return fopencookie(count, "w", io);
}

struct result_t {
    double seconds = -1;
    double cpu = 0;          // user + system time of the child
    double rss_mb = 0;
    uint64_t bytes = 0;
};

// Runs `fn` in a child with `threads` OpenMP threads.
result_t measure(const std::function<void(FILE *)> &fn, int threads)
{
    int fd[2];
    if (pipe(fd) != 0) {
        perror("pipe");
        exit(1);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fd[0]);
        omp_set_num_threads(threads);
        // Start the thread pool before the clock: in this VM creating 14
        // threads takes several milliseconds, a cost of the process start,
        // not of the analysis.
#pragma omp parallel
        {
            volatile int w = omp_get_thread_num();
            (void)w;
        }
        uint64_t count = 0;
        FILE *out = counting_sink(&count);
        const auto t0 = std::chrono::steady_clock::now();
        fn(out);
        fflush(out);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        fclose(out);
        double msg[2] = {s, (double)count};
        if (write(fd[1], msg, sizeof msg) != (ssize_t)sizeof msg)
            _exit(1);
        _exit(0);
    }
    close(fd[1]);
    result_t r;
    double msg[2];
    const bool got = read(fd[0], msg, sizeof msg) == (ssize_t)sizeof msg;
    close(fd[0]);
    int status = 0;
    struct rusage ru;
    wait4(pid, &status, 0, &ru);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "measurement failed (status %d)\n", status);
        return r;
    }
    r.seconds = msg[0];
    r.bytes = (uint64_t)msg[1];
    r.rss_mb = (double)ru.ru_maxrss / 1024.0;
    r.cpu = (double)ru.ru_utime.tv_sec + (double)ru.ru_utime.tv_usec * 1e-6 + (double)ru.ru_stime.tv_sec +
            (double)ru.ru_stime.tv_usec * 1e-6;
    return r;
}

// The fastest of `reps` runs: the machine's speed drifts from run to run.
result_t best_of(const std::function<void(FILE *)> &fn, int threads)
{
    result_t best;
    for (int i = 0; i < reps; i++) {
        const result_t r = measure(fn, threads);
        if (best.seconds < 0 || (r.seconds >= 0 && r.seconds < best.seconds))
            best = r;
    }
    return best;
}

// The writer floor: a plain buffered writer producing `bytes` bytes of
// lines like those of "dd" (two row numbers and a count, formatted), in
// 2 MB segments on every thread, handed on in order through the same ring
// as the engine's, into the same sink.  No analysis: what output alone
// costs.
double writer_floor(uint64_t bytes, int threads)
{
    return measure(
               [bytes](FILE *out) {
                   const size_t SEG = (size_t)2 << 20;
                   const int64_t n = (int64_t)((bytes + SEG - 1) / SEG);
                   const int64_t window = 2 * (int64_t)omp_get_max_threads();
                   std::vector<char> slots((size_t)window * (SEG + 64));
                   std::vector<size_t> len((size_t)window);
                   engine::sequence_t seq(n, window);
#pragma omp parallel
                   for (int64_t i; (i = seq.take()) >= 0;) {
                       char *const buf = slots.data() + (size_t)(i % window) * (SEG + 64);
                       const size_t want = std::min<uint64_t>(SEG, bytes - (uint64_t)i * SEG);
                       char *p = buf;
                       uint64_t k = (uint64_t)i * 100000;
                       while ((size_t)(p - buf) < want) {
                           p = engine::put_u64(p, k / 7000 + 1);
                           *p++ = '\t';
                           p = engine::put_u64(p, k % 7000 + 1);
                           *p++ = '\t';
                           p = engine::put_u64(p, k % 3);
                           *p++ = '\n';
                           k++;
                       }
                       len[(size_t)(i % window)] = want;
                       seq.finish(i, [&](int64_t j) {
                           fwrite(slots.data() + (size_t)(j % window) * (SEG + 64), 1, len[(size_t)(j % window)], out);
                       });
                   }
               },
               threads)
        .seconds;
}

// A fixed amount of pure vector arithmetic: no memory traffic, no
// synchronisation.
typedef int32_t v16 __attribute__((vector_size(64)));

#pragma GCC diagnostic ignored "-Wpsabi"
long spin(long n, int seed)
{
    v16 a = {}, b, c, d;
    a += seed;
    b = a + 1;
    c = a + 2;
    d = a + 3;
    for (long i = 0; i < n; i++) {
        a = a < b ? a : b;
        b = b > c ? b - 1 : c + 1;
        c = c + d;
        d = d ^ a;
    }
    const v16 e = a + b + c + d;
    return e[0] + e[5];
}

// Seconds for that arithmetic shared by t threads: what the machine gives
// t threads now.
double arithmetic(int t)
{
    return measure(
               [t](FILE *) {
                   const long work = 100000000L / t;
                   long sink = 0;
#pragma omp parallel num_threads(t) reduction(+ : sink)
                   sink += spin(work, omp_get_thread_num());
                   if (sink == 42)
                       puts("");
               },
               t)
        .seconds;
}

struct analysis_t {
    const char *name;
    std::function<void(const rank_matrix_t *, FILE *)> literal, engine;
};

const analysis_t ANALYSES[] = {
    {"fp", [](const rank_matrix_t *m, FILE *f) { _count_fixed_pairs_by_column_group(m, OPT.rules, f); },
     [](const rank_matrix_t *m, FILE *f) { engine::count_fixed_pairs_by_column_group(m, OPT, f); }},
    {"md", [](const rank_matrix_t *m, FILE *f) { _delta_by_column_group(m, OPT.rules, true, f); },
     [](const rank_matrix_t *m, FILE *f) { engine::delta_by_column_group(m, OPT, true, f); }},
    {"dd", [](const rank_matrix_t *m, FILE *f) { _deltadelta_by_row_pairs(m, OPT.rules, false, f); },
     [](const rank_matrix_t *m, FILE *f) { engine::deltadelta_by_row_pairs(m, OPT, false, f); }},
    {"mdd", [](const rank_matrix_t *m, FILE *f) { _gene_participation(m, OPT.rules, f); },
     [](const rank_matrix_t *m, FILE *f) { engine::gene_participation(m, OPT, f); }},
    {"dd -x", [](const rank_matrix_t *m, FILE *f) { _deltadelta_by_row_pairs(m, OPT.rules, true, f); },
     [](const rank_matrix_t *m, FILE *f) { engine::deltadelta_by_row_pairs(m, OPT, true, f); }},
};

double pairs(uint32_t r)
{
    return (double)r * (r - 1) / 2;
}

// Rows per compiled target this processor runs, on one thread, against the
// literal time of the table above: the analysis capped at the target, and
// for "fp" and "mdd" the SIMD compare kernel (kernels.cpp) over the whole
// matrix.
void target_rows(const analysis_t &a, const rank_matrix_t *m, double lit_s)
{
    const bool fp = !strcmp(a.name, "fp");
    const int64_t keep = OPT.simd;
    // The analysis itself on one thread, its bitsets capped at each target.
    for (const int64_t target : engine::_runnable_targets()) {
        if (keep && target < keep)
            continue;
        OPT.simd = target;
        const result_t one = best_of([&](FILE *f) { a.engine(m, f); }, 1);
        OPT.simd = keep;
        printf("%-6s   engine %-8s 1 thread %9.4f s %7.1fx  (cpu %.4f s)\n", "", engine::_target_name(target),
               one.seconds, lit_s / one.seconds, one.cpu);
    }
    if (!fp && strcmp(a.name, "mdd"))
        return;
    const uint32_t R = m->rows;
    const int G = (int)m->groups;
    const size_t K = (size_t)G * (G - 1) / 2;
    for (const int64_t target : engine::_runnable_targets()) {
        if (keep && target < keep)
            continue;
        const engine::kernels_t &kt = engine::_kernels(target);
        const result_t one = best_of(
            [&](FILE *f) {
                engine::prepared_t P;
                engine::_prepare(m, &P);
                const engine::kernel_rules_t t = engine::_rules(OPT.rules, &P);
                engine::scratch_t S;
                engine::_scratch_init(&S, G);
                int64_t sum = 0;
                if (fp) {
                    std::vector<int64_t> c((size_t)G);
                    kt.fp_rows(&P.L, &t, 0, R, c.data(), &S);
                    for (int64_t x : c)
                        sum += x;
                } else {
                    std::vector<stats_t> ri((size_t)R * K), rj((size_t)R * K);
                    kt.mdd_pair(&P.L, &t, 0, R, 0, R, ri.data(), rj.data(), &S);
                    for (size_t i = 0; i < ri.size(); i++)
                        sum += ri[i].count + rj[i].count;
                }
                fprintf(f, "%lld\n", (long long)sum);
                engine::_scratch_free(&S);
                engine::_release(&P);
            },
            1);
        printf("%-6s   kernel %-8s 1 thread %9.4f s %7.1fx\n", "", engine::_target_name(target), one.seconds,
               lit_s / one.seconds);
    }
}

void run_matrix(const matrix_t &x, uint32_t literal_rows, int threads)
{
    const double matrix_mb = (double)x.values.size() * sizeof(float) / (1024.0 * 1024.0);
    printf("\n== %s: %.1fM row pairs, matrix %.1f MB, %d threads, kernels %s\n", x.name.c_str(),
           pairs(x.rows) / 1e6, matrix_mb, threads, engine::_target_name(engine::_kernels(OPT.simd).target));
    printf("   ratio = literal (1 thread) / engine, same run; RSS = engine's peak resident set (the bound:"
           " 3 x matrix + 256 MB = %.0f MB);\n   writer = a plain buffered writer of the same bytes on %d threads,"
           " x = engine / writer\n",
           3 * matrix_mb + 256, threads);
    printf("%-6s %6s %9s %9s %8s %9s %9s %8s %8s %8s %9s %6s  %s\n", "", "rows", "literal s", "(cpu s)", "engine s",
           "ratio", "engine 1t", "(cpu s)", "ratio 1t", "RSS MB", "writer s", "x", "output bytes");
    for (const analysis_t &a : ANALYSES) {
        if (only && strcmp(only, a.name))
            continue;
        const bool exhaustive = !strcmp(a.name, "dd -x");
        const uint32_t rows = exhaustive ? std::min<uint32_t>(3000, x.rows) : x.rows;
        const uint32_t lrows = exhaustive ? rows : std::min(rows, literal_rows);
        const rank_matrix_t m = x.view(rows), ml = x.view(lrows);
        const result_t lit = no_literal ? result_t{} : measure([&](FILE *f) { a.literal(&ml, f); }, 1);
        const result_t eng = best_of([&](FILE *f) { a.engine(&m, f); }, threads);
        const result_t one = best_of([&](FILE *f) { a.engine(&m, f); }, 1);
        const double scale = lrows < rows ? pairs(rows) / pairs(lrows) : 1.0;
        const double lit_s = lit.seconds * scale;
        char bytes[96];
        if (lrows == rows && !no_literal)
            snprintf(bytes, sizeof bytes, "%llu%s", (unsigned long long)eng.bytes,
                     lit.bytes == eng.bytes && one.bytes == eng.bytes ? " (same)" : " (DIFFER!)");
        else
            snprintf(bytes, sizeof bytes, "%llu", (unsigned long long)eng.bytes);
        const double floor_s = eng.bytes > ((uint64_t)16 << 20) ? writer_floor(eng.bytes, threads) : 0.0;
        printf("%-6s %6u %9.3f %9.3f %8.4f %8.1fx %9.4f %9.4f %7.1fx %8.1f %9.4f %5.1fx  %s\n", a.name, rows, lit_s,
               lit.cpu * scale, eng.seconds, lit_s / eng.seconds, one.seconds, one.cpu, lit_s / one.seconds,
               eng.rss_mb, floor_s, floor_s > 0 ? eng.seconds / floor_s : 0.0, bytes);
        if (lrows < rows)
            printf("%-6s         literal timed on the first %u rows, scaled by the pair ratio %.2f\n", "",
                   lrows, scale);
        if (per_target)
            target_rows(a, &m, lit_s);
    }
    // Thread scaling of the engine, for the two compute-bound analyses, and
    // of pure arithmetic for comparison.  The machine's speed drifts, so the
    // thread counts take turns, `reps` rounds, and each keeps its fastest.
    std::vector<int> ts;
    for (int t = 1; t < threads; t *= 2)
        ts.push_back(t);
    ts.push_back(threads);
    const rank_matrix_t full = x.view(x.rows);
    for (const analysis_t &a : ANALYSES) {
        if (no_scaling || (only && strcmp(only, a.name)) || (strcmp(a.name, "fp") && strcmp(a.name, "mdd")))
            continue;
        std::vector<double> best(ts.size(), 1e30), ceiling(ts.size(), 1e30);
        for (int rep = 0; rep < reps; rep++)
            for (size_t i = 0; i < ts.size(); i++) {
                best[i] = std::min(best[i], measure([&](FILE *f) { a.engine(&full, f); }, ts[i]).seconds);
                ceiling[i] = std::min(ceiling[i], arithmetic(ts[i]));
            }
        printf("scaling %-4s", a.name);
        for (size_t i = 0; i < ts.size(); i++)
            printf("  t=%d %.4fs %.2fx (%.2f t)", ts[i], best[i], best[0] / best[i], best[0] / best[i] / ts[i]);
        printf("\n  machine   ");
        for (size_t i = 1; i < ts.size(); i++)
            printf("  t=%d %.2fx", ts[i], ceiling[0] / ceiling[i]);
        printf("   (pure vector arithmetic, same rounds: the ceiling)\n");
    }
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    bool large = false;
    std::string bladder;
    uint32_t literal_rows = 0;
    int threads = omp_get_num_procs();
    uint32_t rows = 12000;
    int two_column_groups = 0;
    OPT.simd = engine::_simd_cap_from_env();
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--large"))
            large = true;
        else if (!strcmp(argv[i], "--bladder") && i + 1 < argc)
            bladder = argv[++i];
        else if (!strcmp(argv[i], "--literal-rows") && i + 1 < argc)
            literal_rows = (uint32_t)atoi(argv[++i]);
        else if (!strcmp(argv[i], "--threads") && i + 1 < argc)
            threads = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--only") && i + 1 < argc)
            only = argv[++i];
        else if (!strcmp(argv[i], "--no-literal"))
            no_literal = true;
        else if (!strcmp(argv[i], "--no-scaling"))
            no_scaling = true;
        else if (!strcmp(argv[i], "--no-default"))
            no_default = true;
        else if (!strcmp(argv[i], "--reps") && i + 1 < argc)
            reps = std::max(1, atoi(argv[++i]));
        else if (!strcmp(argv[i], "--rows") && i + 1 < argc)
            rows = (uint32_t)std::max(2, atoi(argv[++i]));
        else if (!strcmp(argv[i], "--tile") && i + 1 < argc)
            OPT.tuning.dir_tile = (uint32_t)std::max(64, atoi(argv[++i]));
        else if (!strcmp(argv[i], "--groups") && i + 1 < argc)
            two_column_groups = std::max(1, atoi(argv[++i]));
        else if (!strcmp(argv[i], "--isa") && i + 1 < argc) {
            const char *n = argv[++i];
            OPT.simd = engine::_target_from_name(n);
            if (!OPT.simd) {
                fprintf(stderr, "--isa %s: use one of %s\n", n, engine::_target_names().c_str());
                return 2;
            }
        }
        else if (!strcmp(argv[i], "--targets"))
            per_target = true;
        else {
            fprintf(stderr,
                    "usage: %s [--large] [--bladder DIR] [--literal-rows N] [--threads T] [--only NAME]"
                    " [--no-literal] [--no-scaling] [--no-default] [--reps N] [--rows N] [--groups N] [--tile ROWS]"
                    " [--isa TARGET] [--targets]\n",
                    argv[0]);
            return 2;
        }
    }
    printf("dd test: %s, RD_THRESHOLD %g, DD_THRESHOLD %g; ratios are literal / engine in this run\n",
           _dd_threshold_name(OPT.rules), (double)OPT.rules.rd_threshold, (double)OPT.rules.dd_threshold);
    if (!no_default)
        run_matrix(two_column_groups ? correlated(rows, std::vector<uint32_t>((size_t)two_column_groups, 2), 1)
                                     : correlated(rows, {2, 4, 8, 10, 12, 16, 20, 20, 36}, 1),
                   literal_rows ? literal_rows : rows,
                   threads);
    if (large)
        run_matrix(correlated(30000, {2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 10, 11, 12, 13, 14, 15, 16, 17, 14, 14}, 2),
                   literal_rows ? literal_rows : 6000, threads);
    if (!bladder.empty()) {
        matrix_t b;
        if (!load_bladder(bladder, &b))
            return 1;
        run_matrix(b, literal_rows ? literal_rows : b.rows, threads);
    }
    return 0;
}
