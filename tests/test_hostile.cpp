// Hostile command lines and inputs for the built programs: odd files, names
// at their length limits, bytes the lexers must take as separators, values
// that are not ranks, group sizes past the 32-bit range, row numbers out of
// range, an output that cannot be written, and every analysis on the
// smallest shapes.  Each case runs a program in a scratch directory and
// compares standard output, standard error and the exit status.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "cli_run.h"

#ifndef RANKPAIR_BIN
#error "RANKPAIR_BIN must name the directory of the built programs"
#endif

namespace {

using runner::raw;

struct File {
    std::string name;
    std::string bytes;
};

// Expected stream contents are exact bytes, except that ANY stands for a
// run of one or more characters other than a newline (a size, a line
// number, a system's error text).
const char ANY = '\x01';
const std::string ANY_TEXT(1, ANY);

bool matches(const char *got, const char *want)
{
    if (*want == '\0')
        return *got == '\0';
    if (*want != ANY)
        return *got == *want && matches(got + 1, want + 1);
    for (const char *p = got; *p != '\0' && *p != '\n'; p++)
        if (matches(p + 1, want + 1))
            return true;
    return false;
}

struct Case {
    std::string name;
    std::vector<std::string> args;
    std::vector<File> files = {};
    std::string out = "";
    std::string err = "";
    int status = 0;
    std::string prog = "rankpair";
    // Extra preparation of the scratch directory (directories, FIFOs, links).
    std::function<void(const runner::Scratch &)> prepare = nullptr;
    const char *stdout_path = nullptr;   // instead of capturing standard output
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

void expect_text(const char *stream, const std::string &got, const std::string &want)
{
    if (want.find(ANY) == std::string::npos)
        EXPECT_EQ(got, want) << "on " << stream;
    else
        EXPECT_TRUE(got.find('\0') == std::string::npos && matches(got.c_str(), want.c_str()))
            << stream << " was:\n" << got;
}

class Hostile : public testing::TestWithParam<Case> {};

TEST_P(Hostile, Run)
{
    const Case &c = GetParam();
    runner::Scratch dir;
    for (const File &f : c.files)
        dir.write(f.name, f.bytes);
    if (c.prepare)
        c.prepare(dir);
    const runner::Result r = dir.run(std::string(RANKPAIR_BIN) + "/" + c.prog, c.prog, c.args, c.stdout_path);
    EXPECT_EQ(r.status, c.status);
    if (!c.stdout_path)
        expect_text("standard output", r.out, c.out);
    expect_text("standard error", r.err, c.err);
}

std::string case_name(const testing::TestParamInfo<Case> &info) { return info.param.name; }

// ---------------------------------------------------------------------------
// Inputs and the texts they give.

// Three rows, two groups of two columns; every pair of rows reverses
// between the groups, rows 1 and 2 by more than 1.0:
//   pair 1-2: mean differences  0.75, -0.5   delta-delta -1.25
//   pair 1-3:                   0.375, -0.25             -0.625
//   pair 2-3:                  -0.375,  0.25             +0.625
const std::vector<float> SMALL = {0.25f, 0.25f, 1.0f, 0.75f,   //
                                  1.0f, 1.0f, 0.5f, 0.25f,     //
                                  0.5f, 0.75f, 0.75f, 0.5f};
const char *const SMALL_TEXT = "0.25 0.25 1 0.75\n1 1 0.5 0.25\n0.5 0.75 0.75 0.5\n";
const char *const SMALL_RANKS = "1 1 3 3\n3 3 1 1\n2 2 2 2\n";   // same orders, scaled by 1/3

const char *const DD = "1\t2\t1\n1\t3\t0\n2\t3\t0\n>\t>\t1\n";
const char *const DD_X = "1\t2\t-1.250e+00\t1\n1\t3\t0\t0\n2\t3\t0\t0\n>\t>\t1\n";
const char *const DD0 = "1\t2\t1\n1\t3\t1\n2\t3\t1\n>\t>\t3\n";
const char *const DD0_X = "1\t2\t-1.250e+00\t1\n1\t3\t-6.250e-01\t1\n2\t3\t+6.250e-01\t1\n>\t>\t3\n";
const char *const MDD = "CO\t1\nVA\t+1.250\nID\t2\n"
                        "CO\t1\nVA\t-1.250\nID\t1\n"
                        "CO\t0\nVA\t+0.000\nID\t0\n";
// With every reversal counted; row 3's two reversals are equally strong,
// so the lower partner stays.
const char *const MDD0 = "CO\t2\nVA\t+1.250\nID\t2\n"
                         "CO\t2\nVA\t-1.250\nID\t1\n"
                         "CO\t2\nVA\t-0.625\nID\t1\n";
const char *const PORTRAIT12 = "0.000\t-1.250\n0.000\t0.000\n";
const char *const PORTRAIT21 = "0.000\t1.250\n0.000\t0.000\n";
const char *const PORTRAIT13 = "0.000\t0.000\n0.000\t0.000\n";
const char *const PORTRAIT13_DD0 = "0.000\t-0.625\n0.000\t0.000\n";
const char *const FP = "3\t3\n";
const char *const MD = "1\t440\t1\t0\t0\t0\t2\n2\t004\t2\t0\t0\t0\t1\n#\t111\n";

// One row, two groups of two columns.
const char *const ONE_ROW = "0.25 0.5 0.75 1\n";
// Three rows, one group of three columns: only rows 1 and 2 are in
// consistent order (row 2 above row 1 by 0.25 everywhere).
const char *const ONE_GROUP = "0.25 0.5 0.75\n0.5 0.75 1\n1 0.25 0.5\n";

const std::vector<File> small = {{"g.txt", "2 2\n"}, {"m.tab", SMALL_TEXT}};

std::vector<std::string> gm(std::vector<std::string> rest)
{
    std::vector<std::string> a = {"-g", "g.txt", "-m", "m.tab"};
    a.insert(a.end(), rest.begin(), rest.end());
    return a;
}

std::string missing(const std::string &name)
{
    return "'" + name + "' was non-existent, empty, or unreadable. You decide.\n";
}

std::string too_long(const std::string &name)
{
    return "The filename '" + name + "' is too long (>4096)...or too short.\n";
}

std::string is_directory(const std::string &name) { return "error: cannot read '" + name + "': Is a directory\n"; }

std::string fatal(const std::string &msg)
{
    return "non-recoverable error at " + ANY_TEXT + "\n\t..." + msg + "\n\tGame over, man! Game over!\n";
}

std::string normalized(const std::string &value, int offset)
{
    return "bad input: " + value + " @ offset " + std::to_string(offset) +
           " in normalized rank data. Are these really normalized ranks?!\n";
}

std::string bad_rank(long long rank, int rows)
{
    return "bad input: " + std::to_string(rank) + " in rank data. Required: 1 <= rank <= |rows| (" +
           std::to_string(rows) + ")\n";
}

std::string too_many_columns(const std::string &n)
{
    return "bad input: the column group sizes add up to " + n + " columns; at most 4294967295 are supported\n";
}

std::string row_range(const std::string &analysis, int rows)
{
    return "Row numbers in \"" + analysis + "\" must lie between 1 and " + std::to_string(rows) +
           ", the number of rows.\n";
}

// A name of exactly `length` characters for the file `file` in the working
// directory: "." and a run of slashes before it.
std::string long_name(size_t length, const std::string &file)
{
    return "." + std::string(length - 1 - file.size(), '/') + file;
}

auto make_dir(const std::string &name)
{
    return [name](const runner::Scratch &d) { d.mkdir(name); };
}

auto make_fifo(const std::string &name)
{
    return [name](const runner::Scratch &d) { ASSERT_EQ(mkfifo((d.work() / name).c_str(), 0644), 0); };
}

auto make_dangling_link(const std::string &name)
{
    return [name](const runner::Scratch &d) { ASSERT_EQ(symlink("nowhere", (d.work() / name).c_str()), 0); };
}

// The small matrix with the value at `index` replaced, as binary floats.
std::string small_with(size_t index, float v)
{
    std::vector<float> x = SMALL;
    x[index] = v;
    std::string s(x.size() * 4, '\0');
    memcpy(s.data(), x.data(), s.size());
    return s;
}

const std::string SMALL_BIN = small_with(0, SMALL[0]);
const float NaN = std::numeric_limits<float>::quiet_NaN();
const float INF = std::numeric_limits<float>::infinity();
const float TINY = std::numeric_limits<float>::denorm_min();

// ---------------------------------------------------------------------------
// Files that are not plain readable files, and names at their limits.

INSTANTIATE_TEST_SUITE_P(Files, Hostile, testing::Values(
    Case{"GroupsDirectory", {"-g", "d", "-m", "m.tab", "-a", "fp"}, small, "", is_directory("d"), 255,
         "rankpair", make_dir("d")},
    Case{"MatrixDirectory", {"-g", "g.txt", "-m", "d", "-a", "fp"}, small, "", is_directory("d"), 255,
         "rankpair", make_dir("d")},
    // By its name a binary file: read whole, which comes up short.
    Case{"GroupsDirectoryBinary", {"-g", "dbin", "-m", "m.tab", "-a", "fp"}, small, "",
         is_directory("dbin") + "fload_blob => " + ANY_TEXT + "\n" + fatal("reading column groups"), 255,
         "rankpair", make_dir("dbin")},
    Case{"MatrixDirectoryBinary", {"-g", "g.txt", "-m", "dbin", "-a", "fp"}, small, "",
         is_directory("dbin") + fatal("reading matrix"), 255, "rankpair", make_dir("dbin")},
    // A FIFO has size 0: refused before anything opens it.
    Case{"GroupsFifo", {"-g", "fifo", "-m", "m.tab", "-a", "fp"}, small, "", missing("fifo"), 255, "rankpair",
         make_fifo("fifo")},
    Case{"MatrixFifo", {"-g", "g.txt", "-m", "fifo", "-a", "fp"}, small, "", missing("fifo"), 255, "rankpair",
         make_fifo("fifo")},
    Case{"MatrixEmpty", {"-g", "g.txt", "-m", "empty", "-a", "fp"}, {small[0], {"empty", ""}}, "",
         missing("empty"), 255},
    Case{"GroupsDanglingLink", {"-g", "link", "-m", "m.tab", "-a", "fp"}, small, "", missing("link"), 255,
         "rankpair", make_dangling_link("link")},
    Case{"MatrixDanglingLink", {"-g", "g.txt", "-m", "link", "-a", "fp"}, small, "", missing("link"), 255,
         "rankpair", make_dangling_link("link")},
    // 4095 characters is the longest name the system resolves; 4096 passes
    // the length test and then does not resolve; 4097 is too long.
    Case{"Name4095", {"-g", long_name(4095, "g.txt"), "-m", long_name(4095, "m.tab"), "-a", "fp"}, small, FP},
    Case{"GroupsName4096", {"-g", long_name(4096, "g.txt"), "-m", "m.tab", "-a", "fp"}, small, "",
         missing(long_name(4096, "g.txt")), 255},
    Case{"GroupsName4097", {"-g", long_name(4097, "g.txt"), "-m", "m.tab", "-a", "fp"}, small, "",
         too_long(long_name(4097, "g.txt")), 255},
    Case{"MatrixName4097", {"-g", "g.txt", "-m", long_name(4097, "m.tab"), "-a", "fp"}, small, "",
         too_long(long_name(4097, "m.tab")), 255}
), case_name);

// Without read permission the name check refuses the file.  Root reads it
// anyway, so there is nothing to test then.
TEST(HostileFiles, NoReadPermission)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root can read a file without read permission";
    for (const char *name : {"g.txt", "m.tab"}) {
        SCOPED_TRACE(name);
        runner::Scratch d;
        for (const File &f : small)
            d.write(f.name, f.bytes);
        ASSERT_EQ(chmod((d.work() / name).c_str(), 0), 0);
        const runner::Result r = d.run(std::string(RANKPAIR_BIN) + "/rankpair", "rankpair", gm({"-a", "fp"}));
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, missing(name));
    }
}

