// Input assembly: the loader's matrix into the run's record, the header
// and dumps, and every input failure printed the one way: the loader's
// message that names the file and the fault, the record emptied, status
// 255.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cli/driver.h"
#include "cli/fail.h"
#include "io/matrix_file.h"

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

// The fatal report of an unreadable binary file, as the process would end
// with it, naming this file and line.
#define GAME_OVER_REPORT(msg)                                                                         \
    fprintf(stderr, "non-recoverable error at %s:%d\n\t...%s\n\tGame over, man! Game over!\n", \
            __FILE_NAME__, __LINE__, msg)

// The one end of every failed input: the loader's reason on standard
// error, the record emptied, status 255.
int input_failure(rank_matrix_t *m, const io::matrix_load_t &r)
{
    fputs(r.message.c_str(), stderr);
    if (r.fatal)
        GAME_OVER_REPORT(r.fatal);
    fflush(stderr);
    memset(m, 0, sizeof *m);
    return 255;
}

void print_header(const run_settings_t *s, const rank_matrix_t *m, FILE *out)
{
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

} // namespace

int _assemble_inputs(const run_settings_t *s, rank_matrix_t *m, FILE *out)
{
    io::matrix_load_t r = io::read_matrix_files(s->fname_groups, s->fname_matrix, s->input_is_ranks);
    if (!r.ok)
        return input_failure(m, r);
    // The header and dump show the values as the file holds them.
    if (s->only_validate_args || s->verbosity > 0) {
        const rank_matrix_t v = r.matrix.view();
        print_header(s, &v, out);
    }
    _flush_or_die(out);
    r.message = io::scale_or_check_ranks(r.matrix, s->input_is_ranks);
    if (!r.message.empty())
        return input_failure(m, r);
    *m = r.matrix.release();
    return 0;
}

} // namespace rp
