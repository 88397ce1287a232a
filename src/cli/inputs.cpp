// Input assembly and validation: both files into one matrix record, the
// header and dumps, rank scaling or validation.  Every input failure goes
// through input_failure(): a message that names the file and the fault,
// the record emptied, status 255.
#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "cli/driver.h"
#include "core/fail.h"
#include "io/arrayldr.h"
#include "io/slurp.h"

namespace rp {

bool _endswith(const char *s, const char *suffix)
{
    if (s == nullptr || suffix == nullptr)
        GAME_OVER("null string args to _endswith");
    const size_t ns = strlen(s), nx = strlen(suffix);
    return ns >= nx && memcmp(s + ns - nx, suffix, nx) == 0;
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

namespace {

// Why a file that opened could not be read (a directory, an I/O error).
const char *read_failure(const char *fname, int err)
{
    struct stat st;
    if (stat(fname, &st) == 0 && S_ISDIR(st.st_mode))
        return strerror(EISDIR);
    return err ? strerror(err) : "read error";
}

// The fatal report of an unreadable binary file, as the process would end
// with it, naming this file and line.
#define GAME_OVER_REPORT(msg)                                                                         \
    fprintf(stderr, "non-recoverable error at %s:%d\n\t...%s\n\tGame over, man! Game over!\n", \
            __FILE_NAME__, __LINE__, msg)

// The one end of every failed input: the message (printf-style, on
// standard error), the record emptied, status 255.
__attribute__((format(printf, 2, 3))) int input_failure(rank_matrix_t *m, const char *fmt, ...)
{
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        vfprintf(stderr, fmt, ap);
        va_end(ap);
    }
    fflush(stderr);
    free(m->group_size);
    free(m->data);
    memset(m, 0, sizeof *m);
    return 255;
}

// A text file through the lexer; -2 when it could not be read or loaded
// (reported here), -1 when the lexer failed (it has said why).
int64_t load_text(FILE *f, const char *fname, LEXER lex, void **pp)
{
    errno = 0;
    const char *failure = nullptr;
    const int n = array_from_stream_checked(f, lex, 4, pp, &failure);
    const int err = errno;
    if (ferror(f)) {
        fprintf(stderr, "error: cannot read '%s': %s\n", fname, read_failure(fname, err));
        free(*pp);
        *pp = nullptr;
        return -2;
    }
    if (n == 0 && failure) {
        const bool say_errno = err && err != ENOMEM;
        fprintf(stderr, "error: cannot load '%s': %s%s%s. Free memory or space for temporary files"
                " (TMPDIR), or give the file in binary form (a name ending in \"bin\").\n",
                fname, failure, say_errno ? ": " : "", say_errno ? strerror(err) : "");
        return -2;
    }
    return n;
}

} // namespace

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
            GAME_OVER_REPORT("reading column groups");
            free(p);
            return input_failure(m, nullptr);
        }
        m->group_size = (uint32_t *)p;
        if (nbytes / 4 > (int64_t)UINT32_MAX)
            return input_failure(m, "bad input: '%s' holds more than 4294967295 column group sizes\n",
                                 s->fname_groups);
        m->groups = (uint32_t)(nbytes / 4);
    } else if (FILE *f = fopen(s->fname_groups, "r")) {
        void *p = nullptr;
        const int64_t n = load_text(f, s->fname_groups, lex_uint32_stream_fast, &p);
        fclose(f);
        if (n == -2)
            return input_failure(m, nullptr);
        m->group_size = (uint32_t *)p;
        m->groups = (uint32_t)n;
    }
    if (m->groups == 0)
        return input_failure(m, "bad input: |groups|=%d\n", (int)m->groups);
    m->columns = _sum(m->group_size, (int)m->groups);
    uint64_t total = 0;
    for (int g = 0; g < (int)m->groups; g++)
        total += m->group_size[g];
    if (total > UINT32_MAX) {
        return input_failure(m, "bad input: the column group sizes add up to %" PRIu64
                             " columns; at most 4294967295 are supported\n", total);
    }
    if ((uint32_t)(2 * m->groups) > m->columns)
        return input_failure(m, "bad input: Need at least 2 columns (%d) per group (%d)\n", (int)m->columns,
                             (int)m->groups);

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
            GAME_OVER_REPORT("reading matrix");
            free(p);
            return input_failure(m, nullptr);
        }
        m->data = (float *)p;
        nvalues = (uint64_t)nbytes / 4;
    } else if (FILE *f = fopen(s->fname_matrix, "r")) {
        void *p = nullptr;
        const int64_t n = load_text(f, s->fname_matrix,
                                    s->input_is_ranks ? lex_uint32_stream_fast : lex_float_stream_fast, &p);
        fclose(f);
        if (n < 0)   // unreadable, or the lexer has said why
            return input_failure(m, nullptr);
        m->data = (float *)p;
        nvalues = (uint64_t)n;
    } else {
        return input_failure(m, "'%s' was non-existent, empty, or unreadable. You decide.\n", s->fname_matrix);
    }
    const uint64_t rows = nvalues / m->columns;
    if (rows > UINT32_MAX || rows * m->columns > UINT32_MAX) {
        return input_failure(m, "bad input: a matrix of %" PRIu64 " rows x %u columns is too large;"
                             " at most 4294967295 values are supported\n", rows, m->columns);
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
                (double)s->rules.rd_threshold, (double)s->rules.dd_threshold,
                _dd_threshold_name(s->rules), s->verbosity);
        if (s->verbosity > 3) {
            fputs("# Input matrix is...\n", out);
            if (s->input_is_ranks)
                _dump_matrix_uint32((const uint32_t *)m->data, (int)m->rows, (int)m->columns, out);
            else
                _dump_matrix_float(m->data, (int)m->rows, (int)m->columns, out);
        }
    }
    _flush_or_die(out);

    if (s->input_is_ranks) {
        const float MAX_RANK = (float)m->rows;
        for (int64_t i = 0; i < ncells; i++) {
            int32_t r;
            memcpy(&r, &m->data[i], sizeof r);
            if (r <= 0 || (int64_t)r > (int64_t)m->rows) {
                return input_failure(m, "bad input: %d in rank data. Required: 1 <= rank <= |rows| (%d)\n",
                        r, (int)m->rows);
            }
            m->data[i] = (float)r / MAX_RANK;
        }
    } else {
        for (int64_t i = 0; i < ncells; i++) {
            const float f = m->data[i];
            if (!(f > 0 && f <= 1)) {
                return input_failure(m, "bad input: %f @ offset %ld in normalized rank data."
                        " Are these really normalized ranks?!\n", (double)f, (long)i);
            }
        }
    }
    return 0;
}

} // namespace rp
