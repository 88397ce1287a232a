// reversals and portrait: their reversals are exactly the ones "dd"
// counts, with the cells "dd -x" prints; the filters, and the errors.
#include "kit_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <sstream>
#include <zlib.h>
#include <zstd.h>

using namespace kit_test;

namespace {

// Splits text into lines and each line into tab-separated fields. The last field is kept even when
// it is empty, so every row has at least one field and f[0] can be read on a blank line too. The
// newline that ends the text adds no extra row.
std::vector<std::vector<std::string>> tsv_rows(const std::string &text)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        size_t a = 0;
        for (size_t b; (b = line.find('\t', a)) != std::string::npos; a = b + 1)
            f.push_back(line.substr(a, b - a));
        f.push_back(line.substr(a));
        rows.push_back(f);
    }
    return rows;
}

std::string gunzip(const std::string &gz)
{
    // Window bits 15 + 16 make zlib accept a gzip wrapper only, so a raw or zlib stream is an
    // error here.
    z_stream z{};
    inflateInit2(&z, 15 + 16);
    // The output buffer is a fixed 4 MiB (1 << 22), because the whole stream is inflated in one
    // call.
    std::string out(1 << 22, '\0');
    z.next_in = (Bytef *)gz.data();
    z.avail_in = (uInt)gz.size();
    z.next_out = (Bytef *)out.data();
    z.avail_out = (uInt)out.size();
    const int rc = inflate(&z, Z_FINISH);
    // Z_FINISH gives Z_STREAM_END only when the whole stream fitted and its checksum agreed.
    // Otherwise the result is an empty string, which cannot equal the table the caller compares it
    // with.
    out.resize(rc == Z_STREAM_END ? z.total_out : 0);
    inflateEnd(&z);
    return out;
}

// One-shot counterpart of gunzip with the same 4 MiB limit. ZSTD_decompress returns either a size
// or an error code in the same size_t, so the code is tested before it serves as a length; a
// failure gives an empty string.
std::string unzstd(const std::string &zs)
{
    std::string out(1 << 22, '\0');
    const size_t n = ZSTD_decompress(out.data(), out.size(), zs.data(), zs.size());
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
}

// Seven columns. The tests put this line before the rows they select, so that they can compare a
// command's whole output as text.
const std::string kHeader = "gene_a\tgene_b\tgroup_1\tgroup_2\tmean_diff_1\tmean_diff_2\tdelta_delta";

float to_float(const std::string &s)
{
    // Nine significant digits: the nearest float is the value printed.
    return std::strtof(s.c_str(), nullptr);
}

// Prints a value with a sign and three decimals, as the cells of "dd -x" are written: 0.25 becomes
// "+2.500e-01". The comparison with those cells is on text, so the format has to match exactly.
std::string e3(float v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%+.3e", (double)v);
    return b;
}

// One rule set spelled twice: kit_args for reversals, program and test for the analysis side. Both
// spellings must select the same reversals. test may not be empty, since its first entry labels
// the trace.
struct rules_case_t {
    const char *program;       // the analysis program with these rules
    std::vector<std::string> kit_args;
    std::vector<std::string> test;   // the analysis program's test and thresholds
};

// The first two rows pass no threshold on either side and so compare the defaults. In the last row
// each threshold appears under both spellings: 0.25 as --dd-threshold and -T, 0.2 as
// --rd-threshold and -t.
const rules_case_t kRules[] = {
    {"rankpair", {}, {"-w"}},
    {"rankpair", {"--strong"}, {"-s"}},
    {"rankpair0", {"--dd-threshold", "0"}, {"-w"}},
    {"rankpair0", {"--dd-threshold", "0", "-s"}, {"-s"}},
    // The strong test with a rank-difference threshold leaves out some.
    {"rankpair_rt", {"--dd-threshold", "0.25", "--rd-threshold", "0.2", "-s"}, {"-s", "-T", "0.25", "-t", "0.2"}},
};

