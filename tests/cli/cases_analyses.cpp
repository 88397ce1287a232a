// Command-line cases of the analysis selection and the tables of the
// selected analyses: the two small examples, the row numbers of the portrait,
// the smallest shapes, the run-time threshold build and the demonstration
// program.
#include <cctype>
#include <regex>
#include <sstream>

#include "cli.h"

namespace clitest {
namespace {

// Builds a portrait case that must be refused because of a row number. The analysis text goes into
// both the argument list and row_range, so the expected message repeats the numbers exactly as
// typed. For example, "dd(4294967297,2)" must be refused with that long number in the message,
// although 4294967297 is 2^32 + 1 and would become the valid row 1 if it were cut to 32 bits.
Case rows_case(const std::string &name, const std::string &analysis)
{
    // The 4 is the row count of ex4 and has to change with that example. Designated initializers
    // must follow the order in which Case declares its members, here and in the other cases.
    return Case{.name = name, .args = gm({"-a", analysis}), .files = ex4, .err = row_range(analysis, 4), .status = 255};
}

// One row, two groups of two columns.
const std::vector<File> one_row = {{"g.txt", "2 2"}, {"m.tab", "0.25 0.5 0.75 1\n"}};
// Three rows, one group of three columns: only rows 1 and 2 are in
// consistent order (row 2 above row 1 by 0.25 everywhere).
const std::vector<File> one_group = {{"g.txt", "3"}, {"m.tab", "0.25 0.5 0.75\n0.5 0.75 1\n1 0.25 0.5\n"}};
// A matrix file without a number: no rows, no data.
const std::vector<File> no_rows = {{"g.txt", "2 2\n"}, {"m.tab", "xyz\n"}};

} // namespace

// The capital-letter cases show that a plain name is matched in any case, while "DD(1,2)" is not
// taken as a portrait: unlike "dd(1,2)" it expects no table. A closing bracket may be missing and
// text may follow it, but a blank before the comma spoils the numbers. An extra letter is refused
// after md and fp, yet "mddx" still gives the mdd table. Several cases share one expected table on
// purpose, which pins that -x changes nothing for mdd, md, fp or a portrait. gtest needs the names
// from case_name to be unique within a suite.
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

    Case{.name = "no_rows_fp", .args = gm({"-a", "fp"}), .files = no_rows, .out = "0\t0\n"},
    Case{.name = "no_rows_dd", .args = gm({"-a", "dd", "-x"}), .files = no_rows, .out = ">\t>\t0\n"},
    Case{.name = "no_rows_md", .args = gm({"-a", "md"}), .files = no_rows,
         .out = "1\t\t0\t0\t0\t0\t0\n2\t\t0\t0\t0\t0\t0\n#\t\n"},
    Case{.name = "no_rows_mdd", .args = gm({"-a", "mdd"}), .files = no_rows}
), case_name);

// Row numbers of the portrait: equal numbers are answered first, then
// numbers outside 1 .. rows are refused with nothing on standard output.
INSTANTIATE_TEST_SUITE_P(RowNumbers, cli, testing::Values(
    Case{.name = "last_row", .args = gm({"-a", "dd(1,4)"}), .files = ex4,
         .out = "0.000\t-0.625\t0.000\n0.000\t0.000\t0.750\n0.000\t0.000\t0.000\n", .prog = "rankpair0"},
    Case{.name = "equal", .args = gm({"-a", "dd(3,3)"}), .files = ex4, .err = "Specify DIFFERENT rows!\n"},
    Case{.name = "equal_zero", .args = gm({"-a", "dd(0,0)"}), .files = ex4, .err = "Specify DIFFERENT rows!\n"},
    Case{.name = "equal_beyond_rows", .args = gm({"-a", "dd(9,9)"}), .files = ex4, .err = "Specify DIFFERENT rows!\n"},
    rows_case("first_zero", "dd(0,2)"),
    rows_case("second_zero", "dd(2,0)"),
    rows_case("first_negative", "dd(-1,2)"),
    rows_case("second_negative", "dd(2,-3)"),
    rows_case("first_beyond_rows", "dd(5,1)"),
    rows_case("second_beyond_rows", "dd(1,5)"),
    rows_case("second_beyond_int", "dd(1,2147483648)"),
    rows_case("first_below_int", "dd(-2147483649,1)"),
    rows_case("second_below_int", "dd(1,-2147483649)"),
    rows_case("wraps_to_valid_row", "dd(4294967297,2)"),
    rows_case("far_beyond_int", "dd(99999999999999999999,1)"),
    rows_case("far_beyond_int_both", "dd(99999999999999999999,99999999999999999999)"),
    Case{.name = "no_rows", .args = gm({"-a", "dd(1,2)"}), .files = no_rows, .err = row_range("dd(1,2)", 0),
         .status = 255}
), case_name);