// ---------------------------------------------------------------------------
// The analysis string at its length limit.

INSTANTIATE_TEST_SUITE_P(Analysis, Hostile, testing::Values(
    Case{"Length256Participation", gm({"-a", "mdd" + std::string(253, 'x')}), small, MDD},
    Case{"Length256Portrait", gm({"-a", "dd(1,2)" + std::string(249, ')')}), small, PORTRAIT12},
    Case{"Length257", gm({"-a", "mdd" + std::string(254, 'x')}), small, "",
         "Analysis specification 'mdd" + std::string(254, 'x') + "' unexpectedly long.\n", 255}
), case_name);

// ---------------------------------------------------------------------------
// Text input: any byte but a token character separates, integer tokens wrap,
// float tokens have at most 63 characters.

const std::string NUL(1, '\0');
const std::string TOKEN63 = "0.5" + std::string(60, '0');
const std::string TOKEN64 = "0.5" + std::string(61, '0');

INSTANTIATE_TEST_SUITE_P(Text, Hostile, testing::Values(
    Case{"NulAndFFSeparate", gm({"-a", "dd", "-x"}),
         {{"g.txt", "2" + NUL + "\xff" + "2"},
          {"m.tab", "0.25" + NUL + "0.25\xff" "1" + NUL + NUL + "0.75\xff\xff" "1\x80" "1\xfe" "0.5" + NUL +
                        "0.25" + NUL + "0.5\xff" "0.75" + NUL + "0.75\xff" "0.5" + NUL}},
         DD0_X, "", 0, "rankpair0"},
    Case{"NulAndFFSeparateRanks", gm({"-r", "-a", "fp"}),
         {{"g.txt", "2 2"}, {"m.tab", "1" + NUL + "1\xff" "3" + NUL + "3\xff" "3\xff" "3" + NUL + "1\xc3\xa9" "1 2 2 2 2"}},
         FP},
    // 2^32 + 2 and 2^33 + 3 wrap to 2 and 3; leading zeros do not count.
    Case{"IntegersWrap", gm({"-r", "-a", "md"}),
         {{"g.txt", "4294967298 000000000000000000002"},
          {"m.tab", "4294967297 4294967297 8589934595 3\n3 3 1 1\n2 2 2 4294967298\n"}},
         MD},
    Case{"RankWrapsNegative", gm({"-r", "-a", "fp"}), {{"g.txt", "2 2"}, {"m.tab", "1 1 3 3\n3 3 1 4294967295\n2 2 2 2\n"}},
         "", bad_rank(-1, 3), 255},
    Case{"FloatToken63", gm({"-a", "fp"}), {{"g.txt", "2 2"}, {"m.tab", "0.25 0.25 1 0.75\n1 1 " + TOKEN63 + " 0.25\n0.5 0.75 0.75 0.5\n"}},
         FP},
    Case{"FloatToken64", gm({"-a", "fp"}), {{"g.txt", "2 2"}, {"m.tab", "0.25 0.25 1 0.75\n1 1 " + TOKEN64 + " 0.25\n"}},
         "", "input '" + TOKEN64.substr(0, 63) + "' exceeded the max char count (63) for a float\n", 255},
    // Values past the last whole row are never looked at, not even checked.
    Case{"IncompleteLastRow", gm({"-a", "fp"}), {{"g.txt", "2 2"}, {"m.tab", std::string(SMALL_TEXT) + "7 -1 0"}},
         FP}
), case_name);

