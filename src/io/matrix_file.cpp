#include "io/matrix_file.h"

#include <algorithm>

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "io/arrayldr.h"
#include "io/slurp.h"

namespace rp::io {

rank_matrix_t matrix_file_t::release()
{
    const rank_matrix_t m{rows, columns, groups, data_.release(), group_size_.release()};
    rows = columns = groups = 0;
    return m;
}

namespace {

__attribute__((format(printf, 1, 2))) std::string format(const char *fmt, ...)
{
    va_list ap, aq;
    va_start(ap, fmt);
    va_copy(aq, ap);
    const int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string s(n > 0 ? (size_t)n : 0, '\0');
    if (n > 0)
        vsnprintf(s.data(), s.size() + 1, fmt, aq);
    va_end(aq);
    return s;
}

bool ends_with_bin(const std::string &name)
{
    return name.size() >= 3 && name.compare(name.size() - 3, 3, "bin") == 0;
}

// Why a file that opened could not be read (a directory, an I/O error).
const char *read_failure(const char *fname, int err)
{
    struct stat st;
    if (stat(fname, &st) == 0 && S_ISDIR(st.st_mode))
        return strerror(EISDIR);
    return err ? strerror(err) : "read error";
}

matrix_load_t failed(std::string message, const char *fatal = nullptr)
{
    matrix_load_t r;
    r.message = std::move(message);
    r.fatal = fatal;
    return r;
}

// A whole binary file; false with the reason when it could not be read.
bool load_blob(const std::string &name, void **pp, int64_t *nbytes, std::string *why)
{
    errno = 0;
    *nbytes = fload_blob(name.c_str(), pp);
    if (*nbytes > 0 && *pp != nullptr)
        return true;
    if (*nbytes > 0)
        *why = format("error: cannot read '%s': %s\n", name.c_str(), read_failure(name.c_str(), errno));
    free(*pp);
    *pp = nullptr;
    return false;
}

// A text file through the lexer: the count, or -2 with the reason when it
// could not be read or loaded, -1 with the lexer's reason when it failed.
int64_t load_text(FILE *f, const std::string &name, text_grammar g, void **pp, std::string *why)
{
    errno = 0;
    const char *failure = nullptr;
    const int n = array_from_file(f, g, pp, &failure, why);
    const int err = errno;
    if (ferror(f)) {
        *why = format("error: cannot read '%s': %s\n", name.c_str(), read_failure(name.c_str(), err));
        free(*pp);
        *pp = nullptr;
        return -2;
    }
    if (n == 0 && failure) {
        const bool say_errno = err && err != ENOMEM;
        *why = format("error: cannot load '%s': %s%s%s. Free memory or space for temporary files"
                      " (TMPDIR), or give the file in binary form (a name ending in \"bin\").\n",
                      name.c_str(), failure, say_errno ? ": " : "", say_errno ? strerror(err) : "");
        return -2;
    }
    return n;
}

// The group sizes into r.matrix; false with r's reason.
bool read_groups(const std::string &name, matrix_load_t &r)
{
    matrix_file_t &m = r.matrix;
    if (ends_with_bin(name)) {
        void *p = nullptr;
        int64_t nbytes = 0;
        if (!load_blob(name, &p, &nbytes, &r.message)) {
            r.message += format("fload_blob => %ld\n", (long)nbytes);
            r.fatal = "reading column groups";
            return false;
        }
        m.adopt_groups(p);
        if (nbytes / 4 > (int64_t)UINT32_MAX) {
            r.message = format("bad input: '%s' holds more than 4294967295 column group sizes\n", name.c_str());
            return false;
        }
        m.groups = (uint32_t)(nbytes / 4);
    } else if (FILE *f = fopen(name.c_str(), "r")) {
        void *p = nullptr;
        const int64_t n = load_text(f, name, text_grammar::uint32, &p, &r.message);
        fclose(f);
        if (n == -2)
            return false;
        m.adopt_groups(p);
        // A lexer failure (-1) goes on as 2^32 - 1 groups of no columns, which
        // the checks below refuse after the lexer's reason.
        m.groups = (uint32_t)n;
    }
    // The lexer's reason, if any, before the checks' own.
    const std::string lexed = std::move(r.message);
    r.message.clear();
    auto refuse = [&](std::string why) {
        r.message = lexed + why;
        return false;
    };
    if (m.groups == 0)
        return refuse(format("bad input: |groups|=%d\n", (int)m.groups));
    uint64_t total = 0;
    for (int g = 0; g < (int)m.groups; g++)   // none after a lexer failure (-1 groups)
        total += m.group_size()[g];
    m.columns = (uint32_t)total;
    if (total > UINT32_MAX)
        return refuse(format("bad input: the column group sizes add up to %" PRIu64
                             " columns; at most 4294967295 are supported\n", total));
    if ((uint32_t)(2 * m.groups) > m.columns)
        return refuse(format("bad input: Need at least 2 columns (%d) per group (%d)\n", (int)m.columns,
                             (int)m.groups));
    return true;
}

// The values into r.matrix, and its rows; false with r's reason.
bool read_values(const std::string &name, bool ranks, matrix_load_t &r)
{
    matrix_file_t &m = r.matrix;
    uint64_t nvalues = 0;
    if (ends_with_bin(name)) {
        void *p = nullptr;
        int64_t nbytes = 0;
        if (!load_blob(name, &p, &nbytes, &r.message)) {
            r.fatal = "reading matrix";
            return false;
        }
        m.adopt_data(p);
        nvalues = (uint64_t)nbytes / 4;
    } else if (FILE *f = fopen(name.c_str(), "r")) {
        void *p = nullptr;
        const int64_t n =
            load_text(f, name, ranks ? text_grammar::uint32 : text_grammar::floats, &p, &r.message);
        fclose(f);
        if (n < 0)   // unreadable, or the lexer's reason
            return false;
        m.adopt_data(p);
        nvalues = (uint64_t)n;
    } else {
        r.message = format("'%s' was non-existent, empty, or unreadable. You decide.\n", name.c_str());
        return false;
    }
    const uint64_t rows = nvalues / m.columns;
    if (rows > UINT32_MAX || rows * m.columns > UINT32_MAX) {
        r.message = format("bad input: a matrix of %" PRIu64 " rows x %u columns is too large;"
                           " at most 4294967295 values are supported\n", rows, m.columns);
        return false;
    }
    m.rows = (uint32_t)rows;
    return true;
}

} // namespace

matrix_load_t read_matrix_files(const std::string &groups_file, const std::string &matrix_file, bool ranks)
{
    matrix_load_t r;
    r.ok = read_groups(groups_file, r) && read_values(matrix_file, ranks, r);
    if (!r.ok)
        r.matrix = matrix_file_t();
    return r;
}

namespace {

// Whether the cell's 4 bytes hold a rank 1 .. rows.
inline bool is_rank(const float *cell, uint32_t rows)
{
    int32_t r;
    memcpy(&r, cell, sizeof r);
    return r > 0 && (int64_t)r <= (int64_t)rows;
}

// The first cell of [i0, i1) that is not a rank 1 .. rows, or i1; the
// cells before it scaled to rank / rows.  A check pass, then the scaling:
// both loops without branches.
int64_t scale_ranks(float *data, int64_t i0, int64_t i1, uint32_t rows)
{
    const float MAX_RANK = (float)rows;
    bool all = true;
    for (int64_t i = i0; i < i1; i++)
        all &= is_rank(&data[i], rows);
    int64_t end = i1;
    if (!all) {
        end = i0;
        while (is_rank(&data[end], rows))
            end++;
    }
    for (int64_t i = i0; i < end; i++) {
        int32_t r;
        memcpy(&r, &data[i], sizeof r);
        data[i] = (float)r / MAX_RANK;
    }
    return end;
}

// The first cell of [i0, i1) outside (0, 1], or i1.
int64_t check_normalised(const float *data, int64_t i0, int64_t i1)
{
    int bad = 0;
    for (int64_t i = i0; i < i1; i++)
        bad |= !(data[i] > 0 && data[i] <= 1);
    if (!bad)
        return i1;
    int64_t i = i0;
    while (data[i] > 0 && data[i] <= 1)
        i++;
    return i;
}

} // namespace

std::string scale_or_check_ranks(matrix_file_t &m, bool ranks)
{
    // Blocks of cells on every core; the reason is the first bad cell's,
    // as one pass in order gives it (the matrix is not used after one).
    const int64_t ncells = (int64_t)m.rows * m.columns;
    constexpr int64_t BLOCK = 1 << 16;
    const int64_t nblocks = (ncells + BLOCK - 1) / BLOCK;
    float *data = m.data();
    int64_t first = ncells;
#pragma omp parallel for schedule(static) reduction(min : first) if (nblocks > 4)
    for (int64_t b = 0; b < nblocks; b++) {
        const int64_t i0 = b * BLOCK, i1 = std::min(ncells, i0 + BLOCK);
        const int64_t at = ranks ? scale_ranks(data, i0, i1, m.rows) : check_normalised(data, i0, i1);
        if (at < i1)
            first = std::min(first, at);
    }
    if (first == ncells)
        return {};
    if (ranks) {
        int32_t r;
        memcpy(&r, &data[first], sizeof r);
        return format("bad input: %d in rank data. Required: 1 <= rank <= |rows| (%d)\n", r, (int)m.rows);
    }
    return format("bad input: %f @ offset %ld in normalized rank data."
                  " Are these really normalized ranks?!\n",
                  (double)data[first], (long)first);
}

matrix_load_t load_matrix_files(const std::string &groups_file, const std::string &matrix_file, bool ranks)
{
    matrix_load_t r = read_matrix_files(groups_file, matrix_file, ranks);
    if (!r.ok)
        return r;
    if (std::string why = scale_or_check_ranks(r.matrix, ranks); !why.empty())
        return failed(std::move(why));
    return r;
}

} // namespace rp::io
