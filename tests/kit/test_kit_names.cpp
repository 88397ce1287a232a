// names: the analyses' output with gene and group names; prep, analysis
// and names chained as a user chains them.
#include "kit_run.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <sstream>

using namespace kit_test;

namespace {

// Ranks chosen so that every analysis has something to say (with the
// threshold 0): g1 and g2 swap places between X and Y, and so on.
const char *const kTable = "gene\tS1\tS2\tS3\tS4\tS5\tS6\n"
                           "g1\t1\t1\t4\t4\t2\t3\n"
                           "g2\t4\t4\t1\t1\t3\t2\n"
                           "g3\t2\t2\t2\t3\t1\t1\n"
                           "g4\t3\t3\t3\t2\t4\t4\n";
// Two samples per group, so one sample can contradict the other inside a group. In Y, g3 and g4
// rank 2, 3 in S3 but 3, 2 in S4, which leaves 5 of the 6 gene pairs fixed there.
const char *const kSheet = "sample,group\nS1,X\nS2,X\nS3,Y\nS4,Y\nS5,Z\nS6,Z\n";

// A prep directory "d" of the table above.
struct fixture_t {
    // Owns the directory that the relative names below ("t.tsv", "d", "raw.out") refer to, so it
    // has to exist before the constructor body writes the inputs.
    scratch_t s;
    fixture_t(const std::string &table = kTable, const std::string &sheet = kSheet)
    {
        s.write("t.tsv", table);
        s.write("sheet.csv", sheet);
        // Every later step reads what this prep run leaves in "d": the analyses take groups.txt
        // and ranks.bin, and names is pointed at the directory itself.
        result_t r = s.run(kit_bin(), {"prep", "t.tsv", "-s", "sheet.csv", "--group-column", "group", "-o", "d"});
        // Throws because the fatal ASSERT macros of GoogleTest cannot be used in a constructor.
        // The exception fails the test before it can go on with a missing "d".
        if (r.status != 0)
            throw std::runtime_error("prep failed: " + r.err);
    }
    // Runs an analysis program on d into `file`.
    void analyse(const std::string &program, const std::vector<std::string> &args, const std::string &file)
    {
        // The arguments common to every run come first and the caller's are appended, so a test
        // passes only the analysis and its switches.
        std::vector<std::string> a = {"-r", "-g", "d/groups.txt", "-m", "d/ranks.bin"};
        a.insert(a.end(), args.begin(), args.end());
        result_t r = s.run(analysis_bin(program), a, "", file);
        if (r.status != 0)
            throw std::runtime_error(program + " failed: " + r.err);
    }
};

// Compares whole tables byte for byte, so column order, number format and line ends are all part
// of what is checked.
TEST(KitNames, EachAnalysisGetsItsNamedTable)
{
    fixture_t f;
    // Each column sum of the reversals, shared by both dd cases. X:Y is 5 because every gene pair
    // but g3, g4 reverses there; 5 + 2 + 2 equals the sum of the per-pair counts, 1 + 2 + 2 + 2 +
    // 2 + 0.
    const std::string totals = "# totals: gene pairs with a reversal, by group pair\n"
                               "group_1\tgroup_2\treversals\nX\tY\t5\nX\tZ\t2\nY\tZ\t2\n";
    struct case_t {
        std::vector<std::string> analysis;
        std::string expected;
    };
    // The values follow from kTable by hand. For g1 and g2 the mean rank difference is 1 - 4 = -3
    // in X and 4 - 1 = +3 in Y; divided by the 4 genes, the X value less the Y value is -1.5. A
    // group pair whose two differences do not have opposite signs shows 0: g1 and g2 average 0 in
    // Z, so X:Z and Y:Z are 0. The mdd rows carry the opposite sign, seen from the row's own gene:
    // g1 against g2 is +1.500 there, and g2 against g1 is -1.500.
    const std::vector<case_t> cases = {
        {{"-a", "dd"},
         "gene_a\tgene_b\treversals\ng1\tg2\t1\ng1\tg3\t2\ng1\tg4\t2\ng2\tg3\t2\ng2\tg4\t2\ng3\tg4\t0\n" + totals},
        {{"-a", "dd", "-x"},
         "gene_a\tgene_b\treversals\tX:Y\tX:Z\tY:Z\n"
         "g1\tg2\t1\t-1.500e+00\t0\t0\n"
         "g1\tg3\t2\t-6.250e-01\t-6.250e-01\t0\n"
         "g1\tg4\t2\t-8.750e-01\t0\t+7.500e-01\n"
         "g2\tg3\t2\t+8.750e-01\t0\t-7.500e-01\n"
         "g2\tg4\t2\t+6.250e-01\t+6.250e-01\t0\n"
         "g3\tg4\t0\t0\t0\t0\n" + totals},
        {{"-a", "mdd"},
         "gene\tgroup_1\tgroup_2\tpartners\tstrongest_dd\tpartner\n"
         "g1\tX\tY\t3\t+1.500\tg2\ng1\tX\tZ\t1\t+0.625\tg3\ng1\tY\tZ\t1\t-0.750\tg4\n"
         "g2\tX\tY\t3\t-1.500\tg1\ng2\tX\tZ\t1\t-0.625\tg4\ng2\tY\tZ\t1\t+0.750\tg3\n"
         "g3\tX\tY\t2\t+0.875\tg2\ng3\tX\tZ\t1\t-0.625\tg1\ng3\tY\tZ\t1\t-0.750\tg2\n"
         "g4\tX\tY\t2\t-0.875\tg1\ng4\tX\tZ\t1\t+0.625\tg2\ng4\tY\tZ\t1\t+0.750\tg1\n"},
        {{"-a", "fp"}, "group\tsize\tfixed_pairs\tfraction\nX\t2\t6\t1\nY\t2\t5\t0.833333\nZ\t2\t5\t0.833333\n"},
        {{"-a", "md"},
         "group\tsize\tbin_0\tbin_1\tbin_2\tbin_3\tbin_4\nX\t2\t2\t0\t0\t0\t4\nY\t2\t3\t0\t1\t0\t2\n"
         "Z\t2\t2\t0\t1\t0\t3\n# gene pairs in consistent order in no group\nuninformative_pairs\tpairs\n0\t6\n"},
        {{"-a", "dd(1,2)"}, "group\tX\tY\tZ\nX\t0.000\t-1.500\t0.000\nY\t0.000\t0.000\t0.000\nZ\t0.000\t0.000\t0.000\n"},
        // The run header of -v is checked and skipped.
        {{"-a", "fp", "-v", "1"}, "group\tsize\tfixed_pairs\tfraction\nX\t2\t6\t1\nY\t2\t5\t0.833333\nZ\t2\t5\t0.833333\n"},
    };
    for (const auto &c : cases) {
        // raw.out is overwritten for each case, and both names runs below read that same file,
        // once as an argument and once as standard input.
        f.analyse("rankpair0", c.analysis, "raw.out");
        result_t r = f.s.run(kit_bin(), {"names", "-d", "d", "raw.out"});
        EXPECT_EQ(r.status, 0) << c.analysis[1] << ": " << r.err;
        EXPECT_EQ(r.out, c.expected) << c.analysis[1];
        // Standard input and -o give the same bytes.
        r = f.s.run(kit_bin(), {"names", "-d", "d", "-o", "named.tsv"}, "raw.out");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(f.s.read("named.tsv"), c.expected) << c.analysis[1];
    }
    // The totals of dd to their own file.
    f.analyse("rankpair0", {"-a", "dd"}, "raw.out");
    // With --totals the "# totals" marker disappears altogether: the main table ends after its
    // gene pairs, and the other file starts directly with the column header.
    result_t r = f.s.run(kit_bin(), {"names", "-d", "d", "raw.out", "--totals", "totals.tsv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("# totals"), std::string::npos);
    EXPECT_EQ(f.s.read("totals.tsv"), "group_1\tgroup_2\treversals\nX\tY\t5\nX\tZ\t2\nY\tZ\t2\n");
}

// Splits text into rows of cells and keeps empty cells, which the mdd check needs: a gene without
// a partner has an empty last cell. No row is added for the final line break.
std::vector<std::vector<std::string>> tsv_rows(const std::string &text)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        size_t a = 0;
        for (size_t b; (b = line.find('\t', a)) != std::string::npos; a = b + 1)
            f.push_back(line.substr(a, b - a));
        // The cell after the last tab, pushed even when empty: "a\t" gives two cells, and a line
        // without a tab gives one.
        f.push_back(line.substr(a));
        rows.push_back(f);
    }
    return rows;
}

// Random named table through prep, the analysis and names: the names come
// back to the rows they label, and the numbers pass unchanged.
TEST(KitNames, RoundTripGivesBackGeneIds)
{
    // A fixed seed, so that a failure can be repeated.
    std::mt19937 rng(7);
    const int genes = 60, samples = 11;
    std::string table = "probe";
    for (int c = 0; c < samples; ++c)
        table += "\tS" + std::to_string(c);
    table += "\n";
    std::vector<std::string> ids;
    for (int g = 0; g < genes; ++g) {
        // The trailing gene number keeps the ids distinct even when two random parts are equal.
        // Without that, a name put on the wrong row could go unnoticed.
        ids.push_back("id_" + std::to_string(rng() % 100000) + "_" + std::to_string(g));
        table += ids.back();
        for (int c = 0; c < samples; ++c)
            table += "\t" + std::to_string((int)(rng() % 40) - 20) + "." + std::to_string(rng() % 10);
        table += "\n";
    }
    std::string sheet = "sample,group\n";
    const char *groups[] = {"alpha", "beta", "gamma"};
    // Deals the samples out in turn, so the groups are interleaved in the table and uneven: alpha
    // and beta get 4 samples, gamma 3.
    for (int c = 0; c < samples; ++c)
        sheet += "S" + std::to_string(c) + "," + groups[c % 3] + "\n";
    fixture_t f(table, sheet);
    // One id and one line break per gene. Only the length is compared here; the rows below check
    // the names themselves.
    ASSERT_EQ(f.s.read("d/genes.txt").size(), [&] { size_t n = 0; for (auto &i : ids) n += i.size() + 1; return n; }());

    f.analyse("rankpair0", {"-a", "dd", "-x"}, "dd.out");
    result_t r = f.s.run(kit_bin(), {"names", "-d", "d", "dd.out"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto raw = tsv_rows(f.s.read("dd.out")), named = tsv_rows(r.out);
    // 60 genes make 1770 pairs, so the raw output has 1771 lines with its totals line. The named
    // one has 1 + 1770 + 2 + 3 = 1776.
    ASSERT_EQ(named.size(), raw.size() + 5); // header, rows; marker and header of the totals, 3 pairs
    // Stops before the last raw line, which holds the totals and no gene pair. The named header
    // shifts everything by one, so raw row i is named row i + 1.
    for (size_t i = 0; i + 1 < raw.size(); ++i) {
        const auto &a = raw[i], &b = named[i + 1];
        ASSERT_EQ(b.size(), 6u);
        // Gene numbers in the raw output count from 1, hence the - 1 into ids.
        EXPECT_EQ(b[0], ids[std::stoul(a[0]) - 1]);
        EXPECT_EQ(b[1], ids[std::stoul(a[1]) - 1]);
        // names moves the count of reversals from the last raw column to the third, ahead of the
        // group pair values, which keep their order.
        EXPECT_EQ(b[2], a[5]);
        EXPECT_EQ((std::vector<std::string>{b[3], b[4], b[5]}), (std::vector<std::string>{a[2], a[3], a[4]}));
    }

    f.analyse("rankpair0", {"-a", "mdd"}, "mdd.out");
    r = f.s.run(kit_bin(), {"names", "-d", "d", "mdd.out"});
    ASSERT_EQ(r.status, 0) << r.err;
    raw = tsv_rows(f.s.read("mdd.out"));
    named = tsv_rows(r.out);
    // One row per gene and group pair, written even where the gene has no partner.
    ASSERT_EQ(named.size(), 1 + (size_t)genes * 3);
    size_t partners = 0;
    for (int g = 0; g < genes; ++g)
        for (int k = 0; k < 3; ++k) {
            const auto &row = named[1 + (size_t)g * 3 + (size_t)k];
            EXPECT_EQ(row[0], ids[(size_t)g]);
            EXPECT_EQ(row[3], raw[(size_t)g * 3][(size_t)k + 1]);
            EXPECT_EQ(row[4], raw[(size_t)g * 3 + 1][(size_t)k + 1]);
            // A partner number of 0 means none and must become an empty cell; it must not be used
            // as an index, since which - 1 would wrap around.
            const unsigned long which = std::stoul(raw[(size_t)g * 3 + 2][(size_t)k + 1]);
            EXPECT_EQ(row[5], which ? ids[which - 1] : std::string());
            partners += which != 0;
        }
    // Makes sure the loop met real partners, as a run of nothing but zeros would pass every check
    // above.
    EXPECT_GT(partners, 0u);
}

// Output that names cannot read, or that belongs to another matrix, is
// refused with the reason; nothing half-named is left behind as success.
TEST(KitNames, RefusesWhatItCannotRead)
{
    fixture_t f;
    // A second directory with 5 genes and 4 groups, for output of another matrix.
    f.s.write("t5.tsv", "gene\tS1\tS2\tS3\tS4\tS5\tS6\tS7\tS8\n"
                        "a\t1\t2\t3\t4\t5\t6\t7\t8\nb\t2\t1\t4\t3\t6\t5\t8\t7\nc\t3\t3\t1\t1\t2\t2\t1\t1\n"
                        "d\t4\t4\t2\t2\t1\t1\t2\t2\ne\t5\t5\t5\t5\t4\t4\t3\t3\n");
    f.s.write("sheet5.csv", "sample,group\nS1,P\nS2,P\nS3,Q\nS4,Q\nS5,R\nS6,R\nS7,T\nS8,T\n");
    // 5 genes and 4 groups differ from the 4 and 3 of "d" in both directions, giving 10 gene pairs
    // against 6 and 6 group pairs against 3, so each kind of output has a size that gives it away.
    ASSERT_EQ(f.s.run(kit_bin(), {"prep", "t5.tsv", "-s", "sheet5.csv", "--group-column", "group", "-o", "e"}).status, 0);
    auto other = [&](const std::vector<std::string> &args) {
        std::vector<std::string> a = {"-r", "-g", "e/groups.txt", "-m", "e/ranks.bin"};
        a.insert(a.end(), args.begin(), args.end());
        f.s.run(analysis_bin("rankpair0"), a, "", "in.txt");
        // Returns the contents, since in.txt is reused by the next call and rewritten for every
        // case.
        return f.s.read("in.txt");
    };
    auto own = [&](const std::vector<std::string> &args) {
        f.analyse("rankpair0", args, "in.txt");
        return f.s.read("in.txt");
    };
    // Valid outputs of "d" that the cases below cut or extend, so that a refusal is due to the
    // damage alone.
    const std::string dd = own({"-a", "dd"});
    const std::string mdd = own({"-a", "mdd"});
    struct case_t {
        const char *what;
        std::string input;
        std::string message;
    };
    const std::vector<case_t> cases = {
        {"empty", "", "'in.txt' is empty"},
        {"garbage", "hello world\n", "line 1: cannot tell which analysis wrote this input"},
        {"dd of another matrix", other({"-a", "dd"}), "line 4: expected the row pair 2, 3 but found 1, 5"},
        {"dd -x of another matrix", other({"-a", "dd", "-x"}), "line 1: this looks like 'dd' output but its first line has 6 cells"},
        {"dd cut short", dd.substr(0, dd.find(">")), "ends before the totals line"},
        {"dd cut in a line", dd.substr(0, dd.size() - 1), "ends without a line break"},
        {"dd totals early", dd.substr(0, dd.find("1\t4")) + ">\t>\t5\t2\t2\n", "line 3: the totals line comes after 2 of the 6 gene pairs"},
        {"dd bad count", "1\t2\t9\n1\t3\t0\n", "line 1: expected the count of reversals, a number from 0 to 3"},
        {"mdd of another matrix", other({"-a", "mdd"}), "line 1: the 'CO' line has 6 entries"},
        {"mdd cut short", mdd.substr(0, mdd.find("CO", 10)), "ends after 1 gene blocks"},
        {"mdd partner out of range", "CO\t1\t0\t0\nVA\t+1.000\t+0.000\t+0.000\nID\t9\t0\t0\n", "line 3: entry 1 of gene 1 does not fit"},
        {"fp of another matrix", other({"-a", "fp"}), "looks like 'fp' output but it has 4 counts"},
        {"fp count too large", "7\t0\t0\n", "more than the 6 pairs"},
        {"md of another matrix", other({"-a", "md"}), "line 1: this looks like 'md' output but it has 10 pair characters per group"},
        {"md histogram wrong", "1\t444004\t2\t0\t0\t0\t3\n2\t000442\t3\t0\t1\t0\t2\n", "line 1: the histogram of group 1"},
        {"portrait of another matrix", other({"-a", "dd(1,2)"}), "looks like 'dd(a,b)' output (a matrix of decimals) but its first line has 4 cells"},
        {"matrix dump", own({"-a", "fp", "-v", "4"}), "matrix dump"},
        {"header of another matrix", other({"-a", "fp", "-v", "1"}), "the run header describes 5 rows x 8 columns in 4 groups"},
        {"text after the output", own({"-a", "md"}) + "extra\n", "text after the end of the 'md' output"},
    };
    for (const auto &c : cases) {
        // Every case goes through the same file name, which the messages may quote.
        f.s.write("in.txt", c.input);
        result_t r = f.s.run(kit_bin(), {"names", "-d", "d", "in.txt"});
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": expected '" << c.message << "' in: " << r.err;
    }
    // A failed write is an error too, not a short table.
    f.s.write("in.txt", dd);
    // Every write to /dev/full fails for lack of space, so valid input reaches the error path of
    // the output.
    result_t r = f.s.run(kit_bin(), {"names", "-d", "d", "in.txt"}, "", "/dev/full");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write 'standard output': No space left on device"), std::string::npos) << r.err;
    r = f.s.run(kit_bin(), {"names", "-d", "nowhere", "in.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("'nowhere' is not a directory"), std::string::npos) << r.err;
}

// The walkthrough of the documentation on the bundled example: the four
// planted pairs come out by name, each reversing in its one pair of cell types.
TEST(KitNames, BundledExampleNamesThePlantedPairs)
{
    const fs::path ex = fs::path(KIT_SOURCE_DIR) / "examples" / "table";
    scratch_t s;
    result_t r = s.run(kit_bin(), {"prep", (ex / "expression.tsv").string(), "-s", (ex / "samples.tsv").string(),
                                   "--group-column", "cell_type", "-o", "ex"});
    ASSERT_EQ(r.status, 0) << r.err;
    // -x adds the value of each group pair, which the check of the planted column below reads.
    r = s.run(analysis_bin("rankpair"), {"-r", "-g", "ex/groups.txt", "-m", "ex/ranks.bin", "-a", "dd", "-x"}, "",
              "dd.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    r = s.run(kit_bin(), {"names", "-d", "ex", "dd.txt", "--totals", "totals.tsv"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = tsv_rows(r.out);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"gene_a", "gene_b", "reversals", "T_cell:B_cell", "T_cell:monocyte",
                                                 "B_cell:monocyte"}));
    // The number is the column of the group pair in which the two genes reverse: 3 is
    // T_cell:B_cell, 4 T_cell:monocyte, 5 B_cell:monocyte.
    const std::map<std::pair<std::string, std::string>, size_t> planted = {
        {{"CD3E_like", "MS4A1_like"}, 3}, {{"LYZ_like", "CD79A_like"}, 5},
        {{"IL7R_like", "CD14_like"}, 4}, {{"GZMK_like", "FCN1_like"}, 4}};
    size_t found = 0;
    for (const auto &row : rows) {
        for (const auto &[pair, column] : planted) {
            // Accepts both orders, because which gene comes first in a row depends on its place in
            // the table. The sign of the value depends on it too, so the size alone is tested
            // below.
            if (!((row[0] == pair.first && row[1] == pair.second) || (row[0] == pair.second && row[1] == pair.first)))
                continue;
            ++found;
            EXPECT_EQ(row[2], "1") << row[0] << " " << row[1];
            EXPECT_GT(std::fabs(std::stod(row[column])), 1.9) << row[0] << " " << row[1];
        }
    }
    // Without this count, a planted pair missing from the output would simply never be checked.
    EXPECT_EQ(found, planted.size());
    // A header and the three group pairs.
    EXPECT_EQ(tsv_rows(s.read("totals.tsv")).size(), 4u);
}

} // namespace