// ---------------------------------------------------------------------------
// Binary input: native 4-byte values; 1 to 3 trailing bytes are ignored.

INSTANTIATE_TEST_SUITE_P(Binary, Hostile, testing::Values(
    Case{"MatrixTrailingBytes", {"-g", "g.txt", "-m", "m.bin", "-a", "dd", "-x"},
         {{"g.txt", "2 2"}, {"m.bin", SMALL_BIN + "\x01\x02\x03"}}, DD0_X, "", 0, "rankpair0"},
    Case{"GroupsTrailingBytes", {"-g", "g.bin", "-m", "m.tab", "-a", "md"},
         {{"g.bin", raw<uint32_t>({2, 2}) + "\xff\xff"}, {"m.tab", SMALL_TEXT}}, MD},
    Case{"RanksTrailingByte", {"-g", "g.txt", "-m", "mbin", "-r", "-a", "fp"},
         {{"g.txt", "2 2"}, {"mbin", raw<uint32_t>({1, 1, 3, 3, 3, 3, 1, 1, 2, 2, 2, 2}) + "\x07"}}, FP},
    Case{"GroupsTooShort", {"-g", "g.bin", "-m", "m.tab", "-a", "fp"}, {{"g.bin", std::string("\x02\x00\x00", 3)}, {"m.tab", SMALL_TEXT}},
         "", "bad input: |groups|=0\n", 255}
), case_name);

