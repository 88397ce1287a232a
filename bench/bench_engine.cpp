// The engine against the literal loops, side by side in one run.
//
// Each measurement runs in a child process of its own, so that its peak
// resident set (wait4) is its own: the matrix, which the parent already
// holds, plus what the analysis allocates.  The child starts its OpenMP
// threads before the clock starts.  Output goes to a sink that only counts
// bytes; the counts of the two implementations must agree.
//
//   bench_engine [--large] [--wide] [--many-groups] [--bladder DIR] [--literal-rows N] [--threads T]
//                [--only NAME] [--no-literal] [--no-scaling] [--no-default] [--reps N]
//                [--rows N] [--groups N] [--tile ROWS] [--isa TARGET] [--targets]
//                [--no-process] [--program PATH]
//
// Engine times are the fastest of N runs (default 3); the literal loops
// run once.
// Default: a correlated 12,000 x 128 matrix (--rows N: N x 128) in 9 groups of 2 to 36 columns
// (--groups N: N groups of 2 columns instead), --tile ROWS the engine's tile height,
// and "dd -x" on its first 3,000 rows (--no-default leaves it out).  --large adds a 30,000 x 200 matrix in
// 20 groups; --wide a 20,000 x 1,000 matrix in 10 groups of 100 (the shape of pseudobulk single-cell
// data; literal loops on 2,000 rows by default); --bladder DIR the matrix DIR/ranks.tab with DIR/groups.txt;
// --many-groups "dd" and "mdd" on thousands of groups of 2 columns (20 x 3,000, 200 x 300, and "dd" on 20 x 12,000).
// Every analysis runs on 1 thread, on --threads T (default: all cores) and on 2 T; beside it the bound of
// one pass over its direction bits at the machine's word-op rate, measured in the same run.
// --literal-rows N times the literal loops on the first N rows only and
// scales their time by the ratio of row pairs (said so in the output); it is
// the default (6,000) for the large matrix.  --isa (or RANKPAIR_SIMD) caps
// the engine at a Highway target; --targets adds rows per
// compiled target this processor runs: each analysis capped at the target (1 thread and T),
// and the SIMD compare kernels of "fp" and "mdd".  After each matrix's
// table, the whole program (rankpair beside the benchmark, or --program
// PATH; --no-process leaves it out) on the matrix as text files, start to
// exit, against the same literal times.
#include <fcntl.h>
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

#include "engine/directions.h"
#include "engine/dispatch.h"
#include "cli/write.h"
#include "engine/engine.h"
#include "engine/format.h"
#include "engine/sequence.h"
#include "reference/analyses.h"
#include "support/kernels/kernels.h"
#include "support/kernels/panel.h"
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
bool no_literal = false, no_scaling = false, no_default = false, per_target = false, no_process = false;
std::string program;               // the analysis program for the whole-process rows
int reps = 3;                      // engine runs per measurement: the fastest counts