// For each rule set: "dd -x" of the analysis program on `analysis_args`
// against reversals on `kit_args`.  `row_of` maps a gene id to its 1-based
// row.  Every pair's count agrees, and every listed reversal sits in a
// counted cell of "dd -x" with the same printed value.  Adds the number
// of reversals seen to `seen`.
void cross_check(const scratch_t &s, const std::vector<std::string> &analysis_args,
                   const std::vector<std::string> &kit_args, const std::map<std::string, size_t> &row_of,
                   const std::vector<std::string> &groups, size_t &seen)
{
    for (const rules_case_t &rc : kRules) {
        SCOPED_TRACE(std::string(rc.program) + " " + rc.test[0]);
        // Both command lines are built afresh for each rule set, with the caller's input arguments
        // first. A failed ASSERT leaves only this function: the caller goes on, with a smaller
        // `seen`.
        std::vector<std::string> a = analysis_args;
        a.insert(a.end(), {"-a", "dd", "-x"});
        a.insert(a.end(), rc.test.begin(), rc.test.end());
        result_t dd = s.run(analysis_bin(rc.program), a);
        ASSERT_EQ(dd.status, 0) << dd.err;
        std::vector<std::string> k = {"reversals"};
        k.insert(k.end(), kit_args.begin(), kit_args.end());
        k.insert(k.end(), rc.kit_args.begin(), rc.kit_args.end());
        result_t rv = s.run(kit_bin(), k);
        ASSERT_EQ(rv.status, 0) << rv.err;

        // dd -x: per pair (1-based rows), its cells and its count.
        std::map<std::pair<size_t, size_t>, std::vector<std::string>> cells;
        // Holds just the pairs with a nonzero count. `got` gains an entry only when a reversal is
        // listed, so storing zeros here would make the final comparison of the two maps fail.
        std::map<std::pair<size_t, size_t>, size_t> want;
        for (const auto &f : tsv_rows(dd.out)) {
            if (f[0] == ">")
                continue;
            // A line is two row numbers, one cell per group pair, then the count. With 4 groups
            // that is 2 + 6 + 1 = 9 fields, and the cells are what lies between the first two and
            // the last.
            auto key = std::make_pair(std::stoul(f[0]), std::stoul(f[1]));
            cells[key] = std::vector<std::string>(f.begin() + 2, f.end() - 1);
            if (std::stoul(f.back()))
                want[key] = std::stoul(f.back());
        }
        std::map<std::string, size_t> group_of;
        for (size_t g = 0; g < groups.size(); g++)
            group_of[groups[g]] = g;
        const size_t G = groups.size();
        auto rows = tsv_rows(rv.out);
        ASSERT_FALSE(rows.empty());
        ASSERT_EQ(rows[0].size(), 7u);
        std::map<std::pair<size_t, size_t>, size_t> got;
        // Row numbers start at 1, so {0, 0} sorts before every real pair and the first line passes
        // the order check.
        std::pair<size_t, size_t> last{0, 0};
        size_t last_k = 0;
        for (size_t i = 1; i < rows.size(); i++) {
            const auto &f = rows[i];
            ASSERT_EQ(f.size(), 7u) << "line " << i + 1;
            // at() throws on a gene or group name the caller did not supply, so an unknown name in
            // the output fails the test instead of being entered as row 0.
            auto key = std::make_pair(row_of.at(f[0]), row_of.at(f[1]));
            const size_t g1 = group_of.at(f[2]), g2 = group_of.at(f[3]);
            // Must hold before the index is computed: the values are unsigned, and g2 - g1 - 1
            // would wrap around if g2 were not the larger.
            ASSERT_LT(g1, g2);
            // Position of (g1, g2) among the group pairs listed as (0,1), (0,2), ..., (1,2), ....
            // The first term counts the pairs with a smaller first group. For G = 4, (0,3) gives 0
            // + 2 = 2, (1,2) gives 1 * 6 / 2 + 0 = 3, and (2,3) gives 2 * 5 / 2 + 0 = 5, the last
            // of six.
            const size_t kk = g1 * (2 * G - g1 - 1) / 2 + (g2 - g1 - 1);
            // Row-pair order, then group-pair order.
            ASSERT_TRUE(last < key || (last == key && last_k < kk)) << "line " << i + 1 << " out of order";
            // The comparison above is strict in both parts, so it also rejects a reversal listed
            // twice.
            last = key;
            last_k = kk;
            got[key]++;
            const float d1 = to_float(f[4]), d2 = to_float(f[5]), d = to_float(f[6]);
            // Exact equality is meant: the printed means read back to their floats, and the third
            // column has to be their difference in float arithmetic.
            EXPECT_EQ(d, d2 - d1) << "line " << i + 1;
            EXPECT_EQ(e3(d), cells.at(key).at(kk)) << "line " << i + 1;
        }
        // Works in both directions: a counted pair that is not listed, a listed pair that is not
        // counted, and a wrong number of lines for a pair each make the maps differ.
        EXPECT_EQ(got, want);
        seen += rows.size() - 1;
    }
}