// ---------------------------------------------------------------------------
// Values that are not scaled ranks (binary floats, without -r), and raw
// ranks outside 1 .. rows (with -r).

Case values_case(const std::string &name, size_t index, float v, const std::string &shown)
{
    return Case{name, {"-g", "g.txt", "-m", "m.bin", "-a", "fp"}, {{"g.txt", "2 2"}, {"m.bin", small_with(index, v)}},
                "", normalized(shown, (int)index), 255};
}

INSTANTIATE_TEST_SUITE_P(Values, Hostile, testing::Values(
    values_case("NaN", 2, NaN, "nan"),
    values_case("NegativeNaN", 2, -NaN, "-nan"),
    values_case("Infinity", 5, INF, "inf"),
    values_case("NegativeInfinity", 11, -INF, "-inf"),
    values_case("Zero", 4, 0.0f, "0.000000"),
    values_case("NegativeZero", 4, -0.0f, "-0.000000"),
    values_case("NegativeSubnormal", 7, -TINY, "-0.000000"),
    values_case("AboveOne", 3, std::nextafter(1.0f, 2.0f), "1.000000"),
    // Subnormals are positive, so they are ranks: row 2 lies above row 1 by
    // next to nothing in group 1, and below it by 0.5 in group 2.
    Case{"Subnormals", {"-g", "g.txt", "-m", "m.bin", "-a", "dd", "-x"},
         {{"g.txt", "2 2"}, {"m.bin", raw<float>({TINY, TINY, 1.0f, 1.0f, 2 * TINY, 3 * TINY, 0.5f, 0.5f})}},
         "1\t2\t-5.000e-01\t1\n>\t>\t1\n", "", 0, "rankpair0"},
    Case{"SubnormalsMarginal", {"-g", "g.txt", "-m", "m.bin", "-a", "md"},
         {{"g.txt", "2 2"}, {"m.bin", raw<float>({TINY, TINY, 1.0f, 1.0f, 2 * TINY, 3 * TINY, 0.5f, 0.5f})}},
         "1\t4\t0\t0\t0\t0\t1\n2\t0\t1\t0\t0\t0\t0\n#\t1\n"},
    Case{"RankZero", gm({"-r", "-a", "fp"}), {{"g.txt", "2 2"}, {"m.tab", "1 1 3 3\n3 0 1 1\n2 2 2 2\n"}},
         "", bad_rank(0, 3), 255},
    Case{"RankAboveRows", gm({"-r", "-a", "fp"}), {{"g.txt", "2 2"}, {"m.tab", "1 1 3 3\n3 3 1 1\n2 4 2 2\n"}},
         "", bad_rank(4, 3), 255},
    Case{"RankAboveRowsBinary", {"-g", "g.txt", "-m", "m.bin", "-r", "-a", "fp"},
         {{"g.txt", "2 2"}, {"m.bin", raw<uint32_t>({1, 1, 3, 3, 3, 3, 1, 1, 2, 2, 2, 0x80000000u})}}, "",
         bad_rank(INT32_MIN, 3), 255}
), case_name);

