// Input assembly and validation: both files into one matrix record, the
// header and dumps, rank scaling or validation; and the analysis selection.
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

#include "arrayldr.h"
#include "driver.h"
#include "engine.h"
#include "fail.h"
#include "slurp.h"

namespace rp {

// Ends the process with status 255, so nothing is handed back to the caller to clean up.
void _game_over_man(const char *file, int line, const char *msg)
{
    fprintf(stderr, "non-recoverable error at %s:%d\n\t...%s\n\tGame over, man! Game over!\n",
            file, line, msg);
    fflush(stderr);
    exit(255);
}

bool _endswith(const char *s, const char *suffix)
{
    if (s == nullptr || suffix == nullptr)
        GAME_OVER("null string args to _endswith");
    // The length test comes first so that s + ns - nx cannot point before the string. The match is
    // case-sensitive and needs no dot: "ranks.bin" and "robin" both end in "bin".
    const size_t ns = strlen(s), nx = strlen(suffix);
    return ns >= nx && memcmp(s + ns - nx, suffix, nx) == 0;
}

// The sum wraps modulo 2^32; _assemble_inputs adds the sizes again in 64 bits to detect that.
uint32_t _sum(const uint32_t *pi, int n)
{
    uint32_t s = 0;
    for (int i = 0; i < n; i++)
        s += pi[i];
    return s;
}

void _dump_matrix_float(const float *data, int nr, int nc, FILE *fp)
{
    // Each row starts with "#" and a tab, so the dump reads as comment lines in the output. The
    // index is computed in size_t because r * nc may exceed an int.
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

namespace {

// Why a file that opened could not be read (a directory, an I/O error).
const char *read_failure(const char *fname, int err)
{
    // On some platforms a directory opens for reading and fails at the first read, so it is looked
    // for by name before err is used.
    struct stat st;
    if (stat(fname, &st) == 0 && S_ISDIR(st.st_mode))
        return strerror(EISDIR);
    return err ? strerror(err) : "read error";
}

// Text input; -2 when the stream could not be read (reported here).
int64_t load_text(FILE *f, const char *fname, LEXER lex, void **pp)
{
    // Cleared so that a value left by an earlier call is not reported as the cause; 0 afterwards
    // makes read_failure say "read error".
    errno = 0;
    const int n = array_from_stream(f, lex, 4, pp);
    const int err = errno;
    // The lexers return their count at a read error just as at end of input, so the stream's error
    // flag has to be asked. Numbers read before the error are thrown away.
    if (ferror(f)) {
        fprintf(stderr, "error: cannot read '%s': %s\n", fname, read_failure(fname, err));
        free(*pp);
        *pp = nullptr;
        // Differs from the lexers' own -1, so a caller can tell that the message is already
        // printed.
        return -2;
    }
    return n;
}

// Releases what m owns and returns the failure status, for use as "return fail(m)". Both pointers
// must be null or from the malloc family; zeroing m keeps a later user from seeing freed memory.
int fail(rank_matrix_t *m)
{
    free(m->group_size);
    free(m->data);
    memset(m, 0, sizeof *m);
    return 255;
}

} // namespace

// Returns 0 with m owning both arrays, or 255 with m emptied. m must come in zeroed, because a
// groups file that doesn't open leaves m->groups as it was. The groups are read first: their sum
// is the column count that splits the matrix into rows.
int _assemble_inputs(const run_settings_t *s, rank_matrix_t *m, FILE *out)
{
    // Column groups.
    if (_endswith(s->fname_groups, "bin")) {
        void *p = nullptr;
        errno = 0;
        const int64_t nbytes = fload_blob(s->fname_groups, &p);
        if (nbytes <= 0 || p == nullptr) {
            if (nbytes > 0)
                fprintf(stderr, "error: cannot read '%s': %s\n", s->fname_groups,
                        read_failure(s->fname_groups, errno));
            fprintf(stderr, "fload_blob => %ld\n", (long)nbytes);
            GAME_OVER("reading column groups");
        }
        m->group_size = (uint32_t *)p;
        if (nbytes / 4 > (int64_t)UINT32_MAX) {
            fprintf(stderr, "bad input: '%s' holds more than 4294967295 column group sizes\n",
                    s->fname_groups);
            return fail(m);
        }
        m->groups = (uint32_t)(nbytes / 4);
    } else if (FILE *f = fopen(s->fname_groups, "r")) {
        void *p = nullptr;
        const int64_t n = load_text(f, s->fname_groups, lex_uint32_stream_fast, &p);
        fclose(f);
        if (n == -2)
            return fail(m);
        m->group_size = (uint32_t *)p;
        // A lexer result of -1 turns into 4294967295 here. Cast back to int it makes the loops
        // below run zero times, so columns is 0 and the test for two columns per group rejects the
        // input.
        m->groups = (uint32_t)n;
    }
    if (m->groups == 0) {
        fprintf(stderr, "bad input: |groups|=%d\n", (int)m->groups);
        return fail(m);
    }
    m->columns = _sum(m->group_size, (int)m->groups);
    // Sizes 3000000000 and 2000000000 add up to 5000000000 here, while m->columns has wrapped to
    // 705032704; the wider sum exposes it.
    uint64_t total = 0;
    for (int g = 0; g < (int)m->groups; g++)
        total += m->group_size[g];
    if (total > UINT32_MAX) {
        fprintf(stderr, "bad input: the column group sizes add up to %" PRIu64
                " columns; at most 4294967295 are supported\n", total);
        return fail(m);
    }
    // Sizes 0, 0 also stop here, as 4 > 0, before m->columns is used as a divisor.
    if ((uint32_t)(2 * m->groups) > m->columns) {
        fprintf(stderr, "bad input: Need at least 2 columns (%d) per group (%d)\n",
                (int)m->columns, (int)m->groups);
        return fail(m);
    }

    // Matrix.
    uint64_t nvalues = 0;
    if (_endswith(s->fname_matrix, "bin")) {
        void *p = nullptr;
        errno = 0;
        const int64_t nbytes = fload_blob(s->fname_matrix, &p);
        if (nbytes <= 0 || p == nullptr) {
            if (nbytes > 0)
                fprintf(stderr, "error: cannot read '%s': %s\n", s->fname_matrix,
                        read_failure(s->fname_matrix, errno));
            GAME_OVER("reading matrix");
        }
        // For rank input these floats are not yet numbers: the array holds 32-bit integers until
        // the scaling loop below converts each cell in place.
        m->data = (float *)p;
        nvalues = (uint64_t)nbytes / 4;
    } else if (FILE *f = fopen(s->fname_matrix, "r")) {
        void *p = nullptr;
        const int64_t n = load_text(f, s->fname_matrix,
                                    s->input_is_ranks ? lex_uint32_stream_fast : lex_float_stream_fast, &p);
        fclose(f);
        // Every negative result must stop here, since nvalues is unsigned and -1 would become a
        // huge count.
        if (n < 0)   // unreadable, or the lexer has said why
            return fail(m);
        m->data = (float *)p;
        nvalues = (uint64_t)n;
    } else {
        fprintf(stderr, "'%s' was non-existent, empty, or unreadable. You decide.\n", s->fname_matrix);
        return fail(m);
    }
    // Integer division: 21 values in 7 columns make 3 rows.
    const uint64_t rows = nvalues / m->columns;
    if (rows > UINT32_MAX || rows * m->columns > UINT32_MAX) {
        fprintf(stderr, "bad input: a matrix of %" PRIu64 " rows x %u columns is too large;"
                " at most 4294967295 values are supported\n", rows, m->columns);
        return fail(m);
    }
    m->rows = (uint32_t)rows;
    const int64_t ncells = (int64_t)m->rows * m->columns;

    // Header and dump.
    if (s->only_validate_args || s->verbosity > 0) {
        fprintf(out, "# Input is %d(row) x %d(col) matrix with %d column groups.\n"
                "#             analysis  = %s\n"
                "#   rank diff threshold = %f\n"
                "# delta-delta threshold = %f\n"
                "#    d.d. threshold fxn = %s\n"
                "#             verbosity = %d\n",
                (int)m->rows, (int)m->columns, (int)m->groups, s->analysis,
                (double)RD_THRESHOLD, (double)DD_THRESHOLD,
                _dd_threshold_test == _dd_threshold_weak ? "weak" : "strong", s->verbosity);
        // The dump has to come before the scaling, while rank cells are still integers and can be
        // printed as such.
        if (s->verbosity > 3) {
            fputs("# Input matrix is...\n", out);
            if (s->input_is_ranks)
                _dump_matrix_uint32((const uint32_t *)m->data, (int)m->rows, (int)m->columns, out);
            else
                _dump_matrix_float(m->data, (int)m->rows, (int)m->columns, out);
        }
    }
    // Flushed before validation, so the header and dump are already out when a bad value is
    // reported on standard error.
    _flush_or_die(out);

    if (s->input_is_ranks) {
        // With 4 rows, ranks 1 to 4 become 0.25 to 1. The highest rank gives exactly 1 at any
        // size, because it is rounded to float the same way as the divisor.
        const float MAX_RANK = (float)m->rows;
        for (int64_t i = 0; i < ncells; i++) {
            int32_t r;
            // memcpy takes the cell's bits as an integer; a plain read would treat them as a
            // float. Text 4294967295 comes out as -1 and fails the range test.
            memcpy(&r, &m->data[i], sizeof r);
            if (r <= 0 || (int64_t)r > (int64_t)m->rows) {
                fprintf(stderr, "bad input: %d in rank data. Required: 1 <= rank <= |rows| (%d)\n",
                        r, (int)m->rows);
                // Earlier cells are already scaled at this point, but fail() drops the whole
                // matrix, so no half-converted data gets out.
                return fail(m);
            }
            m->data[i] = (float)r / MAX_RANK;
        }
    } else if (s->pre_validate) {
        for (int64_t i = 0; i < ncells; i++) {
            const float f = m->data[i];
            // Written as a negated condition so that NaN, for which both comparisons are false, is
            // rejected too.
            if (!(f > 0 && f <= 1)) {
                fprintf(stderr, "bad input: %f @ offset %ld in normalized rank data."
                        " Are these really normalized ranks?!\n", (double)f, (long)i);
                return fail(m);
            }
        }
    }
    return 0;
}

// Names match without regard to case. "dd" and "md" must match in full, while "mdd" and "dd(" are
// prefixes, the latter passing the whole string on for its arguments. An unknown name is reported
// on standard error and the function returns normally.
void _run_analysis(const run_settings_t *s, const rank_matrix_t *m, FILE *out)
{
    const char *a = s->analysis;
    const size_t len = strlen(a);
    if (len == 2 && strcasecmp(a, "dd") == 0)
        engine::deltadelta_by_row_pairs(m, s->exhaustive, out);
    else if (strncasecmp(a, "mdd", 3) == 0)
        engine::gene_participation(m, out);
    else if (strncasecmp(a, "dd(", 3) == 0)
        engine::gene_pair_portrait(m, a, out);
    else if (len == 2 && strcasecmp(a, "md") == 0)
        engine::delta_by_column_group(m, true, out);
    else if (strcasecmp(a, "fp") == 0)
        engine::count_fixed_pairs_by_column_group(m, out);
    else
        fprintf(stderr, "\"%s\" analysis is unknown\n", a);
}

} // namespace rp
