// Input assembly and validation on arbitrary files.
//
// The fuzz input is split into run settings and two files:
//   byte 0   bit 0 groups file binary, bit 1 matrix file binary, bit 2 -r,
//            bit 3 -D, bits 4-5 verbosity (0, 1, 4 or -1), bit 6 the other
//            spelling of the names ("gbin" / "groups.BIN" instead of
//            "groups.bin" / "groups.txt"), bit 7 the strong test
//   byte 1   length of the groups file (what remains is the matrix file)
//   byte 2   which row pair the portrait draws
//   then the groups file, then the matrix file.
// Both files are written into a private directory and _assemble_inputs
// loads them.  What it must do is worked out here independently from the
// file bytes: the exact message and status 255, or the exact record, header
// and dump.  A record that loads is then walked by every analysis, the
// literal loops and the engine, whose outputs must agree byte for byte.
#include <cinttypes>
#include <cstdarg>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <omp.h>
#include <unistd.h>

#include "cli/driver.h"
#include "cli/write.h"
#include "engine/engine.h"
#include "reference/analyses.h"
#include "support/capture.h"

namespace {

using rp::rank_matrix_t;

[[noreturn]] void fail(const std::string &what)
{
    fprintf(stderr, "\n*** fuzz_inputs: %s\n", what.c_str());
    abort();
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    char *s = nullptr;
    const int n = vasprintf(&s, fmt, ap);
    va_end(ap);
    if (n < 0)
        abort();
    std::string r(s, (size_t)n);
    free(s);
    return r;
}

// ---------------------------------------------------------------------------
// The text grammars, read plainly.

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_float_char(unsigned char c) { return is_digit(c) || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E'; }

std::vector<uint32_t> read_uint32_text(const std::string &s)
{
    std::vector<uint32_t> v;
    size_t i = 0;
    while (i < s.size()) {
        if (!is_digit((unsigned char)s[i])) {
            i++;
            continue;
        }
        uint32_t x = 0;
        for (; i < s.size() && is_digit((unsigned char)s[i]); i++)
            x = x * 10u + (uint32_t)(s[i] - '0');
        v.push_back(x);
    }
    return v;
}

// Float tokens; *too_long receives the first 63 characters of the first
// token of 64 or more, and the values stop there.
std::vector<uint32_t> read_float_text(const std::string &s, std::string *too_long)
{
    std::vector<uint32_t> v;
    size_t i = 0;
    while (i < s.size()) {
        if (!is_float_char((unsigned char)s[i])) {
            i++;
            continue;
        }
        const size_t start = i;
        while (i < s.size() && is_float_char((unsigned char)s[i]))
            i++;
        const std::string tok = s.substr(start, i - start);
        if (tok.size() > 63) {
            *too_long = tok.substr(0, 63);
            return v;
        }
        const float f = (float)strtod(tok.c_str(), nullptr);
        uint32_t w;
        memcpy(&w, &f, 4);
        v.push_back(w);
    }
    return v;
}

std::vector<uint32_t> words_of(const std::string &bytes)
{
    std::vector<uint32_t> v(bytes.size() / 4);
    if (!v.empty())
        memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

// ---------------------------------------------------------------------------
// What the driver must make of the two files.

struct Setup {
    bool groups_bin, matrix_bin, ranks, validate_only, other_names, strong;
    int verbosity;
    std::string groups, matrix;   // file contents
    unsigned pair;
};

struct Outcome {
    int status = 0;
    std::string err, out;
    // The record, when status is 0.
    std::vector<uint32_t> sizes;
    uint32_t rows = 0, columns = 0;
    std::vector<uint32_t> data;   // rows x columns values, as float bits
};

const char *const ANALYSIS = "fp";

// The rules of rankpair; the strong test comes from the fuzz bytes.
const rp::rules_t RULES = {0.0f, 1.0f, false, true};

std::string header(const Setup &s, uint32_t rows, uint32_t columns, uint32_t groups)
{
    return format("# Input is %d(row) x %d(col) matrix with %d column groups.\n"
                  "#             analysis  = %s\n"
                  "#   rank diff threshold = %f\n"
                  "# delta-delta threshold = %f\n"
                  "#    d.d. threshold fxn = %s\n"
                  "#             verbosity = %d\n",
                  (int)rows, (int)columns, (int)groups, ANALYSIS, (double)RULES.rd_threshold,
                  (double)RULES.dd_threshold, s.strong ? "strong" : "weak", s.verbosity);
}

Outcome expected(const Setup &s)
{
    Outcome o;
    // Column groups.
    std::vector<uint32_t> sizes = s.groups_bin ? words_of(s.groups) : read_uint32_text(s.groups);
    if (sizes.empty()) {
        o.status = 255;
        o.err = "bad input: |groups|=0\n";
        return o;
    }
    const uint32_t groups = (uint32_t)sizes.size();
    uint64_t total = 0;
    for (uint32_t g : sizes)
        total += g;
    if (total > UINT32_MAX) {
        o.status = 255;
        o.err = format("bad input: the column group sizes add up to %" PRIu64
                       " columns; at most 4294967295 are supported\n", total);
        return o;
    }
    const uint32_t columns = (uint32_t)total;
    if ((uint32_t)(2 * groups) > columns) {
        o.status = 255;
        o.err = format("bad input: Need at least 2 columns (%d) per group (%d)\n", (int)columns, (int)groups);
        return o;
    }

    // Matrix.
    std::vector<uint32_t> values;
    if (s.matrix_bin) {
        values = words_of(s.matrix);
    } else if (s.ranks) {
        values = read_uint32_text(s.matrix);
    } else {
        std::string too_long;
        values = read_float_text(s.matrix, &too_long);
        if (!too_long.empty()) {
            o.status = 255;
            o.err = "input '" + too_long + "' exceeded the max char count (63) for a float\n";
            return o;
        }
    }
    const uint32_t rows = (uint32_t)(values.size() / columns);
    values.resize((size_t)rows * columns);

    if (s.validate_only || s.verbosity > 0) {
        o.out = header(s, rows, columns, groups);
        if (s.verbosity > 3) {
            o.out += "# Input matrix is...\n";
            for (uint32_t r = 0; r < rows; r++) {
                for (uint32_t c = 0; c < columns; c++) {
                    const uint32_t w = values[(size_t)r * columns + c];
                    float f;
                    memcpy(&f, &w, 4);
                    o.out += s.ranks ? format("%s%d", c ? "\t" : "#\t", (int)w)
                                     : format("%s%f", c ? "\t" : "#\t", (double)f);
                }
                o.out += "\n";
            }
        }
    }

    for (size_t i = 0; i < values.size(); i++) {
        if (s.ranks) {
            const int32_t r = (int32_t)values[i];
            if (r < 1 || (uint32_t)r > rows) {
                o.status = 255;
                o.err = format("bad input: %d in rank data. Required: 1 <= rank <= |rows| (%d)\n", r, (int)rows);
                return o;
            }
            const float f = (float)r / (float)rows;
            memcpy(&values[i], &f, 4);
        } else {
            float f;
            memcpy(&f, &values[i], 4);
            if (!(f > 0 && f <= 1)) {
                o.status = 255;
                o.err = format("bad input: %f @ offset %ld in normalized rank data."
                               " Are these really normalized ranks?!\n", (double)f, (long)i);
                return o;
            }
        }
    }
    o.sizes = sizes;
    o.rows = rows;
    o.columns = columns;
    o.data = values;
    return o;
}

// ---------------------------------------------------------------------------
// Running the driver.

std::string dir;

void write_file(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0)
        fail("cannot write " + path);
}

using support::capture;

// Standard error while `fn` runs: the stream is swapped, not the
// descriptor, so sanitizer reports still reach the terminal.
template <class Fn>
std::string stderr_of(Fn fn)
{
    FILE *saved = stderr;
    const std::string s = capture([&](FILE *f) {
        stderr = f;
        fn();
        stderr = saved;
    });
    return s;
}

// The work of the costliest analysis ("mdd" visits every ordered row pair
// and every group pair, and writes three lines per row).
bool cheap_enough(const rank_matrix_t &m)
{
    const double r = m.rows, g = m.groups;
    return r * r * (g * g + m.columns) + r * g * g + g * g <= 4e5;
}

void compare(const char *analysis, const std::string &ref, const std::string &fast)
{
    if (ref == fast)
        return;
    size_t i = 0;
    while (i < ref.size() && i < fast.size() && ref[i] == fast[i])
        i++;
    const size_t from = i > 40 ? i - 40 : 0;
    fail(format("%s: the engine's output differs from the literal loop's at byte %zu\nliteral: ...%s\nengine:  ...%s",
                analysis, i, ref.substr(from, 120).c_str(), fast.substr(from, 120).c_str()));
}

void walk(const rank_matrix_t *m, const rp::rules_t &r, unsigned pair)
{
    using namespace rp;
    const engine::options_t opt{r};
    for (bool x : {false, true}) {
        compare(x ? "dd -x" : "dd", capture([&](FILE *f) { _deltadelta_by_row_pairs(m, r, x, f); }),
                capture([&](FILE *f) { engine::deltadelta_by_row_pairs(m, opt, x, f); }));
        compare(x ? "md" : "md without cells", capture([&](FILE *f) { _delta_by_column_group(m, r, x, f); }),
                capture([&](FILE *f) { engine::delta_by_column_group(m, opt, x, f); }));
    }
    compare("mdd", capture([&](FILE *f) { _gene_participation(m, r, f); }),
            capture([&](FILE *f) { engine::gene_participation(m, opt, f); }));
    compare("fp", capture([&](FILE *f) { _count_fixed_pairs_by_column_group(m, r, f); }),
            capture([&](FILE *f) { engine::count_fixed_pairs_by_column_group(m, opt, f); }));
    if (m->rows >= 2) {
        const unsigned a = 1 + pair % m->rows;
        unsigned b = 1 + (pair / 16) % m->rows;
        if (b == a)
            b = a % m->rows + 1;
        const std::string spec = format("dd(%u,%u)", a, b);
        compare(spec.c_str(), capture([&](FILE *f) { _gene_pair_portrait(m, r, spec.c_str(), f); }),
                capture([&](FILE *f) { engine::gene_pair_portrait(m, opt, spec.c_str(), f); }));
    }
}

void check_record(const rank_matrix_t &m, const Outcome &want, size_t nvalues)
{
    // Invariants every analysis relies on.
    uint64_t sum = 0;
    for (uint32_t g = 0; g < m.groups; g++)
        sum += m.group_size[g];
    if (m.groups == 0 || sum != m.columns)
        fail("the columns are not the sum of the group sizes");
    if ((uint64_t)m.rows * m.columns > nvalues)
        fail("rows x columns exceeds the values read");
    for (uint64_t i = 0; i < (uint64_t)m.rows * m.columns; i++)
        if (!(m.data[i] > 0 && m.data[i] <= 1))
            fail(format("value %" PRIu64 " lies outside (0, 1]", i));
    // And the record itself.
    if (m.groups != want.sizes.size() || memcmp(m.group_size, want.sizes.data(), want.sizes.size() * 4) != 0)
        fail("group sizes differ");
    if (m.rows != want.rows || m.columns != want.columns)
        fail(format("shape %u x %u, want %u x %u", m.rows, m.columns, want.rows, want.columns));
    if (!want.data.empty() && memcmp(m.data, want.data.data(), want.data.size() * 4) != 0)
        fail("values differ");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Idle engine threads must not spin between the many short analyses.
    setenv("OMP_WAIT_POLICY", "passive", 0);
    setenv("KMP_BLOCKTIME", "0", 0);
    // Two threads are enough to walk the small records (fuzz_engine varies
    // the count); one per core would mostly be overhead here.
    omp_set_num_threads(2);
    char tmpl[] = "/tmp/fuzz_inputs-XXXXXX";
    if (!mkdtemp(tmpl))
        fail("mkdtemp");
    dir = tmpl;
    atexit([] {
        for (const char *f : {"groups.bin", "gbin", "groups.BIN", "groups.txt", "matrix.bin", "mbin", "matrix.BIN",
                              "matrix.tab"})
            unlink((dir + "/" + f).c_str());
        rmdir(dir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    Setup s;
    const uint8_t flags = data[0];
    s.groups_bin = flags & 1;
    s.matrix_bin = flags & 2;
    s.ranks = flags & 4;
    s.validate_only = flags & 8;
    static const int VERBOSITY[] = {0, 1, 4, -1};
    s.verbosity = VERBOSITY[(flags >> 4) & 3];
    s.other_names = flags & 64;
    s.strong = flags & 128;
    s.pair = data[2];
    const size_t ng = data[1] < size - 3 ? data[1] : size - 3;
    s.groups.assign((const char *)data + 3, ng);
    s.matrix.assign((const char *)data + 3 + ng, size - 3 - ng);
    // An empty binary file is a fatal error that ends the process.
    if (s.groups.empty())
        s.groups_bin = false;
    if (s.matrix.empty())
        s.matrix_bin = false;

    rp::run_settings_t set;
    memset(&set, 0, sizeof set);
    const std::string g = dir + (s.groups_bin ? (s.other_names ? "/gbin" : "/groups.bin")
                                              : (s.other_names ? "/groups.BIN" : "/groups.txt"));
    const std::string mname = dir + (s.matrix_bin ? (s.other_names ? "/mbin" : "/matrix.bin")
                                                  : (s.other_names ? "/matrix.BIN" : "/matrix.tab"));
    write_file(g, s.groups);
    write_file(mname, s.matrix);
    snprintf(set.fname_groups, sizeof set.fname_groups, "%s", g.c_str());
    snprintf(set.fname_matrix, sizeof set.fname_matrix, "%s", mname.c_str());
    snprintf(set.analysis, sizeof set.analysis, "%s", ANALYSIS);
    set.verbosity = s.verbosity;
    set.only_validate_args = s.validate_only;
    set.input_is_ranks = s.ranks;
    set.rules = RULES;
    set.rules.strong = s.strong;

    const Outcome want = expected(s);
    rank_matrix_t m;
    memset(&m, 0, sizeof m);
    int status = 0;
    std::string out;
    const std::string err = stderr_of([&] { out = capture([&](FILE *f) { status = rp::_assemble_inputs(&set, &m, f); }); });

    if (status != want.status)
        fail(format("status %d, want %d; stderr: %s", status, want.status, err.c_str()));
    if (err != want.err)
        fail("stderr '" + err + "', want '" + want.err + "'");
    if (out != want.out)
        fail("output '" + out + "', want '" + want.out + "'");
    if (status != 0) {
        if (m.data || m.group_size)
            fail("a failed assembly left arrays in the record");
        return 0;
    }
    std::string too_long;
    const size_t nvalues = s.matrix_bin ? s.matrix.size() / 4
                           : s.ranks    ? read_uint32_text(s.matrix).size()
                                        : read_float_text(s.matrix, &too_long).size();
    check_record(m, want, nvalues);
    if (cheap_enough(m))
        walk(&m, set.rules, s.pair);
    free(m.group_size);
    free(m.data);
    return 0;
}