// Integer ranks 1..R of `sizes` groups: a base order per row, reversed in
// some groups for some rows, with a little noise (and ties).
std::string random_ranks(std::mt19937 &rng, uint32_t R, const std::vector<uint32_t> &sizes)
{
    std::string text;
    std::vector<int> base(R);
    for (uint32_t r = 0; r < R; r++)
        base[r] = (int)r + 1;
    std::shuffle(base.begin(), base.end(), rng);
    // The flip is drawn once per row and group, with chance 1 in 4, so all samples of a group move
    // together and a pair of rows can change order between groups.
    std::vector<std::vector<char>> flip(R, std::vector<char>(sizes.size()));
    for (auto &f : flip)
        for (auto &x : f)
            x = rng() % 4 == 0;
    for (uint32_t r = 0; r < R; r++) {
        for (size_t g = 0; g < sizes.size(); g++)
            for (uint32_t c = 0; c < sizes[g]; c++) {
                // A flipped rank is mirrored in 1..R, then moved by -2 to +2. With R = 70 a base
                // of 10 becomes 61 and is written as 59 to 63. The clamp keeps ranks near the ends
                // in range and adds ties there.
                int v = (flip[r][g] ? (int)R + 1 - base[r] : base[r]) + (int)(rng() % 5) - 2;
                text += std::to_string(std::clamp(v, 1, (int)R)) + " ";
            }
        text += "\n";
    }
    return text;
}

TEST(KitReversals, SameReversalsAsDdOnRandomMatrices)
{
    // The seed is fixed, so every run sees the same matrices. The shapes include the smallest
    // number of groups, two, and a group with a single sample.
    scratch_t s;
    std::mt19937 rng(11);
    const std::vector<std::vector<uint32_t>> shapes = {{3, 2, 4, 3}, {2, 2}, {5, 1, 2, 2, 3}};
    for (const auto &sizes : shapes) {
        const uint32_t R = 70;
        std::string groups;
        for (uint32_t n : sizes)
            groups += std::to_string(n) + "\n";
        s.write("g.txt", groups);
        s.write("m.tab", random_ranks(rng, R, sizes));
        // No names are given to the kit here, so genes and groups go by their 1-based numbers, and
        // the maps translate those.
        std::map<std::string, size_t> row_of;
        for (size_t r = 1; r <= R; r++)
            row_of[std::to_string(r)] = r;
        std::vector<std::string> names;
        for (size_t g = 1; g <= sizes.size(); g++)
            names.push_back(std::to_string(g));
        const std::vector<std::string> files = {"-g", "g.txt", "-m", "m.tab", "-r"};
        size_t seen = 0;
        cross_check(s, files, files, row_of, names, seen);
        // Guards against an empty pass: two programs that both found nothing would agree. The
        // count is summed over all rule sets.
        EXPECT_GT(seen, 50u);
    }
}

// The bundled example through prep: gene and group names.
struct example_t {
    // The order of `groups` matters: cross_check takes a group's position in it as the group's
    // index among the cells of "dd -x".
    scratch_t s;
    std::vector<std::string> genes, groups = {"T_cell", "B_cell", "monocyte"};
    std::map<std::string, size_t> row_of;
    example_t()
    {
        const std::string ex = std::string(KIT_SOURCE_DIR) + "/examples/table/";
        result_t r = s.run(kit_bin(), {"prep", ex + "expression.tsv", "-s", ex + "samples.tsv", "--group-column",
                                       "cell_type", "-o", "d"});
        // An ASSERT cannot be used in a constructor, so a failed prep throws, which ends the test
        // that was creating the example.
        if (r.status != 0)
            throw std::runtime_error("prep failed: " + r.err);
        std::istringstream in(s.read("d/genes.txt"));
        for (std::string g; std::getline(in, g);) {
            genes.push_back(g);
            // Taken after the push, so the size is already the 1-based row number the analysis
            // programs use.
            row_of[g] = genes.size();
        }
    }
};