// ---------------------------------------------------------------------------
// Group sizes whose sum does not fit in 32 bits, and sums just inside.

INSTANTIATE_TEST_SUITE_P(GroupSizes, Hostile, testing::Values(
    Case{"SumPast32Bits", gm({"-a", "fp"}), {{"g.txt", "4294967295 1"}, {"m.tab", "0.5"}}, "",
         too_many_columns("4294967296"), 255},
    Case{"SumFarPast32Bits", gm({"-a", "fp"}), {{"g.txt", "4294967295 4294967295 4294967295"}, {"m.tab", "0.5"}}, "",
         too_many_columns("12884901885"), 255},
    Case{"SumPast32BitsBinary", {"-g", "g.bin", "-m", "m.tab", "-a", "fp"},
         {{"g.bin", raw<uint32_t>({2, 0xffffffffu})}, {"m.tab", "0.5"}}, "", too_many_columns("4294967297"), 255},
    // Inside the range the matrix has no whole row.
    Case{"SumAtLimit", gm({"-a", "fp"}), {{"g.txt", "4294967293 2"}, {"m.tab", "0.5 0.5"}}, "0\t0\n"},
    // The running column offset passes 2^31 - 1.
    Case{"ColumnsPastInt", gm({"-a", "md"}), {{"g.txt", "2147483647 2147483647 1"}, {"m.tab", "0.5 0.5"}},
         "1\t\t0\t0\t0\t0\t0\n2\t\t0\t0\t0\t0\t0\n3\t\t0\t0\t0\t0\t0\n#\t\n"},
    Case{"ColumnsPastIntDeltaDelta", gm({"-a", "dd", "-x"}), {{"g.txt", "2147483647 2147483647 1"}, {"m.tab", "0.5"}},
         ">\t>\t0\t0\t0\n"},
    // A group of 2^27 columns: 64 bytes per column of it no longer fit in
    // 32 bits.
    Case{"HugeGroupMarginal", gm({"-a", "md"}), {{"g.txt", "134217728 2"}, {"m.tab", "0.5"}},
         "1\t\t0\t0\t0\t0\t0\n2\t\t0\t0\t0\t0\t0\n#\t\n"}
), case_name);

