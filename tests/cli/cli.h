// The command-line cases of the built programs: one table, spread over a few
// files by topic.  Each case runs a program in a scratch directory holding
// its input files and compares standard output, standard error (both in the
// wildcard language of run_program.h) and the exit status.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "run_program.h"

#ifndef RANKPAIR_BIN
#error "RANKPAIR_BIN must name the directory of the built programs"
#endif
#ifndef RANKPAIR_GOLDEN
#error "RANKPAIR_GOLDEN must name the directory of the golden files"
#endif

namespace clitest {

using runner::raw;
using runner::Scratch;

struct File {
    std::string name;
    std::string bytes;
};

struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<File> files = {};
    std::string out = "";
    std::string err = "";
    int status = 0;
    std::string prog = "rankpair";
    // Whatever else the case needs in the scratch directory: directories,
    // FIFOs, links, permissions.  It may skip the case (GTEST_SKIP).
    std::function<void(const Scratch &)> prepare = nullptr;
    std::string in = "";                 // standard input
    const char *stdout_path = nullptr;   // instead of capturing standard output
    std::string argv0 = "";              // the program's name as invoked; prog when empty
    std::vector<std::string> env = {};   // "NAME=value" entries added to the environment
    // Properties beyond the texts, checked after them.
    std::function<void(const runner::Result &)> check = nullptr;
};

inline void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class cli : public testing::TestWithParam<Case> {};

inline std::string case_name(const testing::TestParamInfo<Case> &info) { return info.param.name; }

// The named inputs g.txt and m.tab, then `rest`.
inline std::vector<std::string> gm(std::vector<std::string> rest)
{
    std::vector<std::string> a = {"-g", "g.txt", "-m", "m.tab"};
    a.insert(a.end(), rest.begin(), rest.end());
    return a;
}

// ---------------------------------------------------------------------------
// Fixtures.

// Three rows, three groups of two columns: the delta-delta and participation
// example.
inline const std::string EX3 = "0.25 0.25 1.0 1.0 0.5 0.5\n"
                               "0.75 1.0 0.25 0.25 0.5 0.75\n"
                               "0.25 0.5 0.5 0.75 1.0 1.0\n";
// Four rows, three groups of two columns: the portrait, fixed pairs and
// marginalised delta example; EX4_RANKS is the same matrix as raw ranks.
inline const std::string EX4 = "0.25 0.25 1.0 1.0 0.5 0.25\n"
                               "1.0 0.75 0.25 0.5 0.75 0.5\n"
                               "0.5 1.0 0.5 0.25 0.25 1.0\n"
                               "0.75 0.5 0.75 0.75 1.0 0.75\n";
inline const std::string EX4_RANKS = "1 1 4 4 2 1\n"
                                     "4 3 1 2 3 2\n"
                                     "2 4 2 1 1 4\n"
                                     "3 2 3 3 4 3\n";
inline const std::string EX4_FLOATS = raw<float>({0.25f, 0.25f, 1.0f, 1.0f, 0.5f, 0.25f,   //
                                                  1.0f, 0.75f, 0.25f, 0.5f, 0.75f, 0.5f,   //
                                                  0.5f, 1.0f, 0.5f, 0.25f, 0.25f, 1.0f,    //
                                                  0.75f, 0.5f, 0.75f, 0.75f, 1.0f, 0.75f});
inline const std::string EX4_UINTS = raw<uint32_t>({1, 1, 4, 4, 2, 1, 4, 3, 1, 2, 3, 2,  //
                                                    2, 4, 2, 1, 1, 4, 3, 2, 3, 3, 4, 3});

inline const std::vector<File> ex3 = {{"g.txt", "2 2 2\n"}, {"m.tab", EX3}};
inline const std::vector<File> ex4 = {{"g.txt", "2 2 2\n"}, {"m.tab", EX4}};

// Analysis outputs of the two examples.
inline const char *const DD3 = "1\t2\t1\n1\t3\t0\n2\t3\t0\n>\t>\t1\t0\t0\n";
inline const char *const DD3_X = "1\t2\t-1.375e+00\t0\t0\t1\n"
                                 "1\t3\t0\t0\t0\t0\n"
                                 "2\t3\t0\t0\t0\t0\n"
                                 ">\t>\t1\t0\t0\n";