TEST(KitReversals, SameReversalsAsDdOnTheBundledExample)
{
    example_t ex;
    size_t seen = 0;
    cross_check(ex.s, {"-r", "-g", "d/groups.txt", "-m", "d/ranks.bin"}, {"-d", "d"}, ex.row_of, ex.groups, seen);
    EXPECT_GT(seen, 1000u);
}

// 40 genes in 600 groups of 2 at threshold 0: about 35 M reversals in one
// block of rows (over 1 GB held at once when a block was held whole); the
// run streams them within a few tens of MB, at one thread as at many.
TEST(KitReversals, MemoryBoundedWhateverABlockHolds)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory is part of the peak it would measure";
#endif
    scratch_t s;
    std::mt19937 rng(3);
    // 600 groups make 179,700 group pairs and 40 genes make 780 gene pairs, about 140 million
    // cells to test from a small input file.
    const std::vector<uint32_t> sizes(600, 2);
    std::string groups;
    for (uint32_t n : sizes)
        groups += std::to_string(n) + "\n";
    s.write("g.txt", groups);
    s.write("m.tab", random_ranks(rng, 40, sizes));
    for (const char *threads : {"1", "6"}) {
        SCOPED_TRACE(std::string(threads) + " threads");
        const result_t r = s.run(kit_bin(), {"reversals", "-g", "g.txt", "-m", "m.tab", "-r", "--dd-threshold", "0",
                                             "--top", "1", "-t", threads});
        ASSERT_EQ(r.status, 0) << r.err;
        // The header plus one line for each of the 179,700 group pairs. This holds only if every
        // group pair has at least one reversal for --top 1 to keep.
        EXPECT_EQ(tsv_rows(r.out).size(), 1 + (size_t)600 * 599 / 2) << "a line for each group pair";
        EXPECT_LT(r.max_rss_kb, 200L * 1024);
        // Every line (about 2 GB of text), formatted on the threads: the
        // slots' text counts in the same budget.
        const result_t all = s.run(kit_bin(), {"reversals", "-g", "g.txt", "-m", "m.tab", "-r", "--dd-threshold", "0",
                                               "-o", "/dev/null", "-t", threads});
        ASSERT_EQ(all.status, 0) << all.err;
        EXPECT_LT(all.max_rss_kb, 200L * 1024);
    }
}

TEST(KitReversals, GroupsAndTopSelectFromTheFullList)
{
    example_t ex;
    // This full list is the reference: the expected output of each filter below is worked out from
    // its rows.
    result_t all = ex.s.run(kit_bin(), {"reversals", "-d", "d", "--dd-threshold", "0.5"});
    ASSERT_EQ(all.status, 0) << all.err;
    auto rows = tsv_rows(all.out);
    ASSERT_EQ(rows.size() > 100, true);

    // --groups: the lines of those group pairs, in the same order.
    result_t two = ex.s.run(kit_bin(), {"reversals", "-d", "d", "--dd-threshold", "0.5", "--groups", "monocyte,T_cell"});
    ASSERT_EQ(two.status, 0) << two.err;
    std::string want = kHeader + "\n";
    for (size_t i = 1; i < rows.size(); i++)
        if (rows[i][2] == "T_cell" && rows[i][3] == "monocyte") {
            for (size_t j = 0; j < 7; j++)
                want += rows[i][j] + (j < 6 ? "\t" : "\n");
        }
    EXPECT_EQ(two.out, want);

    // --top N: per group pair, the N largest |delta_delta|, the earlier
    // pair first among equals (stable sort of the full list).
    for (int n : {1, 7, 100000}) {
        result_t top = ex.s.run(kit_bin(), {"reversals", "-d", "d", "--dd-threshold", "0.5", "--top", std::to_string(n)});
        ASSERT_EQ(top.status, 0) << top.err;
        std::string expect = kHeader + "\n";
        // With --top the output goes group pair by group pair, unlike the full list, which goes by
        // gene pair first. The loops build the expected text in that order.
        for (size_t g1 = 0; g1 < 3; g1++)
            for (size_t g2 = g1 + 1; g2 < 3; g2++) {
                std::vector<std::vector<std::string>> pick;
                for (size_t i = 1; i < rows.size(); i++)
                    if (rows[i][2] == ex.groups[g1] && rows[i][3] == ex.groups[g2])
                        pick.push_back(rows[i]);
                std::stable_sort(pick.begin(), pick.end(), [](const auto &x, const auto &y) {
                    return std::fabs(to_float(x[6])) > std::fabs(to_float(y[6]));
                });
                // A group pair with fewer than N reversals keeps them all. Without the minimum,
                // resize would pad the list with empty rows, whose fields are then read.
                pick.resize(std::min(pick.size(), (size_t)n));
                for (const auto &f : pick)
                    for (size_t j = 0; j < 7; j++)
                        expect += f[j] + (j < 6 ? "\t" : "\n");
            }
        EXPECT_EQ(top.out, expect) << "--top " << n;
    }
    // Equal |delta_delta| in one group pair: the example has some at 0.5.
    std::map<std::pair<std::string, std::string>, int> dup;
    for (size_t i = 1; i < rows.size(); i++)
        dup[{rows[i][2] + rows[i][3], rows[i][6].substr(1)}]++;
    EXPECT_TRUE(std::any_of(dup.begin(), dup.end(), [](const auto &p) { return p.second > 1; }));
}

