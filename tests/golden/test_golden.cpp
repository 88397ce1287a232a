// Golden outputs: every analysis on the bundled example, the small matrices
// checked by hand, the header and dumps, the help texts and the
// demonstration program, each compared byte for byte with a file under
// expected/.  Several cases share one file where their outputs must agree
// (the three programs, -r against the same ranks scaled, -s while the
// rank-difference threshold is 0).
//
// RANKPAIR_REGENERATE_GOLDEN=1 rewrites the files from the programs as built
// instead of comparing (see README.md).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "run_program.h"

#ifndef RANKPAIR_BIN
#error "RANKPAIR_BIN must name the directory of the built programs"
#endif
#ifndef RANKPAIR_SOURCE
#error "RANKPAIR_SOURCE must name the source tree"
#endif

namespace {

namespace fs = std::filesystem;

const fs::path EXPECTED = fs::path(RANKPAIR_SOURCE) / "tests/golden/expected";

struct Golden {
    std::string name;
    std::string file;   // under expected/
    std::string prog;
    std::vector<std::string> args;
    std::string inputs = "examples";   // examples/, tests/golden/inputs/, or none
    int status = 0;
    std::string err = "";              // in the wildcard language of run_program.h
};

void PrintTo(const Golden &g, std::ostream *os) { *os << g.name; }

const std::string SECONDS = "# {#} seconds\n";

// The bundled example: 300 rows in four groups of 5, 6, 4 and 5 columns.
Golden ex(const std::string &name, const std::string &file, const std::string &prog, std::vector<std::string> args)
{
    std::vector<std::string> a = {"-g", "random_groups.txt", "-m", "random_matrix.tab"};
    a.insert(a.end(), args.begin(), args.end());
    return Golden{name, file, prog, a};
}

// The same example as raw ranks, with -r.
Golden ranks(const std::string &name, const std::string &file, const std::string &prog, std::vector<std::string> args)
{
    std::vector<std::string> a = {"-g", "random_groups.txt", "-m", "random_ranks.tab", "-r"};
    a.insert(a.end(), args.begin(), args.end());
    return Golden{name, file, prog, a};
}

// The small matrices checked by hand: three_rows.tab (3 rows, groups of 2, 2
// and 2) for "dd" and "mdd", four_rows.tab for the portrait, "fp" and "md".
Golden small(const std::string &name, const std::string &file, const std::string &prog, const std::string &matrix,
             std::vector<std::string> args)
{
    std::vector<std::string> a = {"-g", "groups.txt", "-m", matrix};
    a.insert(a.end(), args.begin(), args.end());
    return Golden{name, file, prog, a, "inputs"};
}

Golden help(const std::string &prog) { return Golden{"help_" + prog, "help_" + prog + ".out", prog, {}, "none", 1}; }

Golden demo(const std::string &seed)
{
    return Golden{"demo_seed_" + seed, "demo_seed_" + seed + ".out", "rankpair_demo", {seed}, "none"};
}

const std::string R = "rankpair", R0 = "rankpair0", RT = "rankpair_rt";

const std::vector<Golden> &cases()
{
    static const std::vector<Golden> all = {
        // Fixed pairs and the marginalised delta use only the rank-difference
        // threshold, 0 in all three programs; the run-time build has no flag line.
        ex("fp", "fp.out", R, {"-a", "fp"}),
        ex("fp_dd0", "fp.out", R0, {"-a", "fp"}),
        ex("fp_rt", "fp.out", RT, {"-a", "fp"}),
        ex("md", "md.out", R, {"-a", "md"}),
        ex("md_x", "md.out", R, {"-a", "md", "-x"}),
        ex("md_dd0", "md.out", R0, {"-a", "md"}),
        ex("md_rt", "md_rt.out", RT, {"-a", "md"}),
        // The delta-delta analyses differ between DD_THRESHOLD 1 and 0; the
        // run-time build starts at 0.
        ex("dd", "dd.out", R, {"-a", "dd"}),
        ex("dd_dd0", "dd0.out", R0, {"-a", "dd"}),
        ex("dd_rt", "dd0.out", RT, {"-a", "dd"}),
        ex("dd_x", "dd_x.out", R, {"-a", "dd", "-x"}),
        ex("dd_x_dd0", "dd0_x.out", R0, {"-a", "dd", "-x"}),
        ex("dd_x_rt", "dd0_x.out", RT, {"-a", "dd", "-x"}),
        ex("mdd", "mdd.out", R, {"-a", "mdd"}),
        ex("mdd_dd0", "mdd0.out", R0, {"-a", "mdd"}),
        ex("mdd_rt", "mdd0.out", RT, {"-a", "mdd"}),
        ex("portrait_1_2", "portrait_1_2.out", R, {"-a", "dd(1,2)"}),
        ex("portrait_1_2_dd0", "portrait0_1_2.out", R0, {"-a", "dd(1,2)"}),
        ex("portrait_23_177", "portrait_23_177.out", R, {"-a", "dd(23,177)"}),
        ex("portrait_23_177_dd0", "portrait0_23_177.out", R0, {"-a", "dd(23,177)"}),
        ex("portrait_23_177_rt", "portrait0_23_177.out", RT, {"-a", "dd(23,177)"}),
        ex("portrait_177_23", "portrait_177_23.out", R, {"-a", "dd(177,23)"}),
        ex("portrait_153_187", "portrait_153_187.out", R, {"-a", "dd(153,187)"}),
        ex("portrait_153_187_dd0", "portrait0_153_187.out", R0, {"-a", "dd(153,187)"}),
        ex("portrait_299_300", "portrait_299_300.out", R, {"-a", "dd(299,300)"}),
        ex("portrait_299_300_dd0", "portrait0_299_300.out", R0, {"-a", "dd(299,300)"}),
        // The strong test adds nothing while the rank-difference threshold is 0.
        ex("dd_x_strong", "dd_x.out", R, {"-a", "dd", "-x", "-s"}),
        ex("dd_x_strong_dd0", "dd0_x.out", R0, {"-a", "dd", "-x", "-s"}),
        ex("mdd_strong", "mdd.out", R, {"-a", "mdd", "-s"}),
        ex("mdd_strong_dd0", "mdd0.out", R0, {"-a", "mdd", "-s"}),
        // Thresholds set at run time.
        ex("rt_T1_dd_x", "dd_x.out", RT, {"-T", "1", "-a", "dd", "-x"}),
        ex("rt_T1_mdd", "mdd.out", RT, {"-T", "1", "-a", "mdd"}),
        ex("rt_t005_dd_x", "dd0_x.out", RT, {"-t", "0.05", "-a", "dd", "-x"}),
        ex("rt_t005_strong_dd_x", "rt_t005_strong_dd_x.out", RT, {"-t", "0.05", "-s", "-a", "dd", "-x"}),
        ex("rt_t005_strong_mdd", "rt_t005_strong_mdd.out", RT, {"-t", "0.05", "-s", "-a", "mdd"}),
        ex("rt_t005_fp", "rt_t005_fp.out", RT, {"-t", "0.05", "-a", "fp"}),
        ex("rt_t005_md", "rt_t005_md.out", RT, {"-t", "0.05", "-a", "md"}),
        ex("rt_t005_T01_strong_portrait", "rt_t005_T01_strong_portrait_153_187.out", RT,
           {"-t", "0.05", "-T", "0.1", "-s", "-a", "dd(153,187)"}),
        // The same matrix as raw ranks: r/300 is not always the float the text
        // gives, and with DD_THRESHOLD 0 a few cells round otherwise.
        ranks("ranks_fp", "fp.out", R, {"-a", "fp"}),
        ranks("ranks_md", "md.out", R, {"-a", "md"}),
        ranks("ranks_md_rt", "md_rt.out", RT, {"-a", "md"}),
        ranks("ranks_dd_x", "dd_x.out", R, {"-a", "dd", "-x"}),
        ranks("ranks_mdd", "mdd.out", R, {"-a", "mdd"}),
        ranks("ranks_portrait_23_177", "portrait_23_177.out", R, {"-a", "dd(23,177)"}),
        ranks("ranks_dd_x_dd0", "ranks_dd0_x.out", R0, {"-a", "dd", "-x"}),
        ranks("ranks_mdd_dd0", "ranks_mdd0.out", R0, {"-a", "mdd"}),
        ranks("ranks_portrait_153_187_dd0", "ranks_portrait0_153_187.out", R0, {"-a", "dd(153,187)"}),
        // The header and the dumps.
        ex("header", "header.out", R, {"-D"}),
        ex("header_dd0", "header_dd0.out", R0, {"-D", "-a", "dd"}),
        ex("header_rt", "header_rt.out", RT, {"-D", "-s", "-t", "0.25", "-T", "0.5", "-a", "mdd"}),
        [] {
            Golden g = ex("header_dump", "header_dump.out", R, {"-D", "-v", "4"});
            g.err = SECONDS;
            return g;
        }(),
        [] {
            Golden g = ranks("header_dump_ranks", "header_dump_ranks.out", R, {"-D", "-v", "4"});
            g.err = SECONDS;
            return g;
        }(),
        [] {
            Golden g = ex("header_fp_v1", "header_fp_v1.out", R, {"-a", "fp", "-v", "1"});
            g.err = SECONDS;
            return g;
        }(),
        // The small matrices.
        small("three_rows_dd", "three_rows_dd.out", R, "three_rows.tab", {"-a", "dd"}),
        small("three_rows_dd_x", "three_rows_dd_x.out", R, "three_rows.tab", {"-a", "dd", "-x"}),
        small("three_rows_dd_x_strong", "three_rows_dd_x.out", R, "three_rows.tab", {"-a", "dd", "-x", "-s"}),
        small("three_rows_dd_dd0", "three_rows_dd0.out", R0, "three_rows.tab", {"-a", "dd"}),
        small("three_rows_dd_x_dd0", "three_rows_dd0_x.out", R0, "three_rows.tab", {"-a", "dd", "-x"}),
        small("three_rows_dd_x_strong_dd0", "three_rows_dd0_x.out", R0, "three_rows.tab", {"-a", "dd", "-x", "-s"}),
        small("three_rows_dd_x_rt", "three_rows_dd0_x.out", RT, "three_rows.tab", {"-a", "dd", "-x"}),
        small("three_rows_mdd", "three_rows_mdd.out", R, "three_rows.tab", {"-a", "mdd"}),
        small("three_rows_mdd_strong", "three_rows_mdd.out", R, "three_rows.tab", {"-a", "mdd", "-s"}),
        small("three_rows_mdd_dd0", "three_rows_mdd0.out", R0, "three_rows.tab", {"-a", "mdd"}),
        small("three_rows_mdd_rt", "three_rows_mdd0.out", RT, "three_rows.tab", {"-a", "mdd"}),
        small("four_rows_portrait_1_2", "four_rows_portrait_1_2.out", R, "four_rows.tab", {"-a", "dd(1,2)"}),
        small("four_rows_portrait_1_2_dd0", "four_rows_portrait0_1_2.out", R0, "four_rows.tab", {"-a", "dd(1,2)"}),
        small("four_rows_portrait_2_1", "four_rows_portrait_2_1.out", R, "four_rows.tab", {"-a", "dd(2,1)"}),
        small("four_rows_portrait_2_1_dd0", "four_rows_portrait0_2_1.out", R0, "four_rows.tab", {"-a", "dd(2,1)"}),
        small("four_rows_fp", "four_rows_fp.out", R, "four_rows.tab", {"-a", "fp"}),
        small("four_rows_fp_rt", "four_rows_fp.out", RT, "four_rows.tab", {"-a", "fp"}),
        small("four_rows_md", "four_rows_md.out", R, "four_rows.tab", {"-a", "md"}),
        small("four_rows_md_dd0", "four_rows_md.out", R0, "four_rows.tab", {"-a", "md"}),
        small("four_rows_md_rt", "four_rows_md_rt.out", RT, "four_rows.tab", {"-a", "md"}),
        small("four_rows_ranks_portrait_1_2", "four_rows_portrait_1_2.out", R, "four_rows_ranks.tab",
              {"-r", "-a", "dd(1,2)"}),
        small("four_rows_ranks_fp", "four_rows_fp.out", R, "four_rows_ranks.tab", {"-r", "-a", "fp"}),
        small("four_rows_ranks_md", "four_rows_md.out", R, "four_rows_ranks.tab", {"-r", "-a", "md"}),
        // Mean differences and delta-deltas exactly at a threshold do not pass it.
        small("three_rows_T0875_dd_x", "three_rows_dd_x.out", RT, "three_rows.tab", {"-T", "0.875", "-a", "dd", "-x"}),
        small("three_rows_t0375_strong_dd_x", "three_rows_dd_x.out", RT, "three_rows.tab",
              {"-t", "0.375", "-s", "-a", "dd", "-x"}),
        small("four_rows_t025_fp", "four_rows_t025_fp.out", RT, "four_rows.tab", {"-t", "0.25", "-a", "fp"}),
        small("four_rows_t025_md", "four_rows_t025_md.out", RT, "four_rows.tab", {"-t", "0.25", "-a", "md"}),
        // The help texts, with the program path and the build stamp normalised.
        help(R),
        help(R0),
        help(RT),
        // The demonstration program, seeded.
        demo("0"),
        demo("12"),
        demo("42"),
    };
    return all;
}

bool regenerating()
{
    const char *v = std::getenv("RANKPAIR_REGENERATE_GOLDEN");
    return v != nullptr && *v != '\0' && std::string(v) != "0";
}

// The help text names the program as invoked and ends with the build date
// and time: both are made fixed, the stamp only when it has its form.
std::string normalise(const Golden &g, const std::string &program, std::string out)
{
    if (out.starts_with(program + " "))
        out = g.prog + out.substr(program.size());
    static const std::regex stamp("\\(Compiled on (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                  "( [1-9]|[12][0-9]|3[01]) [0-9]{4} ([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\\) \n$");
    return std::regex_replace(out, stamp, "(Compiled on DATE TIME) \n");
}

// Runs one case; checks its status and standard error; returns its
// normalised standard output.
std::string output_of(const Golden &g)
{
    runner::Scratch dir;
    const fs::path from = g.inputs == "examples" ? fs::path(RANKPAIR_SOURCE) / "examples"
                          : g.inputs == "inputs" ? fs::path(RANKPAIR_SOURCE) / "tests/golden/inputs"
                                                 : fs::path();
    if (!from.empty())
        for (const fs::directory_entry &e : fs::directory_iterator(from))
            if (e.is_regular_file())
                dir.write(e.path().filename().string(), runner::slurp_file(e.path()));
    const std::string program = std::string(RANKPAIR_BIN) + "/" + g.prog;
    const runner::Result r = dir.run(program, program, g.args);
    EXPECT_EQ(r.status, g.status) << g.name;
    if (runner::has_wildcard(g.err))
        EXPECT_TRUE(runner::matches(r.err, g.err)) << g.name << ": standard error was:\n" << r.err;
    else
        EXPECT_EQ(r.err, g.err) << g.name << ": standard error";
    // Status 1 is the help text.
    return g.status == 1 ? normalise(g, program, r.out) : r.out;
}

// Where two texts first differ, as a line number and the two lines.
std::string first_difference(const std::string &got, const std::string &want)
{
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        at++;
    const size_t line_start = got.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t from = (at == 0 || line_start == std::string::npos) ? 0 : line_start + 1;
    const long line = 1 + std::count(got.begin(), got.begin() + (long)from, '\n');
    auto line_of = [from](const std::string &s) {
        if (from >= s.size())
            return std::string("<end of text>");
        return s.substr(from, s.find('\n', from) - from);
    };
    return "first difference on line " + std::to_string(line) + " (" + std::to_string(got.size()) + " bytes, " +
           std::to_string(want.size()) + " expected):\n  got:      " + line_of(got) + "\n  expected: " +
           line_of(want);
}

class golden : public testing::TestWithParam<Golden> {};

TEST_P(golden, Output)
{
    const Golden &g = GetParam();
    const fs::path file = EXPECTED / g.file;
    if (!regenerating()) {
        ASSERT_TRUE(fs::exists(file)) << file << " is missing: regenerate the golden files (README.md)";
        const std::string got = output_of(g), want = runner::slurp_file(file);
        if (got != want)
            ADD_FAILURE() << g.name << " against " << g.file << ": " << first_difference(got, want);
        return;
    }
    // The first case of a shared file writes it, once every case that
    // shares it has given the same bytes.
    const Golden *first = nullptr;
    for (const Golden &c : cases())
        if (c.file == g.file && first == nullptr)
            first = &c;
    if (first->name != g.name)
        GTEST_SKIP() << g.file << " is written by " << first->name;
    const std::string out = output_of(g);
    for (const Golden &c : cases())
        if (c.file == g.file && c.name != g.name) {
            const std::string other = output_of(c);
            ASSERT_EQ(other, out) << c.name << " and " << g.name << " share " << g.file << " but differ: "
                                  << first_difference(other, out);
        }
    if (HasFailure())
        return;
    fs::create_directories(EXPECTED);
    runner::write_file(file, out);
}

INSTANTIATE_TEST_SUITE_P(Cases, golden, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Golden> &i) { return i.param.name; });

// Every file under expected/ belongs to a case, so none goes stale unseen.
TEST(golden_files, NoneUnused)
{
    std::set<std::string> used;
    for (const Golden &g : cases())
        used.insert(g.file);
    for (const fs::directory_entry &e : fs::directory_iterator(EXPECTED))
        EXPECT_TRUE(used.count(e.path().filename().string())) << e.path() << " belongs to no case";
}

// Different seeds give different draws.
TEST(golden_files, DemoSeedsDiffer)
{
    if (regenerating())
        GTEST_SKIP() << "files being rewritten";
    const std::string s0 = runner::slurp_file(EXPECTED / "demo_seed_0.out"),
                      s12 = runner::slurp_file(EXPECTED / "demo_seed_12.out"),
                      s42 = runner::slurp_file(EXPECTED / "demo_seed_42.out");
    EXPECT_NE(s0, s12);
    EXPECT_NE(s0, s42);
    EXPECT_NE(s12, s42);
}

} // namespace
