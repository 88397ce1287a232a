// The command line of the built programs: every case runs a program in a
// scratch directory holding its input files and compares standard output,
// standard error and the exit status byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli_run.h"

#ifndef RANKPAIR_BIN
#error "RANKPAIR_BIN must name the directory of the built programs"
#endif

namespace {

using runner::raw;

// Gives the path that Scratch::run hands to execve; argv[0] travels apart from it, so a test can
// start a program under another name. The table cases, the directory tests, the help tests and the
// demo tests all go this way: write the inputs into a scratch directory, run the child there, then
// compare its exit status and its two captured streams with texts built by the helpers below.
std::string program_path(const std::string &name) { return std::string(RANKPAIR_BIN) + "/" + name; }

// ---------------------------------------------------------------------------
// Expected text: exact bytes, a whole-text pattern, or just "something".

struct Want {
    // Exact is the default, and the converting constructors are not explicit, so a case can say
    // `.out = FP4` and get a byte-for-byte comparison. The other two kinds come from pattern() and
    // nonempty().
    enum Kind { Exact, Pattern, NonEmpty } kind = Exact;
    std::string text;
    Want() = default;
    Want(const char *s) : text(s) {}
    Want(std::string s) : text(std::move(s)) {}
};

// The text is a regular expression in the standard library's default grammar, and it must cover
// the whole stream, not just a part of it. Fixed pieces with special characters go through lit()
// first, or a dot in a file name would match any character.
Want pattern(std::string re)
{
    Want w(std::move(re));
    w.kind = Want::Pattern;
    return w;
}

// For diagnostics whose wording belongs to a library, such as getopt's complaint about an unknown
// letter: the test asks that something was said, not what. The text stays empty and is not looked
// at.
Want nonempty()
{
    Want w;
    w.kind = Want::NonEmpty;
    return w;
}

// `s` as a pattern that matches exactly its own text.
std::string lit(const std::string &s)
{
    // These characters have a meaning of their own in the default regex grammar. Each gets a
    // backslash in front, so "gdir.bin" becomes "gdir\.bin"; quotes, blanks and newlines pass
    // through as they are.
    static const std::string special = "\\^$.|?*+()[]{}";
    std::string r;
    for (char c : s) {
        if (special.find(c) != std::string::npos)
            r += '\\';
        r += c;
    }
    return r;
}

// Compares one captured stream with its expectation; `stream` only labels the failure. The checks
// are EXPECT, not ASSERT, so a wrong standard output does not hide what standard error held, which
// is often the explanation.
void expect_text(const char *stream, const std::string &got, const Want &want)
{
    switch (want.kind) {
    case Want::Exact:
        EXPECT_EQ(got, want.text) << "on " << stream;
        break;
    case Want::Pattern:
        // regex_match must consume the text from first to last byte, so a stray line before or
        // after the expected one fails as well.
        EXPECT_TRUE(std::regex_match(got, std::regex(want.text)))
            << "on " << stream << ", got:\n" << got << "\nwanted the pattern:\n" << want.text;
        break;
    case Want::NonEmpty:
        EXPECT_FALSE(got.empty()) << "on " << stream << ": wanted a diagnostic";
        break;
    }
}

// The fatal report of the driver; its line number is the call site's.
std::string fatal(const std::string &msg)
{
    // The result is already a pattern and has to be wrapped in pattern(); as an exact text its
    // backslashes would be compared literally. Only `msg` goes through lit(), and the digits stay
    // open so that moving the call within inputs.cpp does not break a test.
    return "non-recoverable error at inputs\\.cpp:[0-9]+\n\t\\.\\.\\." + lit(msg) +
           "\n\tGame over, man! Game over!\n";
}

// A pattern, since the elapsed time differs from run to run. Cases with a positive verbosity
// expect it on standard error, so it never mixes with the exact comparison of the tables.
const char *const SECONDS = "# [0-9]+ seconds\n";

// ---------------------------------------------------------------------------
// Fixtures.

struct File {
    // Relative to the directory the child runs in, so the same name can stand in the argument
    // list.
    std::string name;
    // Written unchanged in binary mode; a std::string carries zero bytes too, which the binary
    // inputs need.
    std::string bytes;
};

// Three rows, three groups of two columns: the delta-delta and participation
// example.
const std::string EX3 = "0.25 0.25 1.0 1.0 0.5 0.5\n"
                        "0.75 1.0 0.25 0.25 0.5 0.75\n"
                        "0.25 0.5 0.5 0.75 1.0 1.0\n";
// Four rows, three groups of two columns: the portrait, fixed pairs and
// marginalised delta example; EX4_RANKS is the same matrix as raw ranks.
const std::string EX4 = "0.25 0.25 1.0 1.0 0.5 0.25\n"
                        "1.0 0.75 0.25 0.5 0.75 0.5\n"
                        "0.5 1.0 0.5 0.25 0.25 1.0\n"
                        "0.75 0.5 0.75 0.75 1.0 0.75\n";
const std::string EX4_RANKS = "1 1 4 4 2 1\n"
                              "4 3 1 2 3 2\n"
                              "2 4 2 1 1 4\n"
                              "3 2 3 3 4 3\n";
// EX4 once more as 24 floats in the machine's byte order, 96 bytes in all. With 6 columns that
// makes 4 rows, so the text and the binary reader can be held to the same expected output.
const std::string EX4_FLOATS = raw<float>({0.25f, 0.25f, 1.0f, 1.0f, 0.5f, 0.25f,   //
                                           1.0f, 0.75f, 0.25f, 0.5f, 0.75f, 0.5f,   //
                                           0.5f, 1.0f, 0.5f, 0.25f, 0.25f, 1.0f,    //
                                           0.75f, 0.5f, 0.75f, 0.75f, 1.0f, 0.75f});
// The ranks of EX4_RANKS as 4-byte integers. A binary file carries no type, so this one has to be
// read with -r; the same length would also pass as 24 floats.
const std::string EX4_UINTS = raw<uint32_t>({1, 1, 4, 4, 2, 1, 4, 3, 1, 2, 3, 2,  //
                                             2, 4, 2, 1, 1, 4, 3, 2, 3, 3, 4, 3});

// Both examples use the names g.txt and m.tab, which gm() puts on the command line. A case picks
// its matrix by naming ex3 or ex4 and leaves its arguments alone.
const std::vector<File> ex3 = {{"g.txt", "2 2 2\n"}, {"m.tab", EX3}};
const std::vector<File> ex4 = {{"g.txt", "2 2 2\n"}, {"m.tab", EX4}};

// The named inputs g.txt and m.tab, then `rest`.
std::vector<std::string> gm(std::vector<std::string> rest)
{
    // These come first, so an option in `rest` acts after both inputs are named: a second -g there
    // overrides this one, and a trailing -g lacks its argument. Even gm({}) yields four arguments,
    // enough to start option parsing instead of printing the help text.
    std::vector<std::string> a = {"-g", "g.txt", "-m", "m.tab"};
    a.insert(a.end(), rest.begin(), rest.end());
    return a;
}

// Analysis outputs of the two examples.
const char *const DD3 = "1\t2\t1\n1\t3\t0\n2\t3\t0\n>\t>\t1\t0\t0\n";
// With -x each line also lists the group pairs (1,2), (1,3), (2,3) before the count. From row 1 to
// row 2 of EX3 the mean rises by 0.625 in group 1 and falls by 0.75 in group 2, giving -0.75 -
// 0.625 = -1.375. Group 3 has a tie in its first column, so it is in no consistent order and its
// pairs stay 0.
const char *const DD3_X = "1\t2\t-1.375e+00\t0\t0\t1\n"
                          "1\t3\t0\t0\t0\t0\n"
                          "2\t3\t0\t0\t0\t0\n"
                          ">\t>\t1\t0\t0\n";
// With the threshold at 0 the weaker reversals of size 0.875 count as well, so rows 1 and 3 get
// one and rows 2 and 3 get two. The last line gives totals per group pair, 2 + 1 + 1, the same 4
// as the sum of the line counts.
const char *const DD3_DD0 = "1\t2\t1\n1\t3\t1\n2\t3\t2\n>\t>\t2\t1\t1\n";
// From row 1 to row 3, group 2 moves by -0.375 and group 3 by +0.5, which gives +0.875 in the last
// group pair. From row 2 to row 3, groups 2 and 3 both rise by 0.375, so that pair is no reversal
// and shows 0.
const char *const DD3_X_DD0 = "1\t2\t-1.375e+00\t0\t0\t1\n"
                              "1\t3\t0\t0\t+8.750e-01\t1\n"
                              "2\t3\t+8.750e-01\t+8.750e-01\t0\t2\n"
                              ">\t>\t2\t1\t1\n";
// Three lines per row, one column per group pair: CO counts the reversals the row takes part in,
// VA gives a value and ID the 1-based number of the partner row. The sign is seen from the row
// itself, so the pair of rows 1 and 2 gives +1.375 under row 1 and -1.375 under row 2. Row 3 has
// no reversal above 1.0 and shows zeros, with ID 0 for no partner.
const char *const MDD3 = "CO\t1\t0\t0\nVA\t+1.375\t+0.000\t+0.000\nID\t2\t0\t0\n"
                         "CO\t1\t0\t0\nVA\t-1.375\t+0.000\t+0.000\nID\t1\t0\t0\n"
                         "CO\t0\t0\t0\nVA\t+0.000\t+0.000\t+0.000\nID\t0\t0\t0\n";
// Row 2 has two reversals in group pair (1,2): -1.375 against row 1 and -0.875 against row 3. CO
// says 2, while VA and ID report the one against row 1, the larger in magnitude. Row 3 sees the
// second of them as +0.875 with partner 2.
const char *const MDD3_DD0 = "CO\t1\t0\t1\nVA\t+1.375\t+0.000\t-0.875\nID\t2\t0\t3\n"
                             "CO\t2\t1\t0\nVA\t-1.375\t-0.875\t+0.000\nID\t1\t3\t0\n"
                             "CO\t1\t1\t1\nVA\t+0.875\t+0.875\t+0.875\nID\t2\t2\t1\n";
// Fixed pairs per group among the 6 row pairs of EX4. A pair is fixed when both columns move the
// same way: in group 1, rows 2 and 4 go from 1.0 to 0.75 and from 0.75 to 0.5 and count, while
// rows 2 and 3 go down in one column and up in the other and do not.
const char *const FP4 = "4\t5\t3\n";
// One digit per row pair in the order (1,2), (1,3), (1,4), (2,3), (2,4), (3,4): 4 when both
// columns rise, 0 when both fall, 2 when they disagree. Then come the counts of the digits 0 to 4,
// so 444202 is followed by 1 0 2 0 3. The digits other than 2 number 4, 5 and 3 in the three
// groups, which is FP4.
const char *const MD4_GROUPS = "1\t444202\t1\t0\t2\t0\t3\n"
                               "2\t000244\t3\t0\t1\t0\t2\n"
                               "3\t424242\t0\t0\t3\t0\t3\n";
// The last line holds one flag per row pair, 1 when at least one group has a digit other than 2.
// Rows 2 and 3 have a 2 in all three groups, hence the single 0 in fourth place. The run-time
// threshold build is expected to print the group lines without it.
const std::string MD4 = std::string(MD4_GROUPS) + "#\t111011\n";
// Rows and columns are groups, and only places above the diagonal are filled. From row 1 to row 2
// of EX4 the group means move by +0.625, -0.625 and +0.25, so groups 1 and 2 give -0.625 - 0.625 =
// -1.250.
const char *const PORTRAIT12 = "0.000\t-1.250\t0.000\n0.000\t0.000\t0.000\n0.000\t0.000\t0.000\n";
// At threshold 0, groups 2 and 3 join in with 0.25 + 0.625 = 0.875. Groups 1 and 3 both rise, so
// their place stays 0 whatever the threshold.
const char *const PORTRAIT12_DD0 = "0.000\t-1.250\t0.000\n0.000\t0.000\t0.875\n0.000\t0.000\t0.000\n";
// Swapping the two row numbers negates each mean difference, so the same places are filled with
// the opposite sign.
const char *const PORTRAIT21 = "0.000\t1.250\t0.000\n0.000\t0.000\t0.000\n0.000\t0.000\t0.000\n";
const char *const PORTRAIT21_DD0 = "0.000\t1.250\t0.000\n0.000\t0.000\t-0.875\n0.000\t0.000\t0.000\n";

// The run header.
std::string header(int rows, int cols, int groups, const std::string &analysis, int verbosity,
                   const char *fxn = "weak", const char *dd = "1.000000", const char *rd = "0.000000")
{
    // The default arguments describe a run of `rankpair`, compiled with a delta-delta threshold of
    // 1; cases for the other two programs pass the threshold they expect. Thresholds are strings
    // because the test compares the printed form, six decimals included. `analysis` appears
    // exactly as typed, even if no such analysis exists.
    return "# Input is " + std::to_string(rows) + "(row) x " + std::to_string(cols) + "(col) matrix with " +
           std::to_string(groups) + " column groups.\n" +
           "#             analysis  = " + analysis + "\n" +
           "#   rank diff threshold = " + rd + "\n" +
           "# delta-delta threshold = " + dd + "\n" +
           "#    d.d. threshold fxn = " + fxn + "\n" +
           "#             verbosity = " + std::to_string(verbosity) + "\n";
}

std::string missing(const std::string &name)
{
    // One message serves a name that does not exist, a file of length 0, a file without read
    // permission and an empty name, so these cases differ only in the name between the quotes.
    return "'" + name + "' was non-existent, empty, or unreadable. You decide.\n";
}

// The message goes to standard error, yet the cases that use it keep the default status 0: an
// unknown analysis is reported but does not make the run fail.
std::string unknown(const std::string &analysis) { return "\"" + analysis + "\" analysis is unknown\n"; }

// `offset` counts values from 0 through the rows, not bytes or lines: with 3 columns, the first
// value of the second row is offset 3. `value` is text, because a bad value may print as "inf" or
// "nan".
std::string normalized(const std::string &value, int offset)
{
    return "bad input: " + value + " @ offset " + std::to_string(offset) +
           " in normalized rank data. Are these really normalized ranks?!\n";
}

// The rank is a signed int here since that is how the program prints it: 4294967295 in the file is
// reported as -1. Unlike normalized(), this message gives no position, so the cases tell the first
// bad value from a later one by its number.
std::string bad_rank(int rank, int rows)
{
    return "bad input: " + std::to_string(rank) + " in rank data. Required: 1 <= rank <= |rows| (" +
           std::to_string(rows) + ")\n";
}

// The analysis string is quoted as typed, so a number too large for an int still shows all its
// digits. With a matrix of no rows the text ends in "between 1 and 0", which makes every row
// number wrong.
std::string row_range(const std::string &analysis, int rows)
{
    return "Row numbers in \"" + analysis + "\" must lie between 1 and " + std::to_string(rows) +
           ", the number of rows.\n";
}

// The longest analysis string that is accepted; it gets as far as the unknown-analysis message and
// the header, which must show all 256 characters.
const std::string A256(256, 'z');
// One character more, refused while the options are read, before any header is printed.
const std::string A257(257, 'z');
// The longest file name that passes the length check. No such file exists, so the run still fails,
// but with the message of missing() and not the one about length; that is how the cases tell on
// which side of the limit a name fell.
const std::string F4096(4096, 'f');
const std::string F4097(4097, 'f');

// ---------------------------------------------------------------------------
// Table-driven runs.

struct Case {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must not repeat within one suite. The cases use designated initialisers, which have to
    // follow the order of these fields.
    std::string name;
    std::vector<std::string> args;
    // Empty by default, though a run without its matrix file fails before any analysis; most cases
    // name ex3 or ex4 or write their own.
    std::vector<File> files = {};
    // The defaults are demands, not gaps: a case that leaves out `out` or `err` insists that this
    // stream is empty. An unexpected warning therefore fails a case that never mentions standard
    // error.
    Want out = "";
    Want err = "";
    // As the parent sees it, 0 to 255, so a program that exits with -1 is expected here as 255. A
    // child killed by a signal gives a negative number and cannot be mistaken for an ordinary
    // exit.
    int status = 0;
    // Most cases test the build with compiled thresholds of 0 and 1. rankpair0 has both at 0, and
    // rankpair_rt takes them from -t and -T.
    std::string prog = "rankpair";
};

// Without this GoogleTest would number the cases, and a new one in the middle of a list would
// rename those after it.
std::string case_name(const testing::TestParamInfo<Case> &info) { return info.param.name; }
// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter of a
// failing case; its fallback for a struct would be a dump of raw bytes.
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

// The suites below share this class and its one test body; they differ only in their tables of
// cases, and the prefix given to each suite keeps equal case names apart.
class cli : public testing::TestWithParam<Case> {};

// Writes the case's files, runs the program once and checks status, output and diagnostics in
// turn. All three checks run even if an earlier one fails, so one report shows the whole
// difference.
TEST_P(cli, run)
{
    const Case &c = GetParam();
    // A new directory for each case, removed at the end of the test. No file of an earlier case
    // can stand in for a missing one, which the missing-file and default-name cases depend on.
    runner::Scratch dir;
    for (const File &f : c.files)
        dir.write(f.name, f.bytes);
    // Standard input is left at its default, an empty file, so a program that tried to read from
    // it would see the end at once and not wait for a terminal.
    const runner::Result r = dir.run(program_path(c.prog), c.prog, c.args);
    EXPECT_EQ(r.status, c.status);
    expect_text("standard output", r.out, c.out);
    expect_text("standard error", r.err, c.err);
}

// Option parsing: diagnostics, limits, the order in which options act.
INSTANTIATE_TEST_SUITE_P(Options, cli, testing::Values(
    // getopt's own diagnostic goes to standard error, its '?' to standard output.
    Case{.name = "unknown_letter", .args = gm({"-q", "-a", "dd"}), .files = ex3,
         .out = "error: unknown option: ?\n", .err = nonempty(), .status = 255},
    Case{.name = "g_without_argument", .args = gm({"-a", "dd", "-g"}), .files = ex3,
         .out = "error: unknown option: ?\n", .err = nonempty(), .status = 255},
    Case{.name = "a_without_argument", .args = gm({"-a"}), .files = ex3,
         .out = "error: unknown option: ?\n", .err = nonempty(), .status = 255},
    // -t and -T are parsed, but only the run-time threshold build has them.
    Case{.name = "t_in_compiled_build", .args = gm({"-t", "0.5", "-a", "dd"}), .files = ex3,
         .out = "error: unknown option: t\n", .status = 255},
    Case{.name = "T_in_compiled_build", .args = gm({"-T", "1", "-a", "dd"}), .files = ex3,
         .out = "error: unknown option: T\n", .status = 255},
    Case{.name = "t_in_compiled_build_dd0", .args = gm({"-t", "0.5", "-a", "dd"}), .files = ex3,
         .out = "error: unknown option: t\n", .status = 255, .prog = "rankpair0"},

    // Analysis string: 256 characters are kept whole, 257 are refused.
    Case{.name = "analysis_256", .args = gm({"-a", A256}), .files = ex3, .err = unknown(A256)},
    Case{.name = "analysis_256_in_header", .args = gm({"-D", "-a", A256}), .files = ex3,
         .out = header(3, 6, 3, A256, 0)},
    Case{.name = "analysis_257", .args = gm({"-a", A257}), .files = ex3,
         .err = "Analysis specification '" + A257 + "' unexpectedly long.\n", .status = 255},

    // File name checks.
    Case{.name = "groups_name_4096", .args = {"-g", F4096, "-m", "m.tab", "-a", "dd"}, .files = ex3,
         .err = missing(F4096), .status = 255},
    Case{.name = "groups_name_4097", .args = {"-g", F4097, "-m", "m.tab", "-a", "dd"}, .files = ex3,
         .err = "The filename '" + F4097 + "' is too long (>4096)...or too short.\n", .status = 255},
    Case{.name = "matrix_name_4096", .args = {"-g", "g.txt", "-m", F4096, "-a", "dd"}, .files = ex3,
         .err = missing(F4096), .status = 255},
    Case{.name = "matrix_name_4097", .args = {"-g", "g.txt", "-m", F4097, "-a", "dd"}, .files = ex3,
         .err = "The filename '" + F4097 + "' is too long (>4096)...or too short.\n", .status = 255},
    Case{.name = "groups_name_empty", .args = {"-g", "", "-m", "m.tab", "-a", "dd"}, .files = ex3,
         .err = missing(""), .status = 255},
    Case{.name = "matrix_name_empty", .args = {"-g", "g.txt", "-m", "", "-a", "dd"}, .files = ex3,
         .err = missing(""), .status = 255},
    Case{.name = "groups_file_missing", .args = {"-g", "nosuch.txt", "-m", "m.tab", "-a", "dd"}, .files = ex3,
         .err = missing("nosuch.txt"), .status = 255},
    Case{.name = "groups_file_empty", .args = {"-g", "empty.txt", "-m", "m.tab", "-a", "dd"},
         .files = {{"empty.txt", ""}, {"m.tab", EX3}}, .err = missing("empty.txt"), .status = 255},
    Case{.name = "matrix_file_empty", .args = {"-g", "g.txt", "-m", "empty.tab", "-a", "dd"},
         .files = {{"g.txt", "2 2 2\n"}, {"empty.tab", ""}}, .err = missing("empty.tab"), .status = 255},
    Case{.name = "matrix_binary_name_empty_file", .args = {"-g", "g.txt", "-m", "empty.bin", "-a", "dd"},
         .files = {{"g.txt", "2 2 2\n"}, {"empty.bin", ""}}, .err = missing("empty.bin"), .status = 255},

    // -x takes no argument: it does not swallow the next option, and a
    // following 1 is an ignored argument.
    Case{.name = "x_before_option", .args = {"-x", "-a", "dd", "-g", "g.txt", "-m", "m.tab"}, .files = ex3,
         .out = DD3_X},
    Case{.name = "x_then_1", .args = gm({"-a", "dd", "-x", "1"}), .files = ex3, .out = DD3_X},
    Case{.name = "stray_arguments_ignored", .args = gm({"extra", "-a", "dd", "more"}), .files = ex3,
         .out = DD3},

    // Threshold test selection, as the header names it; the last one wins.
    Case{.name = "fxn_default", .args = gm({"-D"}), .files = ex3, .out = header(3, 6, 3, "", 0, "weak")},
    Case{.name = "fxn_s", .args = gm({"-D", "-s"}), .files = ex3, .out = header(3, 6, 3, "", 0, "strong")},
    Case{.name = "fxn_w", .args = gm({"-D", "-w"}), .files = ex3, .out = header(3, 6, 3, "", 0, "weak")},
    Case{.name = "fxn_s_then_w", .args = gm({"-D", "-s", "-w"}), .files = ex3,
         .out = header(3, 6, 3, "", 0, "weak")},
    Case{.name = "fxn_w_then_s", .args = gm({"-D", "-w", "-s"}), .files = ex3,
         .out = header(3, 6, 3, "", 0, "strong")},

    // Verbosity is read like atoi; only a positive value adds the timing line.
    Case{.name = "v_abc", .args = gm({"-D", "-v", "abc"}), .files = ex3, .out = header(3, 6, 3, "", 0)},
    Case{.name = "v_minus_3", .args = gm({"-D", "-v", "-3"}), .files = ex3, .out = header(3, 6, 3, "", -3)},
    Case{.name = "v_2x", .args = gm({"-D", "-v", "2x"}), .files = ex3, .out = header(3, 6, 3, "", 2),
         .err = pattern(SECONDS)},
    Case{.name = "v_blank_plus_1", .args = gm({"-D", "-v", " +1"}), .files = ex3,
         .out = header(3, 6, 3, "", 1), .err = pattern(SECONDS)},
    Case{.name = "v_negative_no_header", .args = gm({"-a", "fp", "-v", "-3"}), .files = ex4, .out = FP4},

    // The first failing option ends the run; later ones are never looked at.
    Case{.name = "bad_g_before_long_a", .args = {"-g", "nosuch.txt", "-m", "m.tab", "-a", A257}, .files = ex3,
         .err = missing("nosuch.txt"), .status = 255},
    Case{.name = "long_a_before_bad_g", .args = {"-a", A257, "-g", "nosuch.txt", "-m", "m.tab"}, .files = ex3,
         .err = "Analysis specification '" + A257 + "' unexpectedly long.\n", .status = 255},
    Case{.name = "bad_g_before_unknown_letter", .args = {"-g", "nosuch.txt", "-q", "-a", "dd"}, .files = ex3,
         .err = missing("nosuch.txt"), .status = 255},
    Case{.name = "bad_m_before_t", .args = {"-m", "nosuch.tab", "-t", "1", "-a", "dd"}, .files = ex3,
         .err = missing("nosuch.tab"), .status = 255},
    Case{.name = "second_g_fails", .args = {"-g", "g.txt", "-g", "nosuch.txt", "-m", "m.tab", "-a", "fp"},
         .files = ex4, .err = missing("nosuch.txt"), .status = 255},

    // Repeated options: the last one counts.
    Case{.name = "last_g_wins", .args = {"-g", "one.txt", "-g", "g.txt", "-m", "m.tab", "-a", "fp"},
         .files = {{"one.txt", "6\n"}, {"g.txt", "2 2 2\n"}, {"m.tab", EX4}}, .out = FP4},
    Case{.name = "last_m_wins", .args = {"-g", "g.txt", "-m", "m3.tab", "-m", "m.tab", "-a", "fp"},
         .files = {{"g.txt", "2 2 2\n"}, {"m3.tab", EX3}, {"m.tab", EX4}}, .out = FP4},
    Case{.name = "last_a_wins", .args = gm({"-a", "md", "-a", "fp"}), .files = ex4, .out = FP4},
    Case{.name = "last_v_wins", .args = gm({"-D", "-v", "2", "-v", "0"}), .files = ex3,
         .out = header(3, 6, 3, "", 0)},

    // Four arguments start option parsing; the default names serve when no
    // -g or -m is given.
    Case{.name = "four_arguments_parse", .args = {"-D", "-D", "-D", "-D"},
         .files = {{"random_groups.txt", "2 2 2\n"}, {"random_matrix.tab", EX3}}, .out = header(3, 6, 3, "", 0)},
    Case{.name = "default_names", .args = {"-a", "fp", "-v", "0"},
         .files = {{"random_groups.txt", "2 2 2\n"}, {"random_matrix.tab", EX4}}, .out = FP4}
), case_name);

// Loading the two files, the shape, the header, the dump, scaling and
// validation.
INSTANTIATE_TEST_SUITE_P(Inputs, cli, testing::Values(
    // Column groups.
    Case{.name = "groups_3_2", .args = gm({"-D"}),
         .files = {{"g.txt", "3 2\n"}, {"m.tab", "0.5 0.5 0.5 0.5 0.5\n0.5 0.5 0.5 0.5 0.5\n"}},
         .out = header(2, 5, 2, "", 0)},
    Case{.name = "groups_1_3", .args = gm({"-D"}),
         .files = {{"g.txt", "1 3\n"}, {"m.tab", "0.5 0.5 0.5 0.5\n0.5 0.5 0.5 0.5\n"}},
         .out = header(2, 4, 2, "", 0)},
    Case{.name = "groups_1_2", .args = gm({"-D"}),
         .files = {{"g.txt", "1 2\n"}, {"m.tab", "0.5 0.5 0.5\n"}},
         .err = "bad input: Need at least 2 columns (3) per group (2)\n", .status = 255},
    Case{.name = "groups_no_digits", .args = gm({"-D"}), .files = {{"g.txt", "none, at all -\n"}, {"m.tab", EX3}},
         .err = "bad input: |groups|=0\n", .status = 255},
    Case{.name = "groups_default_missing", .args = {"-m", "m.tab", "-a", "fp"}, .files = {{"m.tab", EX4}},
         .err = "bad input: |groups|=0\n", .status = 255},
    Case{.name = "groups_binary_10_bytes", .args = {"-g", "g.bin", "-m", "m.tab", "-D"},
         .files = {{"g.bin", raw<uint32_t>({3, 2}) + std::string("\x07\x00", 2)},
                   {"m.tab", "0.5 0.5 0.5 0.5 0.5\n0.5 0.5 0.5 0.5 0.5\n"}},
         .out = header(2, 5, 2, "", 0)},
    Case{.name = "groups_binary_3_bytes", .args = {"-g", "g.bin", "-m", "m.tab", "-D"},
         .files = {{"g.bin", std::string("\x02\x00\x00", 3)}, {"m.tab", EX3}},
         .err = "bad input: |groups|=0\n", .status = 255},
    Case{.name = "groups_binary", .args = {"-g", "g.bin", "-m", "m.tab", "-a", "fp"},
         .files = {{"g.bin", raw<uint32_t>({2, 2, 2})}, {"m.tab", EX4}}, .out = FP4},
    Case{.name = "groups_upper_BIN_is_text", .args = {"-g", "g.BIN", "-m", "m.tab", "-a", "fp"},
         .files = {{"g.BIN", "2 2 2\n"}, {"m.tab", EX4}}, .out = FP4},
    // Sizes whose sum does not fit 32 bits are refused, not wrapped.
    Case{.name = "groups_sum_2_pow_32", .args = gm({"-D"}), .files = {{"g.txt", "4294967295 1\n"}, {"m.tab", EX3}},
         .err = "bad input: the column group sizes add up to 4294967296 columns; at most 4294967295 are supported\n",
         .status = 255},
    Case{.name = "groups_sum_three_max", .args = gm({"-D"}),
         .files = {{"g.txt", "4294967295 4294967295 4294967295\n"}, {"m.tab", EX3}},
         .err = "bad input: the column group sizes add up to 12884901885 columns; at most 4294967295 are supported\n",
         .status = 255},
    Case{.name = "groups_sum_binary", .args = {"-g", "g.bin", "-m", "m.tab", "-D"},
         .files = {{"g.bin", raw<uint32_t>({0xFFFFFFFFu, 0xFFFFFFFFu})}, {"m.tab", EX3}},
         .err = "bad input: the column group sizes add up to 8589934590 columns; at most 4294967295 are supported\n",
         .status = 255},
    Case{.name = "groups_sum_at_limit", .args = gm({"-D"}),
         .files = {{"g.txt", "4294967291 4\n"}, {"m.tab", "0.5 0.5\n"}}, .out = header(0, -1, 2, "", 0)},

    // Matrix shape and the choice of text or binary by name.
    Case{.name = "matrix_7_values_2_columns", .args = gm({"-D", "-v", "4"}),
         .files = {{"g.txt", "2\n"}, {"m.tab", "0.5 0.5\n0.25 0.75\n1 1\n7\n"}},
         .out = header(3, 2, 1, "", 4) + "# Input matrix is...\n"
                "#\t0.500000\t0.500000\n#\t0.250000\t0.750000\n#\t1.000000\t1.000000\n",
         .err = pattern(SECONDS)},
    Case{.name = "matrix_binary_floats", .args = {"-g", "g.txt", "-m", "m.bin", "-a", "fp"},
         .files = {{"g.txt", "2 2 2\n"}, {"m.bin", EX4_FLOATS}}, .out = FP4},
    Case{.name = "matrix_binary_trailing_bytes", .args = {"-g", "g.txt", "-m", "m.bin", "-a", "md"},
         .files = {{"g.txt", "2 2 2\n"}, {"m.bin", EX4_FLOATS + "\x01\x02\x03"}}, .out = MD4},
    Case{.name = "matrix_binary_without_dot", .args = {"-g", "g.txt", "-m", "mbin", "-a", "fp"},
         .files = {{"g.txt", "2 2 2\n"}, {"mbin", EX4_FLOATS}}, .out = FP4},
    Case{.name = "matrix_upper_BIN_is_text", .args = {"-g", "g.txt", "-m", "m.BIN", "-a", "fp"},
         .files = {{"g.txt", "2 2 2\n"}, {"m.BIN", EX4}}, .out = FP4},
    Case{.name = "matrix_binary_ranks", .args = {"-g", "g.txt", "-m", "m.bin", "-r", "-a", "dd(1,2)"},
         .files = {{"g.txt", "2 2 2\n"}, {"m.bin", EX4_UINTS}}, .out = PORTRAIT12},
    Case{.name = "matrix_no_numbers", .args = gm({"-D"}), .files = {{"g.txt", "2 2\n"}, {"m.tab", "xyz\n"}},
         .out = header(0, 4, 2, "", 0)},
    Case{.name = "matrix_less_than_a_row", .args = gm({"-D"}), .files = {{"g.txt", "2 2\n"}, {"m.tab", "0.5 0.5 0.5\n"}},
         .out = header(0, 4, 2, "", 0)},
    // The default matrix name that names no file is an error, not an empty run.
    Case{.name = "matrix_default_missing", .args = {"-g", "g.txt", "-a", "fp"}, .files = {{"g.txt", "2 2 2\n"}},
         .err = missing("random_matrix.tab"), .status = 255},
    Case{.name = "matrix_default_missing_D", .args = {"-g", "g.txt", "-D", "-v", "1"},
         .files = {{"g.txt", "2 2 2\n"}}, .err = missing("random_matrix.tab"), .status = 255},
    // A float token may have 63 characters; the 64th stops the run.
    Case{.name = "matrix_token_63", .args = gm({"-D"}),
         .files = {{"g.txt", "2\n"}, {"m.tab", "0." + std::string(61, '5') + " 0.5\n"}},
         .out = header(1, 2, 1, "", 0)},
    Case{.name = "matrix_token_64", .args = gm({"-D", "-v", "1"}),
         .files = {{"g.txt", "2\n"}, {"m.tab", "0.5 0." + std::string(62, '5') + "\n"}},
         .err = "input '0." + std::string(61, '5') + "' exceeded the max char count (63) for a float\n",
         .status = 255},

    // Raw ranks.
    Case{.name = "ranks_text", .args = gm({"-r", "-a", "dd(1,2)"}), .files = {{"g.txt", "2 2 2\n"}, {"m.tab", EX4_RANKS}},
         .out = PORTRAIT12},
    Case{.name = "ranks_text_dd0", .args = gm({"-r", "-a", "dd(1,2)"}),
         .files = {{"g.txt", "2 2 2\n"}, {"m.tab", EX4_RANKS}}, .out = PORTRAIT12_DD0, .prog = "rankpair0"},
    Case{.name = "ranks_dump_v4", .args = gm({"-D", "-r", "-v", "4"}),
         .files = {{"g.txt", "2\n"}, {"m.tab", "1 2\n2 1\n"}},
         .out = header(2, 2, 1, "", 4) + "# Input matrix is...\n#\t1\t2\n#\t2\t1\n", .err = pattern(SECONDS)},
    Case{.name = "ranks_no_dump_v3", .args = gm({"-D", "-r", "-v", "3"}),
         .files = {{"g.txt", "2\n"}, {"m.tab", "1 2\n2 1\n"}}, .out = header(2, 2, 1, "", 3), .err = pattern(SECONDS)},
    Case{.name = "rank_0", .args = gm({"-r", "-a", "fp"}), .files = {{"g.txt", "2\n"}, {"m.tab", "1 2\n0 1\n"}},
         .err = bad_rank(0, 2), .status = 255},
    Case{.name = "rank_rows_plus_1", .args = gm({"-r", "-a", "fp"}), .files = {{"g.txt", "2\n"}, {"m.tab", "1 2\n3 1\n"}},
         .err = bad_rank(3, 2), .status = 255},
    Case{.name = "rank_first_bad_reported", .args = gm({"-r", "-a", "fp"}),
         .files = {{"g.txt", "2\n"}, {"m.tab", "1 3\n0 1\n"}}, .err = bad_rank(3, 2), .status = 255},
    Case{.name = "rank_uint32_max_is_minus_1", .args = gm({"-r", "-a", "fp"}),
         .files = {{"g.txt", "2\n"}, {"m.tab", "1 4294967295\n2 1\n"}}, .err = bad_rank(-1, 2), .status = 255},
    Case{.name = "rank_binary_minus_1", .args = {"-g", "g.txt", "-m", "m.bin", "-r", "-a", "fp"},
         .files = {{"g.txt", "2\n"}, {"m.bin", raw<uint32_t>({1, 2, 0xFFFFFFFFu, 1})}}, .err = bad_rank(-1, 2),
         .status = 255},
    Case{.name = "rank_bad_after_dump", .args = gm({"-D", "-r", "-v", "4"}),
         .files = {{"g.txt", "2\n"}, {"m.tab", "1 2\n3 1\n"}},
         .out = header(2, 2, 1, "", 4) + "# Input matrix is...\n#\t1\t2\n#\t3\t1\n", .err = bad_rank(3, 2),
         .status = 255},
    Case{.name = "rank_bad_with_D", .args = gm({"-D", "-r"}), .files = {{"g.txt", "2\n"}, {"m.tab", "1 2\n0 1\n"}},
         .out = header(2, 2, 1, "", 0), .err = bad_rank(0, 2), .status = 255},

    // Ready-scaled values must lie in (0, 1].
    Case{.name = "scaled_exactly_1", .args = gm({"-D"}), .files = {{"g.txt", "3\n"}, {"m.tab", "1 1 1\n1 1 1\n"}},
         .out = header(2, 3, 1, "", 0)},
    Case{.name = "scaled_zero", .args = gm({"-a", "fp"}), .files = {{"g.txt", "3\n"}, {"m.tab", "0.5 0.5 0.5\n0 0.5 0.5\n"}},
         .err = normalized("0.000000", 3), .status = 255},
    Case{.name = "scaled_negative", .args = gm({"-a", "fp"}),
         .files = {{"g.txt", "3\n"}, {"m.tab", "0.5 0.5 0.5\n-0.25 0.5 0.5\n"}},
         .err = normalized("-0.250000", 3), .status = 255},
    Case{.name = "scaled_above_1", .args = gm({"-a", "fp"}),
         .files = {{"g.txt", "3\n"}, {"m.tab", "0.5 0.5 0.5\n1.5 0.5 0.5\n"}},
         .err = normalized("1.500000", 3), .status = 255},
    Case{.name = "scaled_infinite", .args = gm({"-a", "fp"}),
         .files = {{"g.txt", "3\n"}, {"m.tab", "0.5 0.5 0.5\n1e39 0.5 0.5\n"}},
         .err = normalized("inf", 3), .status = 255},
    Case{.name = "scaled_nan", .args = {"-g", "g.txt", "-m", "m.bin", "-a", "fp"},
         .files = {{"g.txt", "3\n"},
                   {"m.bin", raw<float>({0.5f, 0.5f, 0.5f, std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.5f})}},
         .err = normalized("nan", 3), .status = 255},
    Case{.name = "scaled_first_bad_reported", .args = gm({"-a", "fp"}),
         .files = {{"g.txt", "3\n"}, {"m.tab", "0.5 0.5 0.5\n0.5 2 0\n"}},
         .err = normalized("2.000000", 4), .status = 255},
    Case{.name = "scaled_raw_ranks_without_r", .args = gm({"-a", "fp"}),
         .files = {{"g.txt", "2\n"}, {"m.tab", "1 2\n2 1\n"}}, .err = normalized("2.000000", 1), .status = 255},
    Case{.name = "scaled_bad_with_D", .args = gm({"-D"}), .files = {{"g.txt", "3\n"}, {"m.tab", "0.5 0.5 0.5\n0 0.5 0.5\n"}},
         .out = header(2, 3, 1, "", 0), .err = normalized("0.000000", 3), .status = 255},
    Case{.name = "scaled_dump_v4", .args = gm({"-D", "-v", "4"}), .files = {{"g.txt", "2\n"}, {"m.tab", "0.5 1\n0.25 0.75\n"}},
         .out = header(2, 2, 1, "", 4) + "# Input matrix is...\n#\t0.500000\t1.000000\n#\t0.250000\t0.750000\n",
         .err = pattern(SECONDS)},

    // -D: the header whatever the verbosity, no analysis, not even the
    // unknown-name message.
    Case{.name = "D_unknown_analysis", .args = gm({"-D", "-a", "bogus"}), .files = ex3,
         .out = header(3, 6, 3, "bogus", 0)},
    Case{.name = "D_dd0_header", .args = gm({"-D", "-a", "dd"}), .files = ex3,
         .out = header(3, 6, 3, "dd", 0, "weak", "0.000000"), .prog = "rankpair0"},
    // Verbosity 1: the header before the table, the timing line after it.
    Case{.name = "v1_header_and_seconds", .args = gm({"-a", "fp", "-v", "1"}), .files = ex4,
         .out = header(4, 6, 3, "fp", 1) + FP4, .err = pattern(SECONDS)},
    Case{.name = "v1_unknown_then_seconds", .args = gm({"-a", "tsp", "-v", "1"}), .files = ex4,
         .out = header(4, 6, 3, "tsp", 1), .err = pattern(lit(unknown("tsp")) + SECONDS)}
), case_name);

// The selection chain and the tables of the selected analyses.
INSTANTIATE_TEST_SUITE_P(Analyses, cli, testing::Values(
    Case{.name = "dd", .args = gm({"-a", "dd"}), .files = ex3, .out = DD3},
    Case{.name = "DD", .args = gm({"-a", "DD"}), .files = ex3, .out = DD3},
    Case{.name = "dd_x", .args = gm({"-a", "dd", "-x"}), .files = ex3, .out = DD3_X},
    Case{.name = "dd_strong_x", .args = gm({"-a", "dd", "-x", "-s"}), .files = ex3, .out = DD3_X},
    Case{.name = "dd_dd0", .args = gm({"-a", "dd"}), .files = ex3, .out = DD3_DD0, .prog = "rankpair0"},
    Case{.name = "dd_x_dd0", .args = gm({"-a", "dd", "-x"}), .files = ex3, .out = DD3_X_DD0, .prog = "rankpair0"},
    Case{.name = "dd_strong_x_dd0", .args = gm({"-s", "-a", "dd", "-x"}), .files = ex3, .out = DD3_X_DD0,
         .prog = "rankpair0"},
    Case{.name = "dd_blank", .args = gm({"-a", "dd "}), .files = ex3, .err = unknown("dd ")},

    Case{.name = "mdd", .args = gm({"-a", "mdd"}), .files = ex3, .out = MDD3},
    Case{.name = "MDD", .args = gm({"-a", "MDD"}), .files = ex3, .out = MDD3},
    Case{.name = "mddx", .args = gm({"-a", "mddx"}), .files = ex3, .out = MDD3},
    Case{.name = "mdd_parens", .args = gm({"-a", "mdd(1,2)"}), .files = ex3, .out = MDD3},
    Case{.name = "mdd_x", .args = gm({"-a", "mdd", "-x"}), .files = ex3, .out = MDD3},
    Case{.name = "mdd_dd0", .args = gm({"-a", "mdd"}), .files = ex3, .out = MDD3_DD0, .prog = "rankpair0"},

    Case{.name = "portrait", .args = gm({"-a", "dd(1,2)"}), .files = ex4, .out = PORTRAIT12},
    Case{.name = "portrait_x", .args = gm({"-a", "dd(1,2)", "-x"}), .files = ex4, .out = PORTRAIT12},
    Case{.name = "portrait_swapped", .args = gm({"-a", "dd(2,1)"}), .files = ex4, .out = PORTRAIT21},
    Case{.name = "portrait_dd0", .args = gm({"-a", "dd(1,2)"}), .files = ex4, .out = PORTRAIT12_DD0,
         .prog = "rankpair0"},
    Case{.name = "portrait_swapped_dd0", .args = gm({"-a", "dd(2,1)"}), .files = ex4, .out = PORTRAIT21_DD0,
         .prog = "rankpair0"},
    Case{.name = "portrait_unclosed", .args = gm({"-a", "dd(1,2"}), .files = ex4, .out = PORTRAIT12},
    Case{.name = "portrait_trailing_text", .args = gm({"-a", "dd(1,2)xyz"}), .files = ex4, .out = PORTRAIT12},
    Case{.name = "portrait_blank_before_number", .args = gm({"-a", "dd(1, 2)"}), .files = ex4, .out = PORTRAIT12},
    Case{.name = "portrait_blank_before_comma", .args = gm({"-a", "dd(1 ,2)"}), .files = ex4},
    Case{.name = "portrait_letters", .args = gm({"-a", "dd(a,b)"}), .files = ex4},
    Case{.name = "portrait_upper_case", .args = gm({"-a", "DD(1,2)"}), .files = ex4},

    Case{.name = "md", .args = gm({"-a", "md"}), .files = ex4, .out = MD4},
    Case{.name = "Md", .args = gm({"-a", "Md"}), .files = ex4, .out = MD4},
    Case{.name = "md_x", .args = gm({"-a", "md", "-x"}), .files = ex4, .out = MD4},
    Case{.name = "md_dd0", .args = gm({"-a", "md"}), .files = ex4, .out = MD4, .prog = "rankpair0"},
    Case{.name = "mdx", .args = gm({"-a", "mdx"}), .files = ex4, .err = unknown("mdx")},

    Case{.name = "fp", .args = gm({"-a", "fp"}), .files = ex4, .out = FP4},
    Case{.name = "FP", .args = gm({"-a", "FP"}), .files = ex4, .out = FP4},
    Case{.name = "fp_x", .args = gm({"-a", "fp", "-x"}), .files = ex4, .out = FP4},
    Case{.name = "fpx", .args = gm({"-a", "fpx"}), .files = ex4, .err = unknown("fpx")},
    Case{.name = "tsp", .args = gm({"-a", "tsp"}), .files = ex4, .err = unknown("tsp")},
    Case{.name = "no_analysis", .args = gm({}), .files = ex4, .err = unknown("")},

    // A matrix file without a number: no rows, no data.
    Case{.name = "no_rows_fp", .args = gm({"-a", "fp"}), .files = {{"g.txt", "2 2\n"}, {"m.tab", "xyz\n"}},
         .out = "0\t0\n"},
    Case{.name = "no_rows_dd", .args = gm({"-a", "dd", "-x"}), .files = {{"g.txt", "2 2\n"}, {"m.tab", "xyz\n"}},
         .out = ">\t>\t0\n"},
    Case{.name = "no_rows_md", .args = gm({"-a", "md"}), .files = {{"g.txt", "2 2\n"}, {"m.tab", "xyz\n"}},
         .out = "1\t\t0\t0\t0\t0\t0\n2\t\t0\t0\t0\t0\t0\n#\t\n"},
    Case{.name = "no_rows_mdd", .args = gm({"-a", "mdd"}), .files = {{"g.txt", "2 2\n"}, {"m.tab", "xyz\n"}}}
), case_name);

// Row numbers of the portrait: equal numbers first, then the range 1..rows.
INSTANTIATE_TEST_SUITE_P(RowNumbers, cli, testing::Values(
    Case{.name = "last_row", .args = gm({"-a", "dd(1,4)"}), .files = ex4,
         .out = "0.000\t-0.625\t0.000\n0.000\t0.000\t0.750\n0.000\t0.000\t0.000\n", .prog = "rankpair0"},
    Case{.name = "equal", .args = gm({"-a", "dd(3,3)"}), .files = ex4, .err = "Specify DIFFERENT rows!\n"},
    Case{.name = "equal_zero", .args = gm({"-a", "dd(0,0)"}), .files = ex4, .err = "Specify DIFFERENT rows!\n"},
    Case{.name = "equal_beyond_rows", .args = gm({"-a", "dd(9,9)"}), .files = ex4, .err = "Specify DIFFERENT rows!\n"},
    Case{.name = "zero", .args = gm({"-a", "dd(0,2)"}), .files = ex4, .err = row_range("dd(0,2)", 4), .status = 255},
    Case{.name = "zero_second", .args = gm({"-a", "dd(2,0)"}), .files = ex4, .err = row_range("dd(2,0)", 4),
         .status = 255},
    Case{.name = "negative", .args = gm({"-a", "dd(-1,2)"}), .files = ex4, .err = row_range("dd(-1,2)", 4),
         .status = 255},
    Case{.name = "beyond_rows", .args = gm({"-a", "dd(1,5)"}), .files = ex4, .err = row_range("dd(1,5)", 4),
         .status = 255},
    Case{.name = "beyond_rows_first", .args = gm({"-a", "dd(5,1)"}), .files = ex4, .err = row_range("dd(5,1)", 4),
         .status = 255},
    Case{.name = "beyond_int", .args = gm({"-a", "dd(1,2147483648)"}), .files = ex4,
         .err = row_range("dd(1,2147483648)", 4), .status = 255},
    Case{.name = "far_beyond_int", .args = gm({"-a", "dd(99999999999999999999,1)"}), .files = ex4,
         .err = row_range("dd(99999999999999999999,1)", 4), .status = 255},
    Case{.name = "below_int", .args = gm({"-a", "dd(1,-2147483649)"}), .files = ex4,
         .err = row_range("dd(1,-2147483649)", 4), .status = 255},
    Case{.name = "no_rows", .args = gm({"-a", "dd(1,2)"}), .files = {{"g.txt", "2 2\n"}, {"m.tab", "xyz\n"}},
         .err = row_range("dd(1,2)", 0), .status = 255}
), case_name);

// The driver in the run-time threshold configuration.
INSTANTIATE_TEST_SUITE_P(RunTimeThresholds, cli, testing::Values(
    Case{.name = "default_header", .args = gm({"-D"}), .files = ex3,
         .out = header(3, 6, 3, "", 0, "weak", "0.000000", "0.000000"), .prog = "rankpair_rt"},
    Case{.name = "set_header", .args = gm({"-D", "-t", "0.25", "-T", "0.5"}), .files = ex3,
         .out = header(3, 6, 3, "", 0, "weak", "0.500000", "0.250000"), .prog = "rankpair_rt"},
    Case{.name = "dd_default", .args = gm({"-a", "dd", "-x"}), .files = ex3, .out = DD3_X_DD0, .prog = "rankpair_rt"},
    Case{.name = "dd_T_1", .args = gm({"-a", "dd", "-x", "-T", "1"}), .files = ex3, .out = DD3_X,
         .prog = "rankpair_rt"},
    // The rank-difference threshold matters to the strong test only.
    Case{.name = "dd_t_weak", .args = gm({"-a", "dd", "-x", "-t", "0.5"}), .files = ex3, .out = DD3_X_DD0,
         .prog = "rankpair_rt"},
    Case{.name = "dd_t_strong", .args = gm({"-a", "dd", "-x", "-t", "0.5", "-s"}), .files = ex3, .out = DD3_X,
         .prog = "rankpair_rt"},
    Case{.name = "md_without_flag_line", .args = gm({"-a", "md"}), .files = ex4, .out = MD4_GROUPS,
         .prog = "rankpair_rt"},
    Case{.name = "t_not_a_number", .args = gm({"-a", "dd", "-t", "abc"}), .files = ex3, .err = nonempty(),
         .status = 255, .prog = "rankpair_rt"}
), case_name);

// ---------------------------------------------------------------------------
// Inputs that open but cannot be read: directories pass the name check.

class cli_unreadable : public testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so a directory made in one test is gone
    // before the next begins.
    runner::Scratch dir;
    void SetUp() override
    {
        // Both inputs are good to start with; each test then points one option at a directory
        // instead, so the failure can only come from that one.
        dir.write("g.txt", "2 2 2\n");
        dir.write("m.tab", EX3);
    }
    // A directory's size depends on the file system, so the expected message cannot hold a fixed
    // number. It is measured here, after the test has made the directory.
    std::string dir_size(const std::string &name)
    {
        struct stat st {};
        // ASSERT macros need a function that returns void, so the failure is only recorded. `st`
        // starts zeroed, and the text returned after a failed stat is "0".
        if (stat((dir.work() / name).c_str(), &st) != 0)
            ADD_FAILURE() << "cannot stat " << name;
        // The width of st_size differs between systems; the cast picks one overload of to_string
        // for all of them.
        return std::to_string((long long)st.st_size);
    }
};