// ---------------------------------------------------------------------------
// An output that cannot be written.

Case full(const std::string &name, std::vector<std::string> args)
{
    Case c{name, gm(std::move(args)), small, "", "error writing standard output: " + ANY_TEXT + "\n", 255};
    c.stdout_path = "/dev/full";
    return c;
}

// Enough rows that "dd -x" fills the output buffers long before the end.
std::string many_rows()
{
    std::string s;
    for (int r = 0; r < 300; r++)
        s += std::to_string((r * 37 % 300 + 1) / 300.0) + " " + std::to_string((r * 91 % 300 + 1) / 300.0) + " " +
             std::to_string((r * 53 % 300 + 1) / 300.0) + " " + std::to_string((r * 11 % 300 + 1) / 300.0) + "\n";
    return s;
}

INSTANTIATE_TEST_SUITE_P(Output, Hostile, testing::Values(
    full("FixedPairs", {"-a", "fp"}),
    full("Participation", {"-a", "mdd"}),
    full("Portrait", {"-a", "dd(1,2)"}),
    full("HeaderOnly", {"-D"}),
    full("HeaderAndDump", {"-a", "md", "-v", "4"}),
    [] {
        Case c = full("LargeDeltaDelta", {"-a", "dd", "-x"});
        c.files = {{"g.txt", "2 2"}, {"m.tab", many_rows()}};
        c.prog = "rankpair0";
        return c;
    }()
), case_name);

// ---------------------------------------------------------------------------
// Row numbers of the portrait outside 1 .. rows: refused with nothing on
// standard output.  Equal numbers are answered before the range is looked at.

Case rows_case(const std::string &name, const std::string &analysis)
{
    return Case{name, gm({"-a", analysis}), small, "", row_range(analysis, 3), 255};
}

INSTANTIATE_TEST_SUITE_P(RowNumbers, Hostile, testing::Values(
    rows_case("FirstZero", "dd(0,1)"),
    rows_case("SecondZero", "dd(1,0)"),
    rows_case("FirstNegative", "dd(-1,2)"),
    rows_case("SecondNegative", "dd(2,-3)"),
    rows_case("FirstTooLarge", "dd(4,1)"),
    rows_case("SecondTooLarge", "dd(1,4)"),
    rows_case("BeyondInt", "dd(1,2147483648)"),
    rows_case("BelowInt", "dd(-2147483649,1)"),
    rows_case("WrapsToValidRow", "dd(4294967297,2)"),
    rows_case("HugeBoth", "dd(99999999999999999999,99999999999999999999)"),
    Case{"EqualZero", gm({"-a", "dd(0,0)"}), small, "", "Specify DIFFERENT rows!\n", 0},
    Case{"EqualTooLarge", gm({"-a", "dd(7,7)"}), small, "", "Specify DIFFERENT rows!\n", 0}
), case_name);