inline const char *const DD3_DD0 = "1\t2\t1\n1\t3\t1\n2\t3\t2\n>\t>\t2\t1\t1\n";
inline const char *const DD3_X_DD0 = "1\t2\t-1.375e+00\t0\t0\t1\n"
                                     "1\t3\t0\t0\t+8.750e-01\t1\n"
                                     "2\t3\t+8.750e-01\t+8.750e-01\t0\t2\n"
                                     ">\t>\t2\t1\t1\n";
inline const char *const MDD3 = "CO\t1\t0\t0\nVA\t+1.375\t+0.000\t+0.000\nID\t2\t0\t0\n"
                                "CO\t1\t0\t0\nVA\t-1.375\t+0.000\t+0.000\nID\t1\t0\t0\n"
                                "CO\t0\t0\t0\nVA\t+0.000\t+0.000\t+0.000\nID\t0\t0\t0\n";
inline const char *const MDD3_DD0 = "CO\t1\t0\t1\nVA\t+1.375\t+0.000\t-0.875\nID\t2\t0\t3\n"
                                    "CO\t2\t1\t0\nVA\t-1.375\t-0.875\t+0.000\nID\t1\t3\t0\n"
                                    "CO\t1\t1\t1\nVA\t+0.875\t+0.875\t+0.875\nID\t2\t2\t1\n";
inline const char *const FP4 = "4\t5\t3\n";
inline const char *const MD4_GROUPS = "1\t444202\t1\t0\t2\t0\t3\n"
                                      "2\t000244\t3\t0\t1\t0\t2\n"
                                      "3\t424242\t0\t0\t3\t0\t3\n";
inline const std::string MD4 = std::string(MD4_GROUPS) + "#\t111011\n";
inline const char *const PORTRAIT12 = "0.000\t-1.250\t0.000\n0.000\t0.000\t0.000\n0.000\t0.000\t0.000\n";
inline const char *const PORTRAIT12_DD0 = "0.000\t-1.250\t0.000\n0.000\t0.000\t0.875\n0.000\t0.000\t0.000\n";
inline const char *const PORTRAIT21 = "0.000\t1.250\t0.000\n0.000\t0.000\t0.000\n0.000\t0.000\t0.000\n";
inline const char *const PORTRAIT21_DD0 = "0.000\t1.250\t0.000\n0.000\t0.000\t-0.875\n0.000\t0.000\t0.000\n";

// Three rows, two groups of two columns; every pair of rows reverses
// between the groups, rows 1 and 2 by more than 1.0:
//   pair 1-2: mean differences  0.75, -0.5   delta-delta -1.25
//   pair 1-3:                   0.375, -0.25             -0.625
//   pair 2-3:                  -0.375,  0.25             +0.625
inline const std::vector<float> SMALL = {0.25f, 0.25f, 1.0f, 0.75f,   //
                                         1.0f, 1.0f, 0.5f, 0.25f,     //
                                         0.5f, 0.75f, 0.75f, 0.5f};
inline const char *const SMALL_TEXT = "0.25 0.25 1 0.75\n1 1 0.5 0.25\n0.5 0.75 0.75 0.5\n";
inline const char *const SMALL_RANKS = "1 1 3 3\n3 3 1 1\n2 2 2 2\n";   // same orders, scaled by 1/3
inline const std::vector<File> small = {{"g.txt", "2 2\n"}, {"m.tab", SMALL_TEXT}};

inline const char *const SMALL_DD = "1\t2\t1\n1\t3\t0\n2\t3\t0\n>\t>\t1\n";
inline const char *const SMALL_DD_X = "1\t2\t-1.250e+00\t1\n1\t3\t0\t0\n2\t3\t0\t0\n>\t>\t1\n";
inline const char *const SMALL_DD0 = "1\t2\t1\n1\t3\t1\n2\t3\t1\n>\t>\t3\n";
inline const char *const SMALL_DD0_X = "1\t2\t-1.250e+00\t1\n1\t3\t-6.250e-01\t1\n2\t3\t+6.250e-01\t1\n>\t>\t3\n";
inline const char *const SMALL_MDD = "CO\t1\nVA\t+1.250\nID\t2\n"
                                     "CO\t1\nVA\t-1.250\nID\t1\n"
                                     "CO\t0\nVA\t+0.000\nID\t0\n";