TEST(KitPortrait, SameAsTheAnalysisThroughNames)
{
    example_t ex;
    // The first two cases are the same genes in both orders, which must turn the sign of the
    // difference.
    for (const auto &[a, b] : std::vector<std::pair<std::string, std::string>>{
             {"MS4A1_like", "CD3E_like"}, {"CD3E_like", "MS4A1_like"}, {"G0005", "CD79A_like"}}) {
        for (const char *program : {"rankpair", "rankpair0"}) {
            const std::string dd = "dd(" + std::to_string(ex.row_of[a]) + "," + std::to_string(ex.row_of[b]) + ")";
            ASSERT_EQ(ex.s.run(analysis_bin(program), {"-r", "-g", "d/groups.txt", "-m", "d/ranks.bin", "-a", dd}, "",
                               "raw.out")
                          .status,
                      0);
            // The expected text comes from another route: the analysis program writes row numbers
            // to raw.out and "names" puts the names in. portrait must match it byte for byte.
            result_t named = ex.s.run(kit_bin(), {"names", "-d", "d", "raw.out"});
            std::vector<std::string> args = {"portrait", a, b, "-d", "d"};
            if (std::string(program) == "rankpair0")
                args.insert(args.end(), {"--dd-threshold", "0"});
            result_t p = ex.s.run(kit_bin(), args);
            EXPECT_EQ(p.status, 0) << p.err;
            EXPECT_EQ(p.out, named.out) << a << " " << b << " " << program;
            if (a == "MS4A1_like") {
                // Ties the result to a known number as well, since two outputs that agree could
                // both be wrong. Swapping the genes gives 1.985 instead of -1.985.
                EXPECT_NE(p.out.find("T_cell\t0.000\t-1.985\t"), std::string::npos) << p.out;
            }
            if (b == "MS4A1_like") {
                EXPECT_NE(p.out.find("T_cell\t0.000\t1.985\t"), std::string::npos) << p.out;
            }
        }
    }
}