// ---------------------------------------------------------------------------
// Every analysis on the smallest shapes, outputs derived by hand.

const std::vector<File> one_row = {{"g.txt", "2 2"}, {"m.tab", ONE_ROW}};
const std::vector<File> one_group = {{"g.txt", "3"}, {"m.tab", ONE_GROUP}};

INSTANTIATE_TEST_SUITE_P(Shapes, Hostile, testing::Values(
    // One row: no row pairs.
    Case{"OneRowDeltaDelta", gm({"-a", "dd"}), one_row, ">\t>\t0\n"},
    Case{"OneRowDeltaDeltaAll", gm({"-a", "dd", "-x"}), one_row, ">\t>\t0\n"},
    Case{"OneRowParticipation", gm({"-a", "mdd"}), one_row, "CO\t0\nVA\t+0.000\nID\t0\n"},
    Case{"OneRowPortrait", gm({"-a", "dd(1,2)"}), one_row, "", row_range("dd(1,2)", 1), 255},
    Case{"OneRowFixedPairs", gm({"-a", "fp"}), one_row, "0\t0\n"},
    Case{"OneRowMarginal", gm({"-a", "md"}), one_row, "1\t\t0\t0\t0\t0\t0\n2\t\t0\t0\t0\t0\t0\n#\t\n"},
    // One group: no group pairs.
    Case{"OneGroupDeltaDelta", gm({"-a", "dd"}), one_group, "1\t2\t0\n1\t3\t0\n2\t3\t0\n>\t>\n"},
    Case{"OneGroupDeltaDeltaAll", gm({"-a", "dd", "-x"}), one_group, "1\t2\t0\n1\t3\t0\n2\t3\t0\n>\t>\n", "", 0,
         "rankpair0"},
    Case{"OneGroupParticipation", gm({"-a", "mdd"}), one_group, "CO\nVA\nID\nCO\nVA\nID\nCO\nVA\nID\n"},
    Case{"OneGroupPortrait", gm({"-a", "dd(1,2)"}), one_group, "0.000\n"},
    Case{"OneGroupFixedPairs", gm({"-a", "fp"}), one_group, "1\n"},
    Case{"OneGroupMarginal", gm({"-a", "md"}), one_group, "1\t422\t0\t0\t2\t0\t1\n#\t100\n"},
    // Two columns per group.
    Case{"TwoColumnsDeltaDelta", gm({"-a", "dd"}), small, DD},
    Case{"TwoColumnsDeltaDeltaAll", gm({"-a", "dd", "-x"}), small, DD_X},
    Case{"TwoColumnsDeltaDeltaStrong", gm({"-a", "dd", "-x", "-s"}), small, DD_X},
    Case{"TwoColumnsDeltaDelta0", gm({"-a", "dd"}), small, DD0, "", 0, "rankpair0"},
    Case{"TwoColumnsDeltaDeltaAll0", gm({"-a", "dd", "-x"}), small, DD0_X, "", 0, "rankpair0"},
    Case{"TwoColumnsParticipation", gm({"-a", "mdd"}), small, MDD},
    Case{"TwoColumnsParticipation0", gm({"-a", "mdd", "-s"}), small, MDD0, "", 0, "rankpair0"},
    Case{"TwoColumnsPortrait12", gm({"-a", "dd(1,2)"}), small, PORTRAIT12},
    Case{"TwoColumnsPortrait21", gm({"-a", "dd(2,1)"}), small, PORTRAIT21, "", 0, "rankpair0"},
    Case{"TwoColumnsPortrait13", gm({"-a", "dd(1,3)"}), small, PORTRAIT13},
    Case{"TwoColumnsPortrait13_0", gm({"-a", "dd(1,3)"}), small, PORTRAIT13_DD0, "", 0, "rankpair0"},
    Case{"TwoColumnsFixedPairs", gm({"-a", "fp"}), small, FP},
    Case{"TwoColumnsMarginal", gm({"-a", "md"}), small, MD},
    Case{"TwoColumnsRanks", gm({"-r", "-a", "md"}), {{"g.txt", "2 2"}, {"m.tab", SMALL_RANKS}}, MD}
), case_name);

} // namespace