// Every analysis on the smallest shapes, outputs derived by hand.
INSTANTIATE_TEST_SUITE_P(SmallestShapes, cli, testing::Values(
    // One row: no row pairs.
    Case{.name = "one_row_dd", .args = gm({"-a", "dd"}), .files = one_row, .out = ">\t>\t0\n"},
    Case{.name = "one_row_dd_x", .args = gm({"-a", "dd", "-x"}), .files = one_row, .out = ">\t>\t0\n"},
    Case{.name = "one_row_mdd", .args = gm({"-a", "mdd"}), .files = one_row, .out = "CO\t0\nVA\t+0.000\nID\t0\n"},
    Case{.name = "one_row_portrait", .args = gm({"-a", "dd(1,2)"}), .files = one_row, .err = row_range("dd(1,2)", 1),
         .status = 255},
    Case{.name = "one_row_fp", .args = gm({"-a", "fp"}), .files = one_row, .out = "0\t0\n"},
    Case{.name = "one_row_md", .args = gm({"-a", "md"}), .files = one_row,
         .out = "1\t\t0\t0\t0\t0\t0\n2\t\t0\t0\t0\t0\t0\n#\t\n"},
    // One group: no group pairs.
    Case{.name = "one_group_dd", .args = gm({"-a", "dd"}), .files = one_group, .out = "1\t2\t0\n1\t3\t0\n2\t3\t0\n>\t>\n"},
    Case{.name = "one_group_dd_x", .args = gm({"-a", "dd", "-x"}), .files = one_group,
         .out = "1\t2\t0\n1\t3\t0\n2\t3\t0\n>\t>\n", .prog = "rankpair0"},
    Case{.name = "one_group_mdd", .args = gm({"-a", "mdd"}), .files = one_group,
         .out = "CO\nVA\nID\nCO\nVA\nID\nCO\nVA\nID\n"},
    Case{.name = "one_group_portrait", .args = gm({"-a", "dd(1,2)"}), .files = one_group, .out = "0.000\n"},
    Case{.name = "one_group_fp", .args = gm({"-a", "fp"}), .files = one_group, .out = "1\n"},
    Case{.name = "one_group_md", .args = gm({"-a", "md"}), .files = one_group, .out = "1\t422\t0\t0\t2\t0\t1\n#\t100\n"},
    // Two columns per group.
    Case{.name = "two_columns_dd", .args = gm({"-a", "dd"}), .files = small, .out = SMALL_DD},
    Case{.name = "two_columns_dd_x", .args = gm({"-a", "dd", "-x"}), .files = small, .out = SMALL_DD_X},
    Case{.name = "two_columns_dd_x_strong", .args = gm({"-a", "dd", "-x", "-s"}), .files = small, .out = SMALL_DD_X},
    Case{.name = "two_columns_dd_dd0", .args = gm({"-a", "dd"}), .files = small, .out = SMALL_DD0, .prog = "rankpair0"},
    Case{.name = "two_columns_dd_x_dd0", .args = gm({"-a", "dd", "-x"}), .files = small, .out = SMALL_DD0_X,
         .prog = "rankpair0"},
    Case{.name = "two_columns_mdd", .args = gm({"-a", "mdd"}), .files = small, .out = SMALL_MDD},
    Case{.name = "two_columns_mdd_strong_dd0", .args = gm({"-a", "mdd", "-s"}), .files = small, .out = SMALL_MDD0,
         .prog = "rankpair0"},
    Case{.name = "two_columns_portrait_12", .args = gm({"-a", "dd(1,2)"}), .files = small,
         .out = "0.000\t-1.250\n0.000\t0.000\n"},
    Case{.name = "two_columns_portrait_21_dd0", .args = gm({"-a", "dd(2,1)"}), .files = small,
         .out = "0.000\t1.250\n0.000\t0.000\n", .prog = "rankpair0"},
    Case{.name = "two_columns_portrait_13", .args = gm({"-a", "dd(1,3)"}), .files = small,
         .out = "0.000\t0.000\n0.000\t0.000\n"},
    Case{.name = "two_columns_portrait_13_dd0", .args = gm({"-a", "dd(1,3)"}), .files = small,
         .out = "0.000\t-0.625\n0.000\t0.000\n", .prog = "rankpair0"},
    Case{.name = "two_columns_fp", .args = gm({"-a", "fp"}), .files = small, .out = SMALL_FP},
    Case{.name = "two_columns_md", .args = gm({"-a", "md"}), .files = small, .out = SMALL_MD}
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
    Case{.name = "t_not_a_number", .args = gm({"-a", "dd", "-t", "abc"}), .files = ex3,
         .err = "error: -t needs a threshold >= 0, not 'abc'\n", .status = 255, .prog = "rankpair_rt"}
), case_name);

