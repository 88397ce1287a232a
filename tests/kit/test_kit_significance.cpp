// reversals --relaxed, --summary, --permutations: the library's values by
// name, the groups where no order can be consistent, the errors.
#include "kit_run.h"
#include "rankpair/rankpair.h"

#include <gtest/gtest.h>
#include <iomanip>
#include <sstream>

using namespace kit_test;

namespace {

// The bundled matrix, loaded for direct library calls. The sizes add up to 5 + 6 + 4 + 5 = 20, the
// column count view() gives, and must change with the data file. The view points into values, so
// it must not outlive this object.
struct example_t {
    std::vector<uint32_t> sizes{5, 6, 4, 5};
    std::vector<float> values;
    uint32_t rows = 0;
    example_t()
    {
        std::istringstream in(slurp(std::string(KIT_SOURCE_DIR) + "/examples/random_matrix.tab"));
        // Each line read counts as one row, while the numbers go into one flat row-major array, so
        // row r starts at values[r * 20].
        for (std::string line; std::getline(in, line); rows++) {
            std::istringstream s(line);
            for (float v; s >> v;)
                values.push_back(v);
        }
    }
    rankpair::matrix_view view() const { return {rows, 20, values.data(), 0, sizes}; }
};

// Splits tab-separated output into rows of fields. An empty line gives an empty row, and an empty
// last field is dropped: "a\tb\t" gives two fields, not three.
std::vector<std::vector<std::string>> table(const std::string &text)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::istringstream s(line);
        for (std::string x; std::getline(s, x, '\t');)
            f.push_back(x);
        rows.push_back(f);
    }
    return rows;
}

// The common command line with groups and matrix but no options; the tests append their own.
std::vector<std::string> example_args()
{
    const std::string ex = std::string(KIT_SOURCE_DIR) + "/examples/";
    return {"reversals", "-g", ex + "random_groups.txt", "-m", ex + "random_matrix.tab"};
}