// Opening a directory for reading succeeds on Linux and only the read fails, so the error comes
// after the name check. Standard output stays empty although -D asks for the header, because
// loading ends the run first.
TEST_F(cli_unreadable, GroupsTextDirectory)
{
    dir.mkdir("gdir");
    const runner::Result r = dir.run(program_path("rankpair"), "rankpair", {"-g", "gdir", "-m", "m.tab", "-D"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: cannot read 'gdir': Is a directory\n");
}

TEST_F(cli_unreadable, GroupsBinaryDirectory)
{
    // The name ends in "bin", which selects the binary reader. Its report is longer than the text
    // reader's: the read error, a line with the size, then the driver's fatal report.
    dir.mkdir("gdir.bin");
    const runner::Result r = dir.run(program_path("rankpair"), "rankpair", {"-g", "gdir.bin", "-m", "m.tab", "-D"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    // lit() covers the fixed lines and the measured size. fatal() has to stay outside it, since
    // its open line number is itself a pattern.
    expect_text("standard error", r.err,
                pattern(lit("error: cannot read 'gdir.bin': Is a directory\nfload_blob => " + dir_size("gdir.bin") +
                            "\n") +
                        fatal("reading column groups")));
}

// The same failure for the matrix: the groups load without trouble, and the run still ends before
// the header, which needs the number of rows.
TEST_F(cli_unreadable, MatrixTextDirectory)
{
    dir.mkdir("mdir");
    const runner::Result r = dir.run(program_path("rankpair"), "rankpair", {"-g", "g.txt", "-m", "mdir", "-D"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "error: cannot read 'mdir': Is a directory\n");
}

TEST_F(cli_unreadable, MatrixBinaryDirectory)
{
    // No dot is needed: a name that merely ends in "bin" is read as binary. For the matrix the
    // expected report has no size line between the read error and the fatal report, unlike the one
    // for the groups.
    dir.mkdir("mdirbin");
    const runner::Result r = dir.run(program_path("rankpair"), "rankpair", {"-g", "g.txt", "-m", "mdirbin", "-D"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    expect_text("standard error", r.err,
                pattern(lit("error: cannot read 'mdirbin': Is a directory\n") + fatal("reading matrix")));
}

// Without read permission the name check refuses the file; root reads it
// anyway, so there is nothing to see then.
TEST_F(cli_unreadable, NoReadPermission)
{
    // The effective user counts here, as it does when the child opens the file. Without the skip
    // the test would fail in a container that runs as root, where the program reads both files and
    // prints the header.
    if (geteuid() == 0)
        GTEST_SKIP() << "root can read a file without read permission";
    // Locks one file at a time while the other stays readable, so the name in the message shows
    // which of the two was refused.
    for (const char *name : {"g.txt", "m.tab"}) {
        SCOPED_TRACE(name);
        // A directory of its own for each round; in a shared one the g.txt locked in the first
        // round could not be written again for the second.
        runner::Scratch d;
        d.write("g.txt", "2 2 2\n");
        d.write("m.tab", EX3);
        // An ASSERT, because with the file still readable the checks below would fail for a reason
        // that has nothing to do with the program. Cleaning up works all the same: removing a file
        // needs permission on its directory, not on the file.
        ASSERT_EQ(chmod((d.work() / name).c_str(), 0), 0);
        const runner::Result r = d.run(program_path("rankpair"), "rankpair", {"-g", "g.txt", "-m", "m.tab", "-D"});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, missing(name));
    }
}

// ---------------------------------------------------------------------------
// Standard output that cannot be written.

TEST(cli_output, FullDevice)
{
    // This Linux device accepts an open for writing and fails each write for lack of space, which
    // stands for a full disk. Systems without it skip the test.
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    // Different paths to standard output: a single line, the larger tables, the header alone, and
    // a header with a table and a timing line. In each of them the lost output has to end in a
    // failing status.
    const std::vector<std::vector<std::string>> runs = {
        gm({"-a", "fp"}), gm({"-a", "mdd"}), gm({"-a", "dd", "-x"}), gm({"-D"}), gm({"-a", "md", "-v", "1"})};
    for (const auto &args : runs) {
        std::string trace;
        // Joins the arguments for the trace, so that a failure names the run it belongs to; the
        // five runs share the same checks.
        for (const std::string &a : args)
            trace += a + " ";
        SCOPED_TRACE(trace);
        runner::Scratch dir;
        dir.write("g.txt", "2 2 2\n");
        dir.write("m.tab", EX4);
        // The device replaces the capture file, so r.out stays empty and says nothing; only the
        // status and standard error are checked.
        const runner::Result r = dir.run(program_path("rankpair"), "rankpair", args, "/dev/full");
        EXPECT_EQ(r.status, 255);
        // rfind with position 0 finds the text only at the very start, which makes it a prefix
        // test. What follows the colon is left open, as the wording of the reason comes from the
        // system.
        EXPECT_EQ(r.err.rfind("error writing standard output: ", 0), 0u) << "standard error was:\n" << r.err;
    }
}

// ---------------------------------------------------------------------------
// Help text.

const char *const CREDIT = "rankpair: consistent orders, reversals and delta-deltas of gene pairs.";

// Every line of the help text but the last, and the start of the last up to
// the build date.
std::string help_text(const std::string &exe, bool runtime_thresholds, bool uninformative, const std::string &rd,
                      const std::string &dd, int *nlines)
{
    // The expected text is compared byte for byte, so wording, spelling and blanks here may change
    // only together with the program's own. `exe` is the name the program was started under, not
    // the name of its file.
    std::vector<std::string> lines;
    // The indentation is given as a number, which keeps the columns of the help text readable
    // here; the newlines are added when the lines are joined.
    auto line = [&](int blanks, const std::string &text) { lines.push_back(std::string(blanks, ' ') + text); };
    line(0, exe + " [ OPTIONS ] -g <groups> -m <matrix> -a <analysis>");
    line(0, "REQUIRED ARGUMENTS");
    line(2, "-g <groups> is filename of the column group sizes list. This file must");
    line(14, "contain integer values, whether it is in binary or textual");
    line(14, "form.");
    line(2, "-m <matrix> is filename of the ranks matrix. If this file is binary it");
    line(14, "must contain 32-bit integer or (4-byte) floating point data.");
    line(2, "-a <analysis> where <analysis> is one of...");
    line(14, "\"tsp\" output probability calculations for kTSP method");
    line(14, "\"dd\" for the exhaustive delta-delta matrix");
    line(14, "\"mdd\" for the delta-delta for each gene marginalized");
    line(20, "over the column group (cell type).");
    line(20, "a.k.a. \"gene participation\"");
    line(14, "\"dd(a,b)\" for delta-delta for the (1-based) gene indices");
    line(24, "a and b printed as a square matrix indexed by");
    line(24, "column groups (cell types).");
    line(24, "a.k.a. \"gene pair portrait\"");
    line(14, "\"fp\" count fixed-pairs (according to threshold) by column");
    line(19, "group (cell type)");
    line(14, "\"md\" marginalized delta by column group (cell type)");
    line(14, "There must be NO SPACES in the string specifying analysis.");
    line(0, "OPTIONS");
    line(2, "-D don't actually run; just interpret arguments and report arguments'");
    line(5, "values");
    line(2, "-v <verbosity> Larger values spew more status/debug info (default:0)");
    line(2, "-x <exhaustive> output. Meaning depends on analysis, but in general");
    line(5, "this turns on extra output.");
    // The run-time build lists the thresholds as options with their defaults, and the other builds
    // list them further down as compiled values. Either way it is two lines, so this choice does
    // not change the length of the text.
    if (runtime_thresholds) {
        line(2, "-t <threshold> for rank differences (default:" + rd + ")");
        line(2, "-T <threshold> for rank difference of differences (default:" + dd + ")");
    }
    line(2, "-w Use weak threshold test in delta-delta tests. THIS IS THE DEFAULT.");
    line(5, "abs(d2-d2) > DD_THRESHOLD");
    line(2, "-s Use strong threshold test in delta-delta tests");
    line(5, "abs(d2-d2) > DD_THRESHOLD AND abs(d1) > RD_THRESHOLD AND abs(d2) > RD_THRESHOLD");
    line(2, "-r Input is raw (integral) rank data. Without this option ranks should");
    line(5, "be pre-scaled (by 1/max(rank)).");
    line(0, "---");
    line(0, "Notes:");
    line(0, "1. If file name ends in \"bin\", file is treated as binary; otherwise text.");
    line(0, "2. If either input file is binary it must consist of 4-byte integer values.");
    line(0, "3. The matrix size is inferred from the column groups and the file size");
    line(3, "of the matrix file.");
    line(0, "4. RD_THRESHOLD referse to Rank Diff threshold, and DD_THRESHOLD to");
    line(3, "Difference of Differences threshold.");
    line(0, "5. Compiled options:");
    // The counterpart of the -t and -T lines above. The values have six decimals, as in the run
    // header.
    if (!runtime_thresholds) {
        line(3, "RD_THRESHOLD=" + rd);
        line(3, "DD_THRESHOLD=" + dd);
    }
    line(3, "SPECULATIVE_DIFFERENCE_COMPUTATION");
    if (uninformative)
        line(3, "UNINFORMATIVE_GENES_IDENTIFICATION");
    *nlines = (int)lines.size() + 1;
    // Joined only after the count is taken. The 1 added to that count stands for the closing
    // credit line, which is not in `lines`: 46 + 1 = 47 for the compiled builds and 45 + 1 = 46
    // for the run-time build, which lacks the line on uninformative genes.
    std::string s;
    for (const std::string &l : lines)
        s += l + "\n";
    // Stops in the middle of the last line, without a newline, since the build date that follows
    // differs from build to build; the test matches that rest against BUILD_STAMP.
    return s + CREDIT + " (Compiled on ";
}

// The build date and time that end the help text, as "Mmm dd yyyy hh:mm:ss".
const char *const BUILD_STAMP = "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ( [1-9]|[12][0-9]|3[01]) [0-9]{4} "
                                "([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\\) \n";

// Here `argv0` is separate from `prog`: the first line of the help text has to repeat the name
// used to start the program, even a path that does not exist.
struct HelpCase {
    std::string name;
    std::string prog;
    std::string argv0;
    std::vector<std::string> args;
    int lines;   // 47 in the compiled-threshold builds, 46 in the other
};

// As for Case: failures show the name and not the bytes of the struct.
void PrintTo(const HelpCase &c, std::ostream *os) { *os << c.name; }

class cli_help : public testing::TestWithParam<HelpCase> {};

// Fewer than four arguments print the help text, whatever they are: -D does not produce a header
// and an unknown -q brings no diagnostic. The text goes to standard output and the status is 1,
// unlike the 255 of a failed run.
TEST_P(cli_help, TooFewArguments)
{
    const HelpCase &c = GetParam();
    const bool rt = c.prog == "rankpair_rt";
    int nlines = 0;
    // Only `rankpair` is compiled with a delta-delta threshold of 1; rankpair0 has 0 compiled in,
    // and the run-time build has 0 as its default.
    const std::string head = help_text(c.argv0, rt, !rt, "0.000000", c.prog == "rankpair" ? "1.000000" : "0.000000",
                                       &nlines);
    // Checks the expected text before the program's. A line lost or added in help_text shows up
    // here as a wrong count and not as a long difference of two texts.
    ASSERT_EQ(nlines, c.lines);

    runner::Scratch dir;
    // The default input names exist, so missing files cannot be what stops the program; only the
    // number of arguments is left as the cause.
    dir.write("random_groups.txt", "2 2 2\n");
    dir.write("random_matrix.tab", EX3);
    const runner::Result r = dir.run(program_path(c.prog), c.argv0, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    // An ASSERT, since substr throws when its start lies past the end; a short output would
    // otherwise end the test in an exception and not show what was printed.
    ASSERT_GE(r.out.size(), head.size()) << r.out;
    // The fixed part is compared exactly and only the remainder against a pattern, so a difference
    // in the long text is printed as text, not as a failed regular expression.
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    // The remainder must be the date, the time, a closing bracket, a blank and a newline, and
    // nothing more. A day below 10 is padded with a blank, so "Jan  5" has two blanks.
    EXPECT_TRUE(std::regex_match(r.out.substr(head.size()), std::regex(BUILD_STAMP)))
        << "help text ends with:\n" << r.out.substr(head.size());
}

INSTANTIATE_TEST_SUITE_P(Programs, cli_help, testing::Values(
    HelpCase{"rankpair_no_arguments", "rankpair", "rankpair", {}, 47},
    HelpCase{"rankpair0_no_arguments", "rankpair0", "rankpair0", {}, 47},
    HelpCase{"rt_no_arguments", "rankpair_rt", "rankpair_rt", {}, 46},
    HelpCase{"one_argument", "rankpair", "rankpair", {"-D"}, 47},
    // Three arguments are too few, whatever they are.
    HelpCase{"three_arguments", "rankpair", "rankpair", {"-g", "random_groups.txt", "-a"}, 47},
    HelpCase{"three_bad_options", "rankpair", "rankpair", {"-q", "-t", "1"}, 47},
    HelpCase{"rt_three_arguments", "rankpair_rt", "rankpair_rt", {"-t", "0.5", "-D"}, 46},
    // The first line names the program as it was invoked.
    HelpCase{"invoked_name", "rankpair0", "./some/where/rp-zero", {"-D", "-D"}, 47}
), [](const testing::TestParamInfo<HelpCase> &i) { return i.param.name; });

// ---------------------------------------------------------------------------
// The demonstration program.

std::vector<std::string> split_lines(const std::string &s)
{
    // The newline that ends a line is dropped and starts no further line: "a\nb\n" gives two
    // lines, not three. The count of 23 lines in the demo test relies on this.
    std::vector<std::string> lines;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

std::vector<double> floats_of(const std::string &line, char label)
{
    // Reads a row such as "x", a tab, "0.123" and so on. The pattern checks the label, ten values
    // and three decimals each; the stream then skips the tabs. A mismatch is only recorded,
    // because the function returns a value, and the callers check the length themselves.
    std::vector<double> v;
    EXPECT_TRUE(std::regex_match(line, std::regex(std::string(1, label) + "(\t-?[0-9]\\.[0-9]{3}){10}"))) << line;
    std::istringstream in(line.substr(1));
    for (double d; in >> d;)
        v.push_back(d);
    return v;
}

class cli_demo : public testing::Test {
protected:
    runner::Scratch dir;
    // Runs in the fixture's directory, which holds no input files: the demo gets nothing but its
    // arguments, here the seed and whatever follows it.
    runner::Result demo(const std::vector<std::string> &args)
    {
        return dir.run(program_path("rankpair_demo"), "rankpair_demo", args);
    }
};

TEST_F(cli_demo, Output)
{
    // The part that does not depend on the seed: ten values of n * (n - 1) / 2, from 0 to 9 * 8 /
    // 2 = 36, then the four sign combinations of the reversal test. That makes 14 lines, so the
    // random part starts at index 14.
    const std::string fixed = "_nchoose2( 0 ) = 0\n_nchoose2( 1 ) = 0\n_nchoose2( 2 ) = 1\n_nchoose2( 3 ) = 3\n"
                              "_nchoose2( 4 ) = 6\n_nchoose2( 5 ) = 10\n_nchoose2( 6 ) = 15\n_nchoose2( 7 ) = 21\n"
                              "_nchoose2( 8 ) = 28\n_nchoose2( 9 ) = 36\n"
                              "IS_REVERSAL(+1, +1) = 0\nIS_REVERSAL(+1, -1) = 1\n"
                              "IS_REVERSAL(-1, +1) = 1\nIS_REVERSAL(-1, -1) = 0\n";
    // Only the form of the result is fixed here: a signed 0 or 1 for the direction and a mean
    // difference with six decimals. The brackets of the call are escaped, as they would otherwise
    // form groups.
    const std::regex result("_mean_difference\\( x, y, 10, &diff \\) = [+-][01] \\(-?[0-9]+\\.[0-9]{6}\\)");
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{{}, {"0"}, {"1"}, {"42"}, {"123456789"}, {"-7"}}) {
        SCOPED_TRACE(args.empty() ? "no seed" : "seed " + args[0]);
        const runner::Result r = demo(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // An ASSERT, because the indices below assume that these 14 lines are in place. It also
        // ensures that the output is not empty before back() is called.
        ASSERT_EQ(r.out.substr(0, fixed.size()), fixed);
        ASSERT_EQ(r.out.back(), '\n');
        const std::vector<std::string> lines = split_lines(r.out);
        // 14 fixed lines plus 3 trials of 3 lines each.
        ASSERT_EQ(lines.size(), 23u);
        for (int trial = 0; trial < 3; trial++) {
            const std::vector<double> x = floats_of(lines[14 + 3 * trial], 'x');
            const std::vector<double> y = floats_of(lines[15 + 3 * trial], 'y');
            // Guards the loop below, which reads ten values from each row; a line that floats_of
            // could not parse would leave fewer.
            ASSERT_EQ(x.size(), 10u);
            ASSERT_EQ(y.size(), 10u);
            EXPECT_TRUE(std::regex_match(lines[16 + 3 * trial], result)) << lines[16 + 3 * trial];
            // In the first trial y is drawn like x and has to lie in [0, 1]. In the other two,
            // rounding to three places can move each number by 0.0005, so y - x may be off by
            // 0.001; the tolerance adds a little for binary fractions.
            for (int i = 0; i < 10; i++) {
                EXPECT_TRUE(x[i] >= 0.0 && x[i] <= 1.0) << lines[14 + 3 * trial];
                if (trial == 0)
                    EXPECT_TRUE(y[i] >= 0.0 && y[i] <= 1.0) << lines[15];
                else   // y is x shifted by +1 or -1, each printed to three places
                    EXPECT_NEAR(y[i] - x[i], trial == 1 ? 1.0 : -1.0, 0.0011) << lines[15 + 3 * trial];
            }
        }
        // The printed mean is y minus x, while the sign tells how x stands to y. Raising y by 1
        // gives 1.000000 with -1, and lowering it gives -1.000000 with +1. Both rows are shifted
        // evenly, so all ten columns agree and the direction is never 0.
        const std::string tail2 = "= -1 (1.000000)", tail3 = "= +1 (-1.000000)";
        EXPECT_TRUE(lines[19].ends_with(tail2)) << lines[19];
        EXPECT_TRUE(lines[22].ends_with(tail3)) << lines[22];
    }
}

// The seed is read as a leading number: blanks and a plus sign before it are skipped, reading
// stops at the first other character, a text without digits counts as 0, and arguments after the
// first are ignored.
TEST_F(cli_demo, Seed)
{
    // {first, second}: the same sequence of draws.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> same = {
        {{"42"}, {"42"}},
        {{"12abc"}, {"12"}},
        {{" 12"}, {"12"}},
        {{"+12"}, {"12"}},
        {{"abc"}, {"0"}},
        {{"12", "99"}, {"12"}},
        {{"12", "junk", "more"}, {"12"}},
    };
    // Compares complete outputs, so one differing draw in any of the three trials is enough to
    // fail. The pair ("42", "42") checks that a seed repeats itself at all, without which the
    // other pairs would mean little.
    for (const auto &[a, b] : same) {
        SCOPED_TRACE("'" + a[0] + "' against '" + b[0] + "'");
        const runner::Result ra = demo(a), rb = demo(b);
        EXPECT_EQ(ra.status, 0);
        EXPECT_EQ(ra.out, rb.out);
    }
    // A different seed gives other rows.
    EXPECT_NE(demo({"1"}).out, demo({"2"}).out);
}

} // namespace