// RANKPAIR_SIMD caps the engine's instruction set: any name of this
// architecture's targets (any case) gives the same bytes; any other name
// stops the run.
namespace {

#if defined(__aarch64__)
// NEON repeats neon in capitals to cover the matching in any case. The variable is a cap and not a
// demand, so a name above what the processor offers must still give the same tables.
const char *const SIMD_NAMES[] = {"sve", "neon", "NEON", "emu128", "scalar"};
#else
// SSE4 is the capital spelling of sse4. A name added here must not also stand in the list of
// refused names in simd_cases, where sse2 and avx512 are expected to stop the run.
const char *const SIMD_NAMES[] = {"avx3_dl", "avx3", "avx2", "sse4", "SSE4", "ssse3", "emu128", "scalar"};
#endif

// Makes two cases for each entry of SIMD_NAMES, then one for a variable without a value and three
// for refused names. With the five AArch64 names that is 10 + 1 + 3 = 14 cases, with the eight
// others 16 + 1 + 3 = 20. The expected tables are the same constants that the Analyses suite uses
// without the variable, so a target that computes something different shows up as a changed table.
std::vector<Case> simd_cases()
{
    std::vector<Case> v;
    for (const char *name : SIMD_NAMES) {
        // The test name is built on a copy, because the environment entry must keep the spelling
        // in the list. Otherwise the capital names would reach the program in lower case and test
        // nothing new.
        std::string id = name;
        // tolower is undefined for negative values other than EOF, hence the cast to unsigned char
        // first.
        for (char &c : id)
            c = (char)tolower((unsigned char)c);
        // A difference here means that the name had capitals. Without the suffix, SSE4 and sse4
        // would both yield sse4_mdd, and gtest does not accept duplicate test names. With it the
        // first becomes sse4_upper_mdd.
        if (id != name)
            id += "_upper";
        // The setting travels in the case's own environment list, so it is tied to this run and
        // not to the test process.
        v.push_back(Case{.name = id + "_mdd", .args = gm({"-a", "mdd"}), .files = ex3, .out = MDD3,
                         .env = {std::string("RANKPAIR_SIMD=") + name}});
        // The second analysis runs on the other example, so each name is tried on two shapes: ex3
        // with three rows and ex4 with four, both with six columns in three groups.
        v.push_back(Case{.name = id + "_md", .args = gm({"-a", "md"}), .files = ex4, .out = MD4,
                         .env = {std::string("RANKPAIR_SIMD=") + name}});
    }
    // The variable is present but has nothing after the equals sign. That must run normally and
    // print the fp table, and not be refused like the unknown names that follow.
    v.push_back(Case{.name = "empty_is_no_cap", .args = gm({"-a", "fp"}), .files = ex4, .out = FP4,
                     .env = {"RANKPAIR_SIMD="}});
    // These names look plausible but are not accepted ones. The message must repeat the name as
    // given. The {*} part leaves open the list of names, which differs between architectures; only
    // its last entry, scalar, is fixed.
    for (const char *bad : {"avx512", "sse2", "fast"})
        v.push_back(Case{.name = std::string("unknown_") + bad, .args = gm({"-a", "fp"}), .files = ex4,
                         .err = std::string("RANKPAIR_SIMD=") + bad + " names no instruction set; use one of: {*}scalar\n",
                         .status = 255, .env = {std::string("RANKPAIR_SIMD=") + bad}});
    return v;
}

} // namespace