// Tables named .gz or .zst are written compressed, the same bytes on every
// run (no time stamp or name in the gzip header), and read back to the plain
// table; every computing command takes -t and gives the same bytes at any
// thread count.
TEST(KitOutputs, CompressedByNameAndThreadsTakeNoPart)
{
    example_t ex;
    // Makes the file that the "names" command below reads.
    ASSERT_EQ(ex.s.run(analysis_bin("rankpair"), {"-r", "-g", "d/groups.txt", "-m", "d/ranks.bin", "-a", "fp"}, "",
                       "fp.out")
                  .status,
              0);
    const std::vector<std::vector<std::string>> commands = {
        {"reversals", "-d", "d", "--top", "5"},
        {"portrait", "MS4A1_like", "CD3E_like", "-d", "d"},
        {"names", "-d", "d", "fp.out"},
    };
    for (const auto &cmd : commands) {
        result_t plain = ex.s.run(kit_bin(), cmd);
        ASSERT_EQ(plain.status, 0) << plain.err;
        ASSERT_GT(plain.out.size(), 20u);
        for (const char *ext : {".gz", ".zst"}) {
            std::string bytes[2];
            for (int run = 0; run < 2; run++) {
                std::vector<std::string> a = cmd;
                a.insert(a.end(), {"-o", std::string("out") + ext});
                // The second run differs from the first in its thread count, so one comparison of
                // bytes covers both repeatability and threads. "names" is run twice without -t.
                if (cmd[0] != "names")
                    a.insert(a.end(), {"-t", run ? "3" : "1"});
                result_t r = ex.s.run(kit_bin(), a);
                ASSERT_EQ(r.status, 0) << r.err;
                bytes[run] = ex.s.read(std::string("out") + ext);
            }
            EXPECT_EQ(bytes[0], bytes[1]) << cmd[0] << ext << ": the same bytes on every run";
            std::string back;
            if (std::string(ext) == ".gz") {
                // The fixed part of a gzip header is ten bytes, so this has to hold before single
                // header bytes are read.
                ASSERT_GE(bytes[0].size(), 10u);
                EXPECT_EQ(bytes[0].substr(0, 3), "\x1f\x8b\x08");
                EXPECT_EQ(bytes[0][3] & 0x08, 0) << "no file name in the header";
                EXPECT_EQ(bytes[0].substr(4, 4), std::string(4, '\0')) << "no time stamp";
                back = gunzip(bytes[0]);
            } else {
                back = unzstd(bytes[0]);
            }
            EXPECT_EQ(back, plain.out) << cmd[0] << ext;
        }
    }
}

TEST(KitReversals, ClearErrors)
{
    example_t ex;
    // Small inputs for the cases: two groups of two samples, a matrix of three genes by four
    // samples, a names file one short of that matrix, and a number of 72 characters.
    ex.s.write("g.txt", "2\n2\n");
    ex.s.write("m.tab", "1 2 1 2\n2 1 2 1\n3 3 3 3\n");
    ex.s.write("two.txt", "a\nb\n");
    ex.s.write("long.tab", "0.5 0." + std::string(70, '5') + "\n");
    struct case_t {
        std::vector<std::string> args;
        std::string message;
    };
    // Each message is searched for as a part of the error output, so an entry needs only the words
    // that tell its error apart. The last one also fixes the program's prefix and the line end. It
    // quotes the first 63 characters of the long number: "0." and 61 fives.
    const std::vector<case_t> cases = {
        {{"portrait", "MS4A1_like", "NOPE", "-d", "d"}, "gene 'NOPE' is not in 'd/genes.txt'"},
        {{"portrait", "CD3E_like", "CD3E_like", "-d", "d"}, "give two different genes"},
        {{"reversals", "-d", "d", "--groups", "T_cell,NK"},
         "--groups: there is no group 'NK'; the groups are T_cell, B_cell, monocyte"},
        {{"reversals", "-d", "d", "--groups", "T_cell"}, "name at least two different groups"},
        {{"reversals"}, "give either -d DIR"},
        {{"reversals", "-d", "d", "-g", "g.txt", "-m", "m.tab"}, "give either -d DIR"},
        {{"reversals", "-g", "g.txt"}, "-g and -m go together"},
        {{"reversals", "-d", "nowhere"}, "'nowhere' is not a directory"},
        {{"reversals", "-g", "g.txt", "-m", "m.tab", "-r", "--genes", "two.txt"},
         "'two.txt' names 2 genes, the matrix 'm.tab' has 3 rows"},
        {{"portrait", "1", "4", "-g", "g.txt", "-m", "m.tab", "-r"}, "gene '4' is not in the row numbers 1..3"},
        {{"reversals", "-d", "d", "--top", "-3"}, "--top takes a positive count"},
        {{"reversals", "-d", "d", "-s", "-w"}, "excludes"},
        // The text lexer's reason, carried by the loader.
        {{"reversals", "-g", "g.txt", "-m", "long.tab"},
         "rankpair-kit: error: input '0." + std::string(61, '5') + "' exceeded the max char count (63) for a float\n"},
    };
    for (const auto &c : cases) {
        result_t r = ex.s.run(kit_bin(), c.args);
        EXPECT_NE(r.status, 0) << c.args[0] << " " << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << "got: " << r.err;
        // The table's header contains tabs, so this shows that a failing command wrote no part of
        // a table, not even its first line.
        EXPECT_EQ(r.out.find('\t'), std::string::npos);
    }
}

} // namespace