struct matrix_t {
    std::string name;
    std::vector<uint32_t> sizes;
    std::vector<float> values;
    uint32_t rows = 0, columns = 0;
    std::string dir;   // a folder with groups.txt and ranks.tab (raw ranks) holding it, if any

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
    x->dir = dir;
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

// The sweeps' word operation (a bitset word and-ed into another, loaded
// and stored), in the widest vectors the engine uses for `simd`, over an
// 8 KB set of words in the first-level cache: rows x columns / 64 such
// operations a pass over the bits, the arithmetic bound of the direction
// sets.  Each thread its own words.
typedef uint64_t w2 __attribute__((vector_size(16)));
typedef uint64_t w4 __attribute__((vector_size(32)));
typedef uint64_t w8 __attribute__((vector_size(64)));

template <class V>
inline void and_pass(V *rows, const V *s, size_t nrows, size_t per_row, long passes)
{
    for (long p = 0; p < passes; p++)
        for (size_t r = 0; r < nrows; r++)
            for (size_t w = 0; w < per_row; w++)
                rows[r * per_row + w] &= s[w];
}
__attribute__((target("avx512f"))) void and_pass8(w8 *rows, const w8 *s, size_t n, size_t S, long passes)
{
    and_pass(rows, s, n, S, passes);
}
__attribute__((target("avx2"))) void and_pass4(w4 *rows, const w4 *s, size_t n, size_t S, long passes)
{
    and_pass(rows, s, n, S, passes);
}
void and_pass2(w2 *rows, const w2 *s, size_t n, size_t S, long passes)
{
    and_pass(rows, s, n, S, passes);
}

// Word operations a second on t threads (each thread 64 rows of 16 words
// and-ed with one row, again and again), with the vector width of the
// engine's target.
double word_rate(int t)
{
    const char *name = engine::_target_name(engine::_dir_ops(OPT.simd).target);
    const int width = !strncmp(name, "avx3", 4) ? 8 : !strcmp(name, "avx2") ? 4 : 2;
    const size_t NR = 64, S = 16;
    const long passes = 2000000 / t;
    const double s = measure(
                         [&](FILE *) {
#pragma omp parallel num_threads(t)
                             {
                                 alignas(64) uint64_t rows[NR * S], seen[S];
                                 for (size_t i = 0; i < NR * S; i++)
                                     rows[i] = ~(uint64_t)0 - (uint64_t)omp_get_thread_num();
                                 for (size_t i = 0; i < S; i++)
                                     seen[i] = ~(uint64_t)i;
                                 if (width == 8)
                                     and_pass8((w8 *)rows, (const w8 *)seen, NR, S / 8, passes);
                                 else if (width == 4)
                                     and_pass4((w4 *)rows, (const w4 *)seen, NR, S / 4, passes);
                                 else
                                     and_pass2((w2 *)rows, (const w2 *)seen, NR, S / 2, passes);
                                 if (rows[omp_get_thread_num()] == 42)
                                     puts("");
                             }
                         },
                         t)
                         .seconds;
    return (double)NR * S * passes * t / s;
}

// Seconds of one pass over the direction bits of an R x C matrix at
// `rate` word operations a second: R^2 x C / 64 operations (for every
// pair and column the bit of "above" and that of "below").
double bound_s(uint32_t R, uint32_t C, double rate)
{
    return (double)R * R * C / 64 / rate;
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
// for "fp" and "mdd" the SIMD compare kernel (tests/support/kernels) over the whole
// matrix.
void target_rows(const analysis_t &a, const rank_matrix_t *m, double lit_s, int threads)
{
    const bool fp = !strcmp(a.name, "fp");
    const int64_t keep = OPT.simd;
    // The analysis itself on one thread, its bitsets capped at each target.
    for (const int64_t target : engine::_runnable_targets()) {
        if (keep && target < keep)
            continue;
        OPT.simd = target;
        const result_t one = best_of([&](FILE *f) { a.engine(m, f); }, 1);
        const result_t all = best_of([&](FILE *f) { a.engine(m, f); }, threads);
        const double b1 = bound_s(m->rows, m->columns, word_rate(1));
        OPT.simd = keep;
        printf("%-6s   engine %-9s 1 thread %9.4f s %7.1fx  (cpu %.4f s, %5.1fx the bound %.4f s);"
               " %d threads %8.4f s %7.1fx\n",
               "", engine::_target_name(target), one.seconds, lit_s / one.seconds, one.cpu, one.seconds / b1, b1,
               threads, all.seconds, lit_s / all.seconds);
    }
    if (!fp && strcmp(a.name, "mdd"))
        return;
    const uint32_t R = m->rows;
    const int G = (int)m->groups;
    const size_t K = (size_t)G * (G - 1) / 2;
    for (const int64_t target : engine::_runnable_targets()) {
        if (keep && target < keep)
            continue;
        const kernels::kernels_t &kt = kernels::_kernels(target);
        const result_t one = best_of(
            [&](FILE *f) {
                kernels::prepared_t P;
                kernels::_prepare(m, &P);
                const engine::kernel_rules_t t = kernels::_rules(OPT.rules, &P);
                kernels::scratch_t S;
                kernels::_scratch_init(&S, G);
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
                kernels::_scratch_free(&S);
                kernels::_release(&P);
            },
            1);
        printf("%-6s   kernel %-8s 1 thread %9.4f s %7.1fx\n", "", engine::_target_name(target), one.seconds,
               lit_s / one.seconds);
    }
}

// The program this benchmark stands for, beside it in the build: rankpair,
// or rankpair0 for the rules of BENCH_DD0.
std::string default_program()
{
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "";
    self[n] = '\0';
    std::string dir(self);
    dir = dir.substr(0, dir.rfind('/'));
#ifdef BENCH_DD0
    const std::string p = dir + "/../rankpair0";
#else
    const std::string p = dir + "/../rankpair";
#endif
    return access(p.c_str(), X_OK) == 0 ? p : "";
}

// The matrix as a user holds it: its own folder's raw ranks, or text
// files of normalised ranks written (round-tripping every float) into a
// new folder under /tmp.  The program's arguments for them.
std::vector<std::string> input_arguments(const matrix_t &x, std::string *made)
{
    if (!x.dir.empty())
        return {"-r", "-g", x.dir + "/groups.txt", "-m", x.dir + "/ranks.tab"};
    char tmpl[] = "/tmp/bench_engine_XXXXXX";
    if (!mkdtemp(tmpl))
        return {};
    *made = tmpl;
    const std::string g = *made + "/groups.txt", m = *made + "/matrix.txt";
    FILE *fg = fopen(g.c_str(), "w"), *fm = fopen(m.c_str(), "w");
    if (!fg || !fm) {
        if (fg)
            fclose(fg);
        if (fm)
            fclose(fm);
        return {};
    }
    for (uint32_t v : x.sizes)
        fprintf(fg, "%u\n", v);
    for (uint32_t r = 0; r < x.rows; r++)
        for (uint32_t c = 0; c < x.columns; c++)
            fprintf(fm, "%.9g%c", (double)x.values[(size_t)r * x.columns + c], c + 1 < x.columns ? '\t' : '\n');
    fclose(fg);
    fclose(fm);
    return {"-g", g, "-m", m};
}

// Wall seconds and peak resident set of the whole program, output to
// /dev/null, on `threads` threads: start, load, analysis, exit.
result_t run_program(const std::vector<std::string> &args, int threads)
{
    result_t r;
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    // Nothing of this table waits in a buffer for the child to write again.
    fflush(stdout);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string n = std::to_string(threads);
        setenv("OMP_NUM_THREADS", n.c_str(), 1);
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0)
            _exit(127);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage ru;
    if (pid < 0 || wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "%s failed (status %d)\n", program.c_str(), status);
        return r;
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.rss_mb = (double)ru.ru_maxrss / 1024.0;
    return r;
}

// The whole program against the literal loop of the table above, on 1
// thread and on `threads`: what a user's run costs, fixed costs included.
void process_rows(const matrix_t &x, const std::vector<std::pair<const char *, double>> &literal, int threads)
{
    std::string made;
    const std::vector<std::string> in = input_arguments(x, &made);
    if (in.empty()) {
        fprintf(stderr, "cannot write the program's input files\n");
        return;
    }
    printf("   whole process: %s %s-a NAME > /dev/null, wall time with start, load and exit; ratio = literal / process\n",
           program.c_str(), x.dir.empty() ? "-g groups.txt -m matrix.txt (text, %.9g) " : "-r -g groups.txt -m ranks.tab ");
    printf("%-6s %9s %10s %8s %10s %8s %8s\n", "", "literal s", "process 1t", "ratio", "process", "ratio", "RSS MB");
    for (const auto &[name, lit_s] : literal) {
        std::vector<std::string> args = in;
        args.push_back("-a");
        args.push_back(name);
        result_t one, all;
        for (int i = 0; i < reps; i++) {
            const result_t a = run_program(args, 1), b = run_program(args, threads);
            if (one.seconds < 0 || (a.seconds >= 0 && a.seconds < one.seconds))
                one = a;
            if (all.seconds < 0 || (b.seconds >= 0 && b.seconds < all.seconds))
                all = b;
        }
        printf("%-6s %9.3f %10.4f %7.1fx %10.4f %7.1fx %8.1f\n", name, lit_s, one.seconds,
               lit_s > 0 ? lit_s / one.seconds : 0.0, all.seconds, lit_s > 0 ? lit_s / all.seconds : 0.0, all.rss_mb);
        fflush(stdout);
    }
    if (!made.empty()) {
        unlink((made + "/groups.txt").c_str());
        unlink((made + "/matrix.txt").c_str());
        rmdir(made.c_str());
    }
}

void run_matrix(const matrix_t &x, uint32_t literal_rows, int threads)
{
    const double matrix_mb = (double)x.values.size() * sizeof(float) / (1024.0 * 1024.0);
    printf("\n== %s: %.1fM row pairs, matrix %.1f MB, %d threads, kernels %s\n", x.name.c_str(),
           pairs(x.rows) / 1e6, matrix_mb, threads, engine::_target_name(engine::_dir_ops(OPT.simd).target));
    printf("   ratio = literal (1 thread) / engine, same run; RSS = engine's peak resident set (the bound:"
           " 3 x matrix + 256 MB = %.0f MB);\n   writer = a plain buffered writer of the same bytes on %d threads,"
           " x = engine / writer\n",
           3 * matrix_mb + 256, threads);
    // The word-op rates: the fastest of `reps` rounds.
    double rate1 = 0, rateT = 0, rate2T = 0;
    for (int rep = 0; rep < reps; rep++) {
        rate1 = std::max(rate1, word_rate(1));
        rateT = std::max(rateT, word_rate(threads));
        rate2T = std::max(rate2T, word_rate(2 * threads));
    }
    printf("   bound = R^2 x columns / 64 word operations (one pass over the direction bits) at the machine's word-op\n"
           "   rate, measured now: %.3g/s on 1 thread, %.3g/s on %d (%.2fx), %.3g/s on %d; b = engine / bound\n",
           rate1, rateT, threads, rateT / rate1, rate2T, 2 * threads);
    printf("%-6s %6s %9s %9s %8s %9s %9s %8s %8s %8s %9s %6s %8s %8s %6s %8s %6s %8s  %s\n", "", "rows", "literal s",
           "(cpu s)", "engine s", "ratio", "engine 1t", "(cpu s)", "ratio 1t", "RSS MB", "writer s", "x", "2T s",
           "bound s", "b", "bound 1t", "b 1t", "RSS 2T", "output bytes");
    std::vector<std::pair<const char *, double>> literal;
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
        const result_t two = best_of([&](FILE *f) { a.engine(&m, f); }, 2 * threads);
        const double bT = bound_s(rows, x.columns, rateT), b1 = bound_s(rows, x.columns, rate1);
        const double scale = lrows < rows ? pairs(rows) / pairs(lrows) : 1.0;
        const double lit_s = lit.seconds * scale;
        char bytes[96];
        if (lrows == rows && !no_literal)
            snprintf(bytes, sizeof bytes, "%llu%s", (unsigned long long)eng.bytes,
                     lit.bytes == eng.bytes && one.bytes == eng.bytes ? " (same)" : " (DIFFER!)");
        else
            snprintf(bytes, sizeof bytes, "%llu", (unsigned long long)eng.bytes);
        const double floor_s = eng.bytes > ((uint64_t)16 << 20) ? writer_floor(eng.bytes, threads) : 0.0;
        printf("%-6s %6u %9.3f %9.3f %8.4f %8.1fx %9.4f %9.4f %7.1fx %8.1f %9.4f %5.1fx %8.4f %8.4f %5.1fx %8.4f %5.1fx "
               "%8.1f  %s\n",
               a.name, rows, lit_s, lit.cpu * scale, eng.seconds, lit_s / eng.seconds, one.seconds, one.cpu,
               lit_s / one.seconds, eng.rss_mb, floor_s, floor_s > 0 ? eng.seconds / floor_s : 0.0, two.seconds, bT,
               eng.seconds / bT, b1, one.seconds / b1, two.rss_mb, bytes);
        if (two.bytes != eng.bytes)
            printf("%-6s         %d threads wrote %llu bytes: DIFFER!\n", "", 2 * threads,
                   (unsigned long long)two.bytes);
        if (lrows < rows)
            printf("%-6s         literal timed on the first %u rows, scaled by the pair ratio %.2f\n", "",
                   lrows, scale);
        if (per_target)
            target_rows(a, &m, lit_s, threads);
        if (!exhaustive)
            literal.emplace_back(a.name, no_literal ? 0.0 : lit_s);
    }
    if (!no_process && !program.empty())
        process_rows(x, literal, threads);
    // The column preparation every analysis starts with (the copy by
    // columns, the sorts within tiles, the first touch of its memory), alone.
    {
        const rank_matrix_t full = x.view(x.rows);
        const auto prep = [&](FILE *) {
            engine::columns_t C;
            engine::_prepare_columns(&full, engine::_tile_rows(OPT.tuning), &C, OPT.simd);
            engine::_release_columns(&C);
        };
        const result_t p1 = best_of(prep, 1), pT = best_of(prep, threads), p2 = best_of(prep, 2 * threads);
        printf("prepare  1 thread %.4f s; %d threads %.4f s (%.2fx); %d threads %.4f s (%.2fx)\n", p1.seconds,
               threads, pT.seconds, p1.seconds / pT.seconds, 2 * threads, p2.seconds, p1.seconds / p2.seconds);
    }
    // Thread scaling of the engine, for the two compute-bound analyses, and
    // of pure arithmetic for comparison.  The machine's speed drifts, so the
    // thread counts take turns, `reps` rounds, and each keeps its fastest.
    std::vector<int> ts;
    for (int t = 1; t < threads; t *= 2)
        ts.push_back(t);
    ts.push_back(threads);
    ts.push_back(2 * threads);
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

// Many small groups (of 2 columns): "dd" and "mdd" on one thread and on
// T against the literal loop, on sizes where it takes seconds; 12,000
// groups x 20 rows for "dd" alone, without it.
void many_groups(int threads)
{
    struct shape_t {
        uint32_t rows, groups;
        bool literal, mdd;
    };
    const shape_t shapes[] = {{20, 3000, true, true}, {200, 300, true, true}, {20, 12000, false, false}};
    printf("\n== many groups of 2 columns: ratio = literal (1 thread) / engine, same run; RSS = engine's peak\n"
           "   (bound: 3 x matrix + 256 MB, and what the literal loop itself holds for the output: \"dd\" the\n"
           "   group-pair totals of its last line, 8 bytes each, \"mdd\" a row's group-pair records, 16 bytes each)\n");
    printf("%-4s %-30s %9s %9s %8s %9s %8s %8s %8s %8s  %s\n", "", "matrix", "literal s", "engine 1t", "ratio 1t",
           "engine s", "ratio", "RSS 1t", "RSS", "bound", "output bytes");
    for (const shape_t &sh : shapes) {
        const matrix_t x = correlated(sh.rows, std::vector<uint32_t>(sh.groups, 2), 4);
        const rank_matrix_t m = x.view(x.rows);
        for (const analysis_t &a : ANALYSES) {
            if ((strcmp(a.name, "dd") && strcmp(a.name, "mdd")) || (!sh.mdd && !strcmp(a.name, "mdd")) ||
                (only && strcmp(only, a.name)))
                continue;
            const bool lit_run = sh.literal && !no_literal;
            const result_t lit = lit_run ? measure([&](FILE *f) { a.literal(&m, f); }, 1) : result_t{};
            const result_t one = best_of([&](FILE *f) { a.engine(&m, f); }, 1);
            const result_t all = best_of([&](FILE *f) { a.engine(&m, f); }, threads);
            char bytes[96];
            snprintf(bytes, sizeof bytes, "%llu%s", (unsigned long long)all.bytes,
                     !lit_run ? "" : lit.bytes == all.bytes && one.bytes == all.bytes ? " (same)" : " (DIFFER!)");
            const double matrix_mb = (double)x.values.size() * sizeof(float) / (1024.0 * 1024.0);
            const double held_mb = (double)pairs(sh.groups) * (strcmp(a.name, "dd") ? 16 : 8) / (1024.0 * 1024.0);
            printf("%-4s %-30s %9.3f %9.4f %7.1fx %9.4f %7.1fx %8.1f %8.1f %8.1f  %s\n", a.name, x.name.c_str(),
                   lit_run ? lit.seconds : 0.0, one.seconds, lit_run ? lit.seconds / one.seconds : 0.0, all.seconds,
                   lit_run ? lit.seconds / all.seconds : 0.0, one.rss_mb, all.rss_mb, 3 * matrix_mb + 256 + held_mb,
                   bytes);
            fflush(stdout);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    bool large = false, wide = false, groups_row = false;
    std::string bladder;
    uint32_t literal_rows = 0;
    int threads = omp_get_num_procs();
    uint32_t rows = 12000;
    int two_column_groups = 0;
    if (std::string why; !engine::_simd_cap_from_env(&OPT.simd, &why)) {
        fputs(why.c_str(), stderr);
        return 255;
    }
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--large"))
            large = true;
        else if (!strcmp(argv[i], "--wide"))
            wide = true;
        else if (!strcmp(argv[i], "--many-groups"))
            groups_row = true;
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
        else if (!strcmp(argv[i], "--no-process"))
            no_process = true;
        else if (!strcmp(argv[i], "--program") && i + 1 < argc)
            program = argv[++i];
        else {
            fprintf(stderr,
                    "usage: %s [--large] [--wide] [--many-groups] [--bladder DIR] [--literal-rows N] [--threads T] [--only NAME]"
                    " [--no-literal] [--no-scaling] [--no-default] [--reps N] [--rows N] [--groups N] [--tile ROWS]"
                    " [--isa TARGET] [--targets] [--no-process] [--program PATH]\n",
                    argv[0]);
            return 2;
        }
    }
    if (program.empty())
        program = default_program();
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
    if (wide)
        run_matrix(correlated(20000, std::vector<uint32_t>(10, 100), 3), literal_rows ? literal_rows : 2000,
                   threads);
    if (!bladder.empty()) {
        matrix_t b;
        if (!load_bladder(bladder, &b))
            return 1;
        run_matrix(b, literal_rows ? literal_rows : b.rows, threads);
    }
    if (groups_row)
        many_groups(threads);
    return 0;
}