TEST(KitSignificance, RelaxedListAndSummaryAreTheLibrarysValues)
{
    scratch_t s;
    std::vector<std::string> args = example_args();
    // These values must stay equal to those set on o, q and pq below, because the test compares
    // the command's output with library calls made under the same settings.
    for (const char *a : {"--relaxed", "0.05", "--fdr", "0.05", "--summary", "sum.tsv", "--permutations", "7",
                          "--seed", "3", "--dd-threshold", "0.3"})
        args.push_back(a);
    const result_t r = s.run(kit_bin(), args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The group of 4 samples cannot be consistent at 0.05 (2^-4 > 0.05): said once.
    EXPECT_NE(r.err.find("group '3' has 4 samples"), std::string::npos) << r.err;
    // Five samples are enough: 2^-5 = 0.031 is within 0.05, so group 1 must not be named.
    EXPECT_EQ(r.err.find("group '1'"), std::string::npos) << r.err;

    const example_t ex;
    rankpair::options o;
    o.rules.dd_threshold = 0.3f;
    rankpair::relaxed_request q;
    q.alpha = 0.05;
    q.fdr = 0.05;
    std::vector<rankpair::relaxed_reversal> want;
    // Batches are appended in the order they arrive, so want can be matched to the printed rows by
    // position. Returning true lets the run go on.
    q.sink = [&](std::span<const rankpair::relaxed_reversal> b) {
        want.insert(want.end(), b.begin(), b.end());
        return true;
    };
    const auto rel = rankpair::relaxed(ex.view(), o, q);
    ASSERT_TRUE(rel.ok());
    const auto lines = table(r.out);
    // One header line comes before the reversals. The size is asserted, not just expected, because
    // the loop below indexes lines by want's length.
    ASSERT_EQ(lines.size(), want.size() + 1);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(lines[0].size(), 15u);
    for (size_t i = 0; i < want.size(); i++) {
        const auto &f = lines[i + 1];
        ASSERT_EQ(f.size(), 15u);
        // Genes by 1-based number without --genes, groups by number.
        EXPECT_EQ(f[0], std::to_string(want[i].row_a + 1));
        EXPECT_EQ(f[1], std::to_string(want[i].row_b + 1));
        EXPECT_EQ(f[2], std::to_string(want[i].group_1 + 1));
        EXPECT_EQ(f[4], std::to_string(want[i].k1));
        EXPECT_EQ(f[6], std::to_string(want[i].l1));
        EXPECT_EQ(std::stod(f[13]), want[i].p);   // shortest text, read back exactly
        EXPECT_EQ(std::stod(f[14]), want[i].q);
        // With --fdr 0.05 no row with a larger q may be listed.
        EXPECT_LE(want[i].q, 0.05);
    }

    // The same o goes to all three library calls, so the dd threshold of 0.3 applies to the strict
    // and permutation columns too.
    const auto strict = rankpair::strict_significance(ex.view(), o);
    rankpair::permutation_request pq;
    pq.permutations = 7;
    pq.seed = 3;
    const auto perm = rankpair::permutation_check(ex.view(), o, pq);
    const auto sum = table(s.read("sum.tsv"));
    // Four groups make 4 * 3 / 2 = 6 group pairs, plus the header.
    ASSERT_EQ(sum.size(), 7u);
    ASSERT_EQ(sum[0].size(), 16u);
    EXPECT_EQ(sum[0][6], "strict_q");
    // Row k + 1 of the file, strict.value[k], perm.value[k] and rel.value.pairs[k] must all
    // describe the same group pair, so this also checks their common order.
    for (size_t k = 0; k < 6; k++) {
        const auto &f = sum[k + 1];
        EXPECT_EQ(std::stoll(f[4]), strict.value[k].reversals);
        EXPECT_EQ(std::stod(f[6]), strict.value[k].q);
        EXPECT_EQ(std::stoll(f[7]), perm.value[k].observed);
        // A mean over 7 permutations is often a fraction such as 10/7, so equality holds only if
        // the text carries enough digits to restore the double.
        EXPECT_EQ(std::stod(f[8]), perm.value[k].mean);
        EXPECT_EQ(std::stoll(f[13]), rel.value.pairs[k].reversing);
        EXPECT_EQ(std::stoll(f[14]), rel.value.pairs[k].selected);
    }
}

TEST(KitSignificance, SummaryAloneKeepsTheCountedReversals)
{
    scratch_t s;
    std::vector<std::string> plain = example_args(), with = example_args();
    for (const char *a : {"--groups", "1,2", "--summary", "sum.tsv"})
        with.push_back(a);
    plain.push_back("--groups");
    plain.push_back("1,2");
    // The two runs differ only in --summary, so any difference in standard output comes from that
    // option.
    const result_t a = s.run(kit_bin(), plain), b = s.run(kit_bin(), with);
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(table(s.read("sum.tsv")).size(), 2u);   // the header and the one group pair
}

#ifdef KIT_HAS_REPORT
TEST(KitSignificance, ReportShowsTheStrictQ)
{
    scratch_t s;
    const std::string ex = std::string(KIT_SOURCE_DIR) + "/examples/table/";
    // prep has to run first: it writes the directory d that both report and reversals read.
    ASSERT_EQ(s.run(kit_bin(), {"prep", ex + "expression.tsv", "-s", ex + "samples.tsv", "--group-column",
                                "cell_type", "-o", "d"})
                  .status,
              0);
    ASSERT_EQ(s.run(kit_bin(), {"report", "d", "-o", "r.html"}).status, 0);
    ASSERT_EQ(s.run(kit_bin(), {"reversals", "-d", "d", "--summary", "sum.tsv", "-o", "rev.tsv"}).status, 0);
    const std::string html = s.read("r.html");
    // When the table is missing, b is npos and the second search also gives npos. The assertion
    // has to come before substr, which throws on such a start.
    const size_t b = html.find("<table id=\"pair-counts\""), e = html.find("</table>", b);
    ASSERT_NE(b, std::string::npos);
    const std::string t = html.substr(b, e - b);
    EXPECT_NE(t.find("<th class=\"n\">strict q</th>"), std::string::npos);
    const auto sum = table(s.read("sum.tsv"));
    ASSERT_EQ(sum.size(), 4u);   // three cell types
    for (size_t k = 1; k < sum.size(); k++) {
        // Each group pair's row: its strict reversals, grouped by thousands,
        // and its q as a sort value.
        std::ostringstream v;
        // Column 6 is strict_q. It is printed again with nine significant digits to match the
        // page's text: 2/70 would become data-v="0.0285714286".
        v << "data-v=\"" << std::setprecision(9) << std::stod(sum[k][6]) << "\"";
        EXPECT_NE(t.find(v.str()), std::string::npos) << v.str();
    }
}
#endif

TEST(KitSignificance, ClearErrors)
{
    // Options added to a valid command line, and a fragment that the error text must contain.
    struct case_t {
        std::vector<std::string> extra;
        std::string message;
    };
    const std::vector<case_t> cases = {
        {{"--relaxed", "0.7"}, "--relaxed takes a level"},
        {{"--relaxed", "0.05", "--fdr", "0"}, "--fdr takes"},
        {{"--permutations", "10"}, "--summary FILE"},
        {{"--relaxed", "0.05", "--top", "3"}, "--top"},
        {{"--summary", "-"}, "--summary -"},
    };
    scratch_t s;
    // The arguments are rebuilt for each case, so one bad option can't carry over into the next
    // run.
    for (const case_t &c : cases) {
        std::vector<std::string> args = example_args();
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const result_t r = s.run(kit_bin(), args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

} // namespace