// ValuesIn copies the elements of the container, so handing it the temporary vector is fine.
INSTANTIATE_TEST_SUITE_P(Simd, cli, testing::ValuesIn(simd_cases()), case_name);

// ---------------------------------------------------------------------------
// The demonstration program.

namespace {

// A newline at the very end adds no empty last element: "a\nb\n" and "a\nb" both give two lines.
// That is why demo_shape checks the final newline on its own before it counts lines.
std::vector<std::string> split_lines(const std::string &s)
{
    std::vector<std::string> lines;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// Checks the layout of one row of the demonstration output and returns its numbers. A wrong layout
// is recorded as a failure but does not stop the function; the caller's check for ten values ends
// the test if numbers are missing.
std::vector<double> floats_of(const std::string &line, char label)
{
    std::vector<double> v;
    // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
    // function that returns a vector. The pattern must match the whole line: the label, then
    // exactly ten numbers, each after a tab, with one digit before the point and three after it.
    // The minus sign is needed for the third trial, where y is x - 1.
    EXPECT_TRUE(std::regex_match(line, std::regex(std::string(1, label) + "(\t-?[0-9]\\.[0-9]{3}){10}"))) << line;
    // The label has to go first, since a letter would stop the extraction of numbers at once. The
    // tabs are skipped as white space.
    std::istringstream in(line.substr(1));
    for (double d; in >> d;)
        v.push_back(d);
    return v;
}

// What holds whatever the seed: 23 lines; three trials on rows of ten values
// in [0, 1], the second and third with y = x + 1 and x - 1, whose results are
// always -1 (1.000000) and +1 (-1.000000).
void demo_shape(const runner::Result &r)
{
    // Calling back() on an empty string is undefined, so this check must come before the next one
    // and must be fatal.
    ASSERT_FALSE(r.out.empty());
    ASSERT_EQ(r.out.back(), '\n');
    const std::vector<std::string> lines = split_lines(r.out);
    // The 23 lines are 14 fixed ones plus three trials of three lines. The check is fatal because
    // the code below indexes up to lines[22].
    ASSERT_EQ(lines.size(), 23u);
    // The sign and the digit are left open because the first trial compares random rows and may
    // end in any of the results. The other two trials are pinned to exact endings after the loop.
    const std::regex result("_mean_difference\\( x, y, 10, &diff \\) = [+-][01] \\(-?[0-9]+\\.[0-9]{6}\\)");
    // Each trial takes three lines, x, y and the result, starting at index 14. The x rows are
    // therefore at 14, 17 and 20, the y rows at 15, 18 and 21, and the results at 16, 19 and 22.
    for (int trial = 0; trial < 3; trial++) {
        const std::vector<double> x = floats_of(lines[14 + 3 * trial], 'x');
        const std::vector<double> y = floats_of(lines[15 + 3 * trial], 'y');
        // Both sizes must be confirmed before the inner loop reads ten elements from each vector.
        ASSERT_EQ(x.size(), 10u);
        ASSERT_EQ(y.size(), 10u);
        EXPECT_TRUE(std::regex_match(lines[16 + 3 * trial], result)) << lines[16 + 3 * trial];
        for (int i = 0; i < 10; i++) {
            // Both ends are allowed, since rounding to three places can print a value just below 1
            // as 1.000.
            EXPECT_TRUE(x[i] >= 0.0 && x[i] <= 1.0) << lines[14 + 3 * trial];
            // Only the first trial draws y independently. In the others each printed number may be
            // off by up to 0.0005, so the difference of two may miss 1 by 0.001; the tolerance of
            // 0.0011 leaves a little room for binary rounding on top.
            if (trial == 0)
                EXPECT_TRUE(y[i] >= 0.0 && y[i] <= 1.0) << lines[15];
            else   // y is x shifted by +1 or -1, each printed to three places
                EXPECT_NEAR(y[i] - x[i], trial == 1 ? 1.0 : -1.0, 0.0011) << lines[15 + 3 * trial];
        }
    }
    // Index 19 is the result of the second trial. The number in brackets is y minus x, so its sign
    // is opposite to that of the result: y above x gives -1 with 1.000000.
    EXPECT_TRUE(lines[19].ends_with("= -1 (1.000000)")) << lines[19];
    EXPECT_TRUE(lines[22].ends_with("= +1 (-1.000000)")) << lines[22];
}

// The 14 lines that every run starts with, then anything.
const std::string DEMO_FIXED = "_nchoose2( 0 ) = 0\n_nchoose2( 1 ) = 0\n_nchoose2( 2 ) = 1\n_nchoose2( 3 ) = 3\n"
                               "_nchoose2( 4 ) = 6\n_nchoose2( 5 ) = 10\n_nchoose2( 6 ) = 15\n_nchoose2( 7 ) = 21\n"
                               "_nchoose2( 8 ) = 28\n_nchoose2( 9 ) = 36\n"
                               "IS_REVERSAL(+1, +1) = 0\nIS_REVERSAL(+1, -1) = 1\n"
                               "IS_REVERSAL(-1, +1) = 1\nIS_REVERSAL(-1, -1) = 0\n{...}";

// Builds a case for the demonstration program. Without an expected text it compares just the fixed
// opening lines and leaves the random rest to demo_shape; with one it compares the whole output,
// and demo_shape runs as well.
Case demo(const std::string &name, std::vector<std::string> args, std::string out = DEMO_FIXED)
{
    return Case{.name = name, .args = std::move(args), .out = std::move(out), .prog = "rankpair_demo",
                .check = demo_shape};
}

} // namespace

// Cases that share an expected file prove that their arguments lead to the same seed: "12abc", "
// 12" and "+12" must all print what seed 12 prints, and "abc" what seed 0 prints. The seeds
// without a file, and the run without a seed, are held to the opening lines and the shape.
INSTANTIATE_TEST_SUITE_P(Demo, cli, testing::Values(
    demo("no_seed", {}),
    demo("seed_0", {"0"}, golden("demo_seed_0.out")),
    demo("seed_1", {"1"}),
    demo("seed_42", {"42"}, golden("demo_seed_42.out")),
    demo("seed_123456789", {"123456789"}),
    demo("seed_minus_7", {"-7"}),
    // The seed is read like atoi, and only the first argument counts.
    demo("seed_12abc", {"12abc"}, golden("demo_seed_12.out")),
    demo("seed_blank_12", {" 12"}, golden("demo_seed_12.out")),
    demo("seed_plus_12", {"+12"}, golden("demo_seed_12.out")),
    demo("seed_abc_is_0", {"abc"}, golden("demo_seed_0.out")),
    demo("seed_12_then_99", {"12", "99"}, golden("demo_seed_12.out")),
    demo("seed_12_then_junk", {"12", "junk", "more"}, golden("demo_seed_12.out"))
), case_name);

} // namespace clitest