// With every reversal counted; row 3's two reversals are equally strong,
// so the lower partner stays.
inline const char *const SMALL_MDD0 = "CO\t2\nVA\t+1.250\nID\t2\n"
                                      "CO\t2\nVA\t-1.250\nID\t1\n"
                                      "CO\t2\nVA\t-0.625\nID\t1\n";
inline const char *const SMALL_FP = "3\t3\n";
inline const char *const SMALL_MD = "1\t440\t1\t0\t0\t0\t2\n2\t004\t2\t0\t0\t0\t1\n#\t111\n";

// ---------------------------------------------------------------------------
// Messages.

// The run header.
inline std::string header(int rows, long long cols, int groups, const std::string &analysis, int verbosity,
                          const char *fxn = "weak", const char *dd = "1.000000", const char *rd = "0.000000")
{
    return "# Input is " + std::to_string(rows) + "(row) x " + std::to_string(cols) + "(col) matrix with " +
           std::to_string(groups) + " column groups.\n" +
           "#             analysis  = " + analysis + "\n" +
           "#   rank diff threshold = " + rd + "\n" +
           "# delta-delta threshold = " + dd + "\n" +
           "#    d.d. threshold fxn = " + fxn + "\n" +
           "#             verbosity = " + std::to_string(verbosity) + "\n";
}

inline const char *const SECONDS = "# {#} seconds\n";
// getopt's own diagnostic: one line in the platform's words.
inline const char *const GETOPT_SAYS = "{*}\n";

inline std::string missing(const std::string &name)
{
    return "'" + name + "' was non-existent, empty, or unreadable. You decide.\n";
}

inline std::string too_long(const std::string &name)
{
    return "The filename '" + name + "' is too long (>4096)...or too short.\n";
}

inline std::string is_directory(const std::string &name)
{
    return "error: cannot read '" + name + "': Is a directory\n";
}

// The fatal report of the driver; its line number is the call site's.
inline std::string fatal(const std::string &msg)
{
    return "non-recoverable error at inputs.cpp:{#}\n\t..." + msg + "\n\tGame over, man! Game over!\n";
}

inline std::string unknown(const std::string &analysis) { return "\"" + analysis + "\" analysis is unknown\n"; }

inline std::string normalized(const std::string &value, long long offset)
{
    return "bad input: " + value + " @ offset " + std::to_string(offset) +
           " in normalized rank data. Are these really normalized ranks?!\n";
}

inline std::string bad_rank(long long rank, int rows)
{
    return "bad input: " + std::to_string(rank) + " in rank data. Required: 1 <= rank <= |rows| (" +
           std::to_string(rows) + ")\n";
}

inline std::string too_many_columns(const std::string &n)
{
    return "bad input: the column group sizes add up to " + n + " columns; at most 4294967295 are supported\n";
}

inline std::string row_range(const std::string &analysis, int rows)
{
    return "Row numbers in \"" + analysis + "\" must lie between 1 and " + std::to_string(rows) +
           ", the number of rows.\n";
}

inline const char *const WRITE_ERROR = "error writing standard output: {*}\n";

// A golden file of tests/golden/expected as an expected text: the program
// name it shows becomes `argv0`, its normalised build stamp a wildcard.
inline std::string golden(const std::string &file, const std::string &argv0 = "")
{
    const std::string path = std::string(RANKPAIR_GOLDEN) + "/" + file;
    if (!std::filesystem::exists(path))   // fails the case, not the start of the test program
        return "<missing golden file " + path + ">";
    std::string s = runner::slurp_file(path);
    const size_t name_end = s.find(' ');
    if (!argv0.empty() && name_end != std::string::npos)
        s = argv0 + s.substr(name_end);
    const std::string stamp = "(Compiled on DATE TIME) ";
    const size_t at = s.rfind(stamp);
    if (at != std::string::npos)
        s.replace(at, stamp.size(), "(Compiled on {*}) ");
    return s;
}

} // namespace clitest
