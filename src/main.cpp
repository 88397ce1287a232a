// The analysis driver: command line, help text, file checks, input assembly
// and validation, analysis selection.  Built with RANKPAIR_DEMO, the entry
// point is the demonstration program instead (demo.cpp).
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "analyses.h"
#include "arrayldr.h"
#include "engine.h"
#include "fail.h"
#include "rankmatrix.h"
#include "slurp.h"
#include "usage.h"

namespace rp {

static const char OPTIONS[] = "g:m:a:Dv:xt:T:swr";
static const int MAX_FNAME = 4096;
static const int MAX_ANALYSIS = 256;

static char fname_groups[MAX_FNAME + 1];
static char fname_matrix[MAX_FNAME + 1];
static char analysis[MAX_ANALYSIS + 1];
static int verbosity;
static bool only_validate_args;
static bool input_is_ranks;
static bool exhaustive;
static bool pre_validate = true;
static time_t START;

void print_usage(const char *exename, FILE *fp)
{
    fprintf(fp, USAGE, exename, (double)RD_THRESHOLD, (double)DD_THRESHOLD, __DATE__, __TIME__);
}

[[noreturn]] void _game_over_man(const char *file, int line, const char *msg)
{
    fprintf(stderr, "non-recoverable error at %s:%d\n\t...%s\n\tGame over, man! Game over!\n",
            file, line, msg);
    fflush(stderr);
    exit(255);
}
#define GAME_OVER(msg) _game_over_man(__FILE_NAME__, __LINE__, msg)

bool _endswith(const char *s, const char *suffix)
{
    if (s == nullptr || suffix == nullptr)
        GAME_OVER("null string args to _endswith");
    const size_t ns = strlen(s), nx = strlen(suffix);
    return ns >= nx && memcmp(s + ns - nx, suffix, nx) == 0;
}

bool _verify_and_cache_filename(const char *fname, char *buf)
{
    if (fname == nullptr || strlen(fname) > (size_t)MAX_FNAME) {
        fprintf(stderr, "The filename '%s' is too long (>%d)...or too short.\n",
                fname ? fname : "", MAX_FNAME);
        return false;
    }
    struct stat st;
    if (stat(fname, &st) != 0 || (int64_t)st.st_size <= 0 || access(fname, R_OK) != 0) {
        fprintf(stderr, "'%s' was non-existent, empty, or unreadable. You decide.\n", fname);
        return false;
    }
    strncpy(buf, fname, MAX_FNAME + 1);
    return true;
}

uint32_t _sum(const uint32_t *pi, int n)
{
    uint32_t s = 0;
    for (int i = 0; i < n; i++)
        s += pi[i];
    return s;
}

void _dump_matrix_float(const float *data, int nr, int nc, FILE *fp)
{
    for (int r = 0; r < nr; r++) {
        for (int c = 0; c < nc; c++)
            fprintf(fp, "%s%f", c ? "\t" : "#\t", (double)data[(size_t)r * nc + c]);
        fputc('\n', fp);
    }
}

void _dump_matrix_uint32(const uint32_t *data, int nr, int nc, FILE *fp)
{
    for (int r = 0; r < nr; r++) {
        for (int c = 0; c < nc; c++)
            fprintf(fp, "%s%d", c ? "\t" : "#\t", (int)data[(size_t)r * nc + c]);
        fputc('\n', fp);
    }
}

// A file that opened but could not be read (a directory, an I/O error).
[[noreturn]] static void _unreadable(const char *fname, int err)
{
    struct stat st;
    const char *why = stat(fname, &st) == 0 && S_ISDIR(st.st_mode) ? strerror(EISDIR)
                    : err ? strerror(err) : "read error";
    fprintf(stderr, "error: cannot read '%s': %s\n", fname, why);
    exit(255);
}

// Text input through the buffered lexers; the count, or an error stop when
// the stream could not be read.
static int _load_text(FILE *f, const char *fname, LEXER lex, void **pp)
{
    errno = 0;
    const int n = array_from_stream(f, lex, 4, pp);
    const int err = errno;
    if (ferror(f))
        _unreadable(fname, err);
    return n;
}

#ifdef RANKPAIR_RUNTIME_THRESHOLDS
static float _threshold_arg(const char *arg, int opt)
{
    char *end = nullptr;
    errno = 0;
    const float t = strtof(arg, &end);
    if (end == arg || *end != '\0' || errno != 0 || !std::isfinite(t) || t < 0) {
        fprintf(stderr, "error: -%c needs a threshold >= 0, not '%s'\n", opt, arg);
        exit(255);
    }
    return t;
}
#endif

static void _run_analysis(const rank_matrix_t *m)
{
    const size_t len = strlen(analysis);
    if (len == 2 && strcasecmp(analysis, "dd") == 0)
        engine::deltadelta_by_row_pairs(m, exhaustive, stdout);
    else if (strncasecmp(analysis, "mdd", 3) == 0)
        engine::gene_participation(m, stdout);
    else if (strncasecmp(analysis, "dd(", 3) == 0)
        engine::gene_pair_portrait(m, analysis, stdout);
    else if (len == 2 && strcasecmp(analysis, "md") == 0)
        engine::delta_by_column_group(m, true, stdout);
    else if (strcasecmp(analysis, "fp") == 0)
        engine::count_fixed_pairs_by_column_group(m, stdout);
    else
        fprintf(stderr, "\"%s\" analysis is unknown\n", analysis);
}

[[maybe_unused]] static int driver_main(int argc, char **argv)
{
    START = time(nullptr);
    rank_matrix_t m;
    memset(&m, 0, sizeof m);
    memset(analysis, 0, sizeof analysis);
    strncpy(fname_groups, "random_groups.txt", sizeof fname_groups);
    strncpy(fname_matrix, "random_matrix.tab", sizeof fname_matrix);

    if (argc <= 4) {
        print_usage(argv[0], stdout);
        exit(1);
    }

    int c;
    while ((c = getopt(argc, argv, OPTIONS)) != -1) {
        switch (c) {
        case 'g':
            if (!_verify_and_cache_filename(optarg, fname_groups))
                exit(255);
            break;
        case 'm':
            if (!_verify_and_cache_filename(optarg, fname_matrix))
                exit(255);
            break;
        case 'a':
            if (strlen(optarg) > (size_t)MAX_ANALYSIS) {
                fprintf(stderr, "Analysis specification '%s' unexpectedly long.\n", optarg);
                exit(255);
            }
            strncpy(analysis, optarg, MAX_ANALYSIS);
            break;
        case 'D': only_validate_args = true; break;
        case 'v': verbosity = atoi(optarg); break;
        case 'x': exhaustive = true; break;
        case 's': _dd_threshold_test = _dd_threshold_strong; break;
        case 'w': _dd_threshold_test = _dd_threshold_weak; break;
        case 'r': input_is_ranks = true; break;
#ifdef RANKPAIR_RUNTIME_THRESHOLDS
        case 't': RD_THRESHOLD = _threshold_arg(optarg, 't'); break;
        case 'T': DD_THRESHOLD = _threshold_arg(optarg, 'T'); break;
#endif
        default:
            printf("error: unknown option: %c\n", c);
            exit(255);
        }
    }

    // Column groups.
    if (_endswith(fname_groups, "bin")) {
        void *p = nullptr;
        const int64_t nbytes = fload_blob(fname_groups, &p);
        if (nbytes <= 0 || p == nullptr) {
            if (nbytes > 0)
                fprintf(stderr, "error: cannot read '%s': %s\n", fname_groups, strerror(errno ? errno : EIO));
            fprintf(stderr, "fload_blob => %ld\n", (long)nbytes);
            GAME_OVER("reading column groups");
        }
        if (nbytes / 4 > (int64_t)UINT32_MAX) {
            fprintf(stderr, "bad input: '%s' holds more than 4294967295 column group sizes\n", fname_groups);
            exit(255);
        }
        m.group_size = (uint32_t *)p;
        m.groups = (uint32_t)(nbytes / 4);
    } else if (FILE *f = fopen(fname_groups, "r")) {
        void *p = nullptr;
        m.groups = (uint32_t)_load_text(f, fname_groups, lex_uint32_stream_fast, &p);
        m.group_size = (uint32_t *)p;
        fclose(f);
    }
    if (m.groups == 0) {
        fprintf(stderr, "bad input: |groups|=%d\n", (int)m.groups);
        exit(255);
    }
    m.columns = _sum(m.group_size, (int)m.groups);
    {
        uint64_t total = 0;
        for (int g = 0; g < (int)m.groups; g++)
            total += m.group_size[g];
        if (total > UINT32_MAX) {
            fprintf(stderr, "bad input: the column group sizes add up to %" PRIu64
                    " columns; at most 4294967295 are supported\n", total);
            exit(255);
        }
    }
    if ((uint32_t)(2 * m.groups) > m.columns) {
        fprintf(stderr, "bad input: Need at least 2 columns (%d) per group (%d)\n",
                (int)m.columns, (int)m.groups);
        exit(255);
    }

    // Matrix.
    uint64_t nvalues = 0;
    if (_endswith(fname_matrix, "bin")) {
        void *p = nullptr;
        const int64_t nbytes = fload_blob(fname_matrix, &p);
        if (nbytes <= 0 || p == nullptr) {
            if (nbytes > 0)
                fprintf(stderr, "error: cannot read '%s': %s\n", fname_matrix, strerror(errno ? errno : EIO));
            GAME_OVER("reading matrix");
        }
        m.data = (float *)p;
        nvalues = (uint64_t)nbytes / 4;
    } else if (FILE *f = fopen(fname_matrix, "r")) {
        void *p = nullptr;
        const int n = _load_text(f, fname_matrix,
                                 input_is_ranks ? lex_uint32_stream_fast : lex_float_stream_fast, &p);
        fclose(f);
        if (n < 0)
            exit(255);   // the lexer has said why
        m.data = (float *)p;
        nvalues = (uint64_t)n;
    } else {
        fprintf(stderr, "'%s' was non-existent, empty, or unreadable. You decide.\n", fname_matrix);
        exit(255);
    }
    {
        const uint64_t rows = nvalues / m.columns;
        if (rows > UINT32_MAX || rows * m.columns > UINT32_MAX) {
            fprintf(stderr, "bad input: a matrix of %" PRIu64 " rows x %u columns is too large;"
                    " at most 4294967295 values are supported\n", rows, m.columns);
            exit(255);
        }
        m.rows = (uint32_t)rows;
    }
    const int64_t ncells = (int64_t)m.rows * m.columns;

    // Header and dump.
    if (only_validate_args || verbosity > 0) {
        printf("# Input is %d(row) x %d(col) matrix with %d column groups.\n"
               "#             analysis  = %s\n"
               "#   rank diff threshold = %f\n"
               "# delta-delta threshold = %f\n"
               "#    d.d. threshold fxn = %s\n"
               "#             verbosity = %d\n",
               (int)m.rows, (int)m.columns, (int)m.groups, analysis,
               (double)RD_THRESHOLD, (double)DD_THRESHOLD,
               _dd_threshold_test == _dd_threshold_weak ? "weak" : "strong", verbosity);
        if (verbosity > 3) {
            printf("# Input matrix is...\n");
            if (input_is_ranks)
                _dump_matrix_uint32((const uint32_t *)m.data, (int)m.rows, (int)m.columns, stdout);
            else
                _dump_matrix_float(m.data, (int)m.rows, (int)m.columns, stdout);
        }
    }
    _flush_or_die(stdout);

    if (input_is_ranks) {
        const float MAX_RANK = (float)m.rows;
        for (int64_t i = 0; i < ncells; i++) {
            int32_t r;
            memcpy(&r, &m.data[i], sizeof r);
            if (r <= 0 || (int64_t)r > (int64_t)m.rows) {
                fprintf(stderr, "bad input: %d in rank data. Required: 1 <= rank <= |rows| (%d)\n",
                        r, (int)m.rows);
                exit(255);
            }
            m.data[i] = (float)r / MAX_RANK;
        }
    } else if (pre_validate) {
        for (int64_t i = 0; i < ncells; i++) {
            const float f = m.data[i];
            if (!(f > 0 && f <= 1)) {
                fprintf(stderr, "bad input: %f @ offset %ld in normalized rank data."
                        " Are these really normalized ranks?!\n", (double)f, (long)i);
                exit(255);
            }
        }
    }

    if (!only_validate_args)
        _run_analysis(&m);

    if (verbosity > 0)
        fprintf(stderr, "# %ld seconds\n", (long)(time(nullptr) - START));
    _flush_or_die(stdout);
    free(m.group_size);
    free(m.data);
    return 0;
}

#ifdef RANKPAIR_DEMO
int demo_main(int argc, char **argv);
#endif

} // namespace rp

int main(int argc, char **argv)
{
#ifdef RANKPAIR_DEMO
    return rp::demo_main(argc, argv);
#else
    return rp::driver_main(argc, argv);
#endif
}
