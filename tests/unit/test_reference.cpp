// The primitives and the literal analyses: worked examples, edges and the
// invariants that tie the analyses together.  Built once with the rules of
// rankpair (DD_THRESHOLD 1.0) and once with those of rankpair0 (0.0); the
// expectations follow RULES.dd_threshold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <sstream>

#include "reference/analyses.h"
#include "support/capture.h"
#include "support/matrices.h"
#include "support/matrix_fixture.h"

using namespace rp;
using support::capture;

namespace {

// Not const, because some tests switch RULES.strong while they run. The helpers below pass it on
// at each call and so pick up the change.
rules_t RULES = {0.0f, RP_TEST_DD_THRESHOLD, false, true};
// Has to stay below RULES: within one source file, globals are initialised in the order they are
// defined.
const bool DD1 = RULES.dd_threshold == 1.0f;

// The reset sits in a destructor so that it also happens when a failed ASSERT leaves the test
// early.
struct ThresholdGuard {   // every test leaves the weak test in force
    ~ThresholdGuard() { RULES.strong = false; }
};

// Three rows, three groups of two columns.
Matrix ex3()
{
    // First the number of columns in each group, then the values row by row. The group sizes add
    // up to the row length, here 6.
    return Matrix({2, 2, 2}, {0.25f, 0.25f, 1.0f, 1.0f, 0.5f, 0.5f,
                              0.75f, 1.0f, 0.25f, 0.25f, 0.5f, 0.75f,
                              0.25f, 0.5f, 0.5f, 0.75f, 1.0f, 1.0f});
}

// Four rows, three groups of two columns.
Matrix ex4()
{
    return Matrix({2, 2, 2}, {0.25f, 0.25f, 1.0f, 1.0f, 0.5f, 0.25f,
                              1.0f, 0.75f, 0.25f, 0.5f, 0.75f, 0.5f,
                              0.5f, 1.0f, 0.5f, 0.25f, 0.25f, 1.0f,
                              0.75f, 0.5f, 0.75f, 0.75f, 1.0f, 0.75f});
}

// These helpers return as a string what an analysis prints. In dd, x asks for the value of each
// group pair in front of the count; in md the fixed true asks for the column of per-pair codes.
std::string dd(const Matrix &m, bool x) { return capture([&](FILE *f) { _deltadelta_by_row_pairs(m.ptr(), RULES, x, f); }); }
std::string mdd(const Matrix &m) { return capture([&](FILE *f) { _gene_participation(m.ptr(), RULES, f); }); }
std::string fp(const Matrix &m) { return capture([&](FILE *f) { _count_fixed_pairs_by_column_group(m.ptr(), RULES, f); }); }
std::string md(const Matrix &m) { return capture([&](FILE *f) { _delta_by_column_group(m.ptr(), RULES, true, f); }); }
std::string portrait(const Matrix &m, const char *a)
{
    return capture([&](FILE *f) { _gene_pair_portrait(m.ptr(), RULES, a, f); });
}

} // namespace

TEST(Primitives, Nchoose2)
{
    // Indexed by n; 0 and 1 have no pairs and must give 0.
    const int64_t want[] = {0, 0, 1, 3, 6, 10, 15, 21, 28, 36};
    for (int n = 0; n < 10; n++)
        EXPECT_EQ(_nchoose2(n), want[n]) << n;
    EXPECT_EQ(_nchoose2(46342), 1073767311LL);        // product past INT_MAX
    // n * (n - 1) is about 1.84e19 here, beyond the signed 64-bit range, although the half of it
    // does fit.
    EXPECT_EQ(_nchoose2(4294967295LL), 9223372030412324865LL);
}

TEST(Primitives, MeanDifference)
{
    // The direction is -1 when a is below b in every column, +1 when it is above in every column,
    // and 0 otherwise. The difference is the mean of b - a: {1.0, 0.75} against {0.5, 0.25} gives
    // -0.5 twice, so direction +1 and d = -0.5.
    struct Case { std::vector<float> a, b; int dir; float d; };
    const Case cases[] = {
        {{0.25f, 0.5f, 0.75f}, {0.5f, 0.75f, 1.0f}, -1, 0.25f},
        {{1.0f, 0.75f}, {0.5f, 0.25f}, +1, -0.5f},
        {{0.25f}, {1.0f}, -1, 0.75f},
        {{0.5f, 0.25f}, {0.5f, 0.75f}, 0, 0},     // first-column tie
        {{0.25f, 0.5f}, {0.5f, 0.5f}, 0, 0},      // later tie
        {{0.75f, 0.25f}, {0.5f, 0.5f}, 0, 0},     // later column crosses
        {{0.25f, 0.75f}, {0.5f, 0.5f}, 0, 0},
    };
    for (const Case &c : cases) {
        // 42 is a marker no case can produce, so a write to d without a direction would show.
        float d = 42.0f;
        const int N = (int)c.a.size();
        EXPECT_EQ(_mean_difference(c.a.data(), c.b.data(), N, &d), c.dir);
        EXPECT_EQ(d, c.dir ? c.d : 42.0f);          // untouched when 0
        float e = 42.0f;
        EXPECT_EQ(_mean_difference(c.b.data(), c.a.data(), N, &e), -c.dir);
        if (c.dir) {
            EXPECT_EQ(e, -d);                        // exact negation
        }
    }
    // An empty group reads nothing and has no direction.
    std::vector<float> none;
    float d = 42.0f;
    EXPECT_EQ(_mean_difference(none.data(), none.data(), 0, &d), 0);
    EXPECT_EQ(d, 42.0f);
}

TEST(Primitives, SumsInColumnOrder)
{
    // (1e-8 + 1) + 1e-8 ... in the literal order differs from a pairwise sum.
    std::vector<float> a(5, 0.0f), b = {0.5f, 1e-8f, 1e-8f, 1e-8f, 1e-8f};
    for (int i = 0; i < 5; i++)
        a[i] = 0.0f, b[i] += 0.25f;
    // With a all zero the column differences are b itself, so want is the plain float sum from the
    // first column to the last, divided once at the end.
    float d = 0, want = b[0];
    for (int i = 1; i < 5; i++)
        want = b[i] + want;
    ASSERT_EQ(_mean_difference(a.data(), b.data(), 5, &d), -1);
    EXPECT_EQ(d, want / 5.0f);
}

TEST(Primitives, ReversalAndThresholds)
{
    // A reversal needs two opposite, non-zero directions; a 0 on either side rules it out.
    EXPECT_TRUE(IS_REVERSAL(-1, 1));
    EXPECT_TRUE(IS_REVERSAL(1, -1));
    for (auto [x, y] : {std::pair{1, 1}, {-1, -1}, {0, 1}, {-1, 0}, {0, 0}})
        EXPECT_FALSE(IS_REVERSAL(x, y));
    EXPECT_FALSE(RULES.strong);
    // The tested quantity is the distance between the two differences: 0.5 and -0.5 are 1.0 apart,
    // which passes a threshold of 0.0 but not one of 1.0.
    EXPECT_EQ(_dd_threshold_weak(RULES, 0.5f, -0.5f), !DD1);      // exactly 1.0: strict
    EXPECT_TRUE(_dd_threshold_weak(RULES, 0.75f, -0.5f));
    EXPECT_EQ(_dd_threshold_weak(RULES, 0.25f, -0.25f), !DD1);
    EXPECT_EQ(_dd_threshold_strong(RULES, 0.75f, -0.5f), _dd_threshold_weak(RULES, 0.75f, -0.5f));
    // Binds only in the build with threshold 1.0, where a distance of 0.5 has to fail.
    EXPECT_FALSE(_dd_threshold_strong(RULES, 0.0f, -0.5f) && DD1);
}

TEST(DeltaDelta, WorkedExample)
{
    ThresholdGuard g;
    Matrix m = ex3();
    // The count columns stand for group pairs (1,2), (1,3) and (2,3). Rows 1 and 2 differ by
    // +0.625 in group 1 and -0.75 in group 2, so their value is -0.75 - 0.625 = -1.375 and counts
    // under both thresholds. Rows 1 and 3 reach only 0.5 - (-0.375) = 0.875, which counts under
    // 0.0 alone. The last line holds the totals.
    const std::string plain = DD1 ? "1\t2\t1\n1\t3\t0\n2\t3\t0\n>\t>\t1\t0\t0\n"
                                  : "1\t2\t1\n1\t3\t1\n2\t3\t2\n>\t>\t2\t1\t1\n";
    const std::string full = DD1
        ? "1\t2\t-1.375e+00\t0\t0\t1\n1\t3\t0\t0\t0\t0\n2\t3\t0\t0\t0\t0\n>\t>\t1\t0\t0\n"
        : "1\t2\t-1.375e+00\t0\t0\t1\n1\t3\t0\t0\t+8.750e-01\t1\n2\t3\t+8.750e-01\t+8.750e-01\t0\t2\n>\t>\t2\t1\t1\n";
    for (bool strong : {false, true}) {
        RULES.strong = strong;
        EXPECT_EQ(dd(m, false), plain);
        EXPECT_EQ(dd(m, true), full);
    }
}

TEST(DeltaDelta, Edges)
{
    // One group leaves no group pair, so the row pair gets a bare count of 0 and the totals line
    // has no numbers.
    Matrix one_group({3}, {0.25f, 0.5f, 0.75f, 0.5f, 0.75f, 1.0f});
    EXPECT_EQ(dd(one_group, true), "1\t2\t0\n>\t>\n");
    // One row leaves no row pair: the totals line is printed alone, all zeros. The same goes for a
    // matrix without rows.
    Matrix one_row({2, 2, 2}, {0.25f, 0.5f, 0.75f, 0.5f, 0.75f, 1.0f});
    EXPECT_EQ(dd(one_row, true), ">\t>\t0\t0\t0\n");
    Matrix no_rows({2, 2}, {});
    EXPECT_EQ(dd(no_rows, false), ">\t>\t0\n");
    // A delta-delta of exactly the threshold does not count: 0.5 - (-0.5).
    Matrix exact({2, 2}, {0.25f, 0.25f, 0.75f, 0.75f,
                          0.75f, 0.75f, 0.25f, 0.25f});
    EXPECT_EQ(dd(exact, true), DD1 ? "1\t2\t0\t0\n>\t>\t0\n" : "1\t2\t-1.000e+00\t1\n>\t>\t1\n");
}

TEST(GeneParticipation, WorkedExample)
{
    ThresholdGuard g;
    Matrix m = ex3();
    // Three lines per row: how many partners it reverses against in each group pair, the value of
    // largest magnitude, and that partner's number, 0 for none. The sign is the row's own: row 1
    // rises by 0.75 from group 1 to group 2 while row 2 falls by 0.625, so row 1 shows +1.375 and
    // row 2 -1.375. Under threshold 0.0 row 2 has two partners there, and 1.375 beats 0.875.
    const std::string want = DD1
        ? "CO\t1\t0\t0\nVA\t+1.375\t+0.000\t+0.000\nID\t2\t0\t0\n"
          "CO\t1\t0\t0\nVA\t-1.375\t+0.000\t+0.000\nID\t1\t0\t0\n"
          "CO\t0\t0\t0\nVA\t+0.000\t+0.000\t+0.000\nID\t0\t0\t0\n"
        : "CO\t1\t0\t1\nVA\t+1.375\t+0.000\t-0.875\nID\t2\t0\t3\n"
          "CO\t2\t1\t0\nVA\t-1.375\t-0.875\t+0.000\nID\t1\t3\t0\n"
          "CO\t1\t1\t1\nVA\t+0.875\t+0.875\t+0.875\nID\t2\t2\t1\n";
    for (bool strong : {false, true}) {
        RULES.strong = strong;
        EXPECT_EQ(mdd(m), want);
    }
}

TEST(GeneParticipation, TiesGoToTheLowestPartner)
{
    // Rows 1 and 3 are identical, so both reverse against row 2 with the same
    // magnitude; row 2 names partner 1.  One group: lines without entries.
    Matrix m({2, 2}, {0.125f, 0.125f, 1.0f, 1.0f,
                      1.0f, 1.0f, 0.125f, 0.125f,
                      0.125f, 0.125f, 1.0f, 1.0f});
    EXPECT_EQ(mdd(m), "CO\t1\nVA\t+1.750\nID\t2\n"
                      "CO\t2\nVA\t-1.750\nID\t1\n"
                      "CO\t1\nVA\t+1.750\nID\t2\n");
    // Without a group pair the three labels still appear for each row. A lone row, below, has its
    // columns but no partner, so count, value and number are 0.
    Matrix one_group({2}, {0.25f, 0.5f, 0.5f, 0.75f});
    EXPECT_EQ(mdd(one_group), "CO\nVA\nID\nCO\nVA\nID\n");
    Matrix one_row({2, 2}, {0.25f, 0.5f, 0.5f, 0.75f});
    EXPECT_EQ(mdd(one_row), "CO\t0\nVA\t+0.000\nID\t0\n");
}

TEST(Portrait, WorkedExampleAndSwap)
{
    Matrix m = ex4();
    // Rows 1 and 2 differ by 0.625, -0.625 and 0.25 in the three groups. Groups 1 and 2 reverse
    // with -1.25; groups 2 and 3 reverse with 0.25 + 0.625 = 0.875, which only threshold 0.0 lets
    // through. Groups 1 and 3 point the same way and stay 0. Entries go above the diagonal of a
    // groups x groups table.
    const std::string l23 = DD1 ? "0.000" : "0.875";
    EXPECT_EQ(portrait(m, "dd(1,2)"),
              "0.000\t-1.250\t0.000\n0.000\t0.000\t" + l23 + "\n0.000\t0.000\t0.000\n");
    EXPECT_EQ(portrait(m, "dd(2,1)"),
              std::string("0.000\t1.250\t0.000\n0.000\t0.000\t") + (DD1 ? "0.000" : "-0.875") +
                  "\n0.000\t0.000\t0.000\n");
}

TEST(Portrait, Parse)
{
    Matrix m = ex4();
    const std::string want = portrait(m, "dd(1,2)");
    // Without this, the cases expected to match would also pass if portrait printed nothing at
    // all.
    ASSERT_FALSE(want.empty());
    struct Case { const char *analysis; bool same; };
    // Parsing stops after the second number, so the closing bracket and anything behind it are
    // optional. Blanks and a plus sign may precede a number, but a blank before the comma or
    // around "dd" breaks the match. A refused request prints nothing.
    const Case cases[] = {
        {"dd(1,2", true}, {"dd(1,2)xyz", true}, {"dd(1, 2)", true}, {"dd( +1,\t2)", true},
        {"dd(1 ,2)", false}, {"dd(a,b)", false}, {"DD(1,2)", false}, {"dd(1)", false},
        {"dd(,2)", false}, {" dd(1,2)", false}, {"dd (1,2)", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(portrait(m, c.analysis), c.same ? want : "") << c.analysis;

    // The same row twice is reported on stderr, which has to be captured before the call, and
    // leaves the output empty.
    testing::internal::CaptureStderr();
    EXPECT_EQ(portrait(m, "dd(3,3)"), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Specify DIFFERENT rows!\n");
    Matrix one_group({2}, {0.25f, 0.5f, 0.5f, 0.75f});
    EXPECT_EQ(portrait(one_group, "dd(1,2)"), "0.000\n");
}

TEST(PortraitDeathTest, RowsOutsideTheMatrix)
{
    Matrix m = ex4();
    // Numbers too large for an int are included: they must be refused as out of range and not wrap
    // round to a valid row.
    for (const char *a : {"dd(0,2)", "dd(1,5)", "dd(-1,2)", "dd(1,2147483648)", "dd(99999999999,1)"}) {
        const std::string msg = std::string("Row numbers in \"") + a +
                                "\" must lie between 1 and 4, the number of rows.\n";
        // The call runs in a child process, since it ends the program. The message quotes the
        // request as it was typed.
        EXPECT_EXIT(portrait(m, a), testing::ExitedWithCode(255), testing::HasSubstr(msg)) << a;
    }
}

TEST(FixedPairs, WorkedExampleAndEdges)
{
    // Counts, for each group, the row pairs with a direction there. In group 1 of ex4, rows 2 and
    // 3 cross (1.0 > 0.5 but 0.75 < 1.0), and so do rows 3 and 4, which leaves 4 of the 6 pairs.
    EXPECT_EQ(fp(ex4()), "4\t5\t3\n");
    Matrix one_row({2, 2, 2}, {0.25f, 0.5f, 0.75f, 0.5f, 0.75f, 1.0f});
    EXPECT_EQ(fp(one_row), "0\t0\t0\n");
    Matrix one_group({3}, {0.25f, 0.5f, 0.75f, 0.5f, 0.75f, 1.0f});
    EXPECT_EQ(fp(one_group), "1\n");
    // Two rows of four columns. The empty group has no direction to count, and in the last group
    // the rows cross (0.75 < 1.0, 0.5 > 0.25).
    Matrix empty_group({0, 2, 2}, {0.25f, 0.5f, 0.75f, 0.5f, 0.5f, 0.75f, 1.0f, 0.25f});
    EXPECT_EQ(fp(empty_group), "0\t1\t0\n");
}

TEST(MarginalisedDelta, WorkedExampleAndEdges)
{
    // Each line has the group, one code per row pair in the order 12, 13, 14, 23, 24, 34, and the
    // number of pairs with codes 0 to 4. Group 1 gives 444202: one 0, two 2s and three 4s, where 2
    // marks a pair without direction. In the flag line the fourth pair, rows 2 and 3, is 0; it has
    // code 2 in all three groups.
    std::string flags = RULES.flag_line ? "#\t111011\n" : "";
    EXPECT_EQ(md(ex4()), "1\t444202\t1\t0\t2\t0\t3\n"
                         "2\t000244\t3\t0\t1\t0\t2\n"
                         "3\t424242\t0\t0\t3\t0\t3\n" + flags);
    Matrix one_row({2, 2}, {0.25f, 0.5f, 0.75f, 0.5f});
    EXPECT_EQ(md(one_row), std::string("1\t\t0\t0\t0\t0\t0\n2\t\t0\t0\t0\t0\t0\n") +
                               (RULES.flag_line ? "#\t\n" : ""));
    // With false the code column goes and the counts and flag line stay. The temporary matrix
    // lives until the call has returned, so its pointer is valid throughout.
    EXPECT_EQ(capture([&](FILE *f) { _delta_by_column_group(ex4().ptr(), RULES, false, f); }),
              "1\t1\t0\t2\t0\t3\n2\t3\t0\t1\t0\t2\n3\t0\t0\t3\t0\t3\n" + flags);
}

TEST(MarginalisedDeltaDeathTest, DiscretizeRefusesZero)
{
    EXPECT_EQ(_discretize(RULES, -0.5f), 0);
    EXPECT_EQ(_discretize(RULES, 0.5f), 4);
    // Zero is the caller's to sort out beforehand, and the check is an abort whose text names the
    // condition, so this test needs a build with assertions on.
    EXPECT_DEATH(_discretize(RULES, 0.0f), "d != 0");
}

// Invariants on random correlated matrices: "dd" row margins add up to its
// totals, "mdd" counts are twice the "dd" totals, "md" bins add up to the
// pair count, and swapping the rows of a portrait negates it.
TEST(Invariants, RandomCorrelatedMatrices)
{
    ThresholdGuard g;
    // The last shape has a single group and so no group pairs: totals and co are empty, and the
    // sums must still come out as 0.
    const std::vector<std::vector<uint32_t>> shapes = {{2, 3, 4}, {1, 5, 2, 2}, {3, 3, 3, 3, 3}, {6}};
    unsigned seed = 1;
    for (const auto &sizes : shapes)
        for (uint32_t rows : {2u, 7u, 30u})
            for (bool strong : {false, true}) {
                RULES.strong = strong;
                // A new seed each time round, so the weak and the strong test run on different
                // matrices.
                std::mt19937 rng(seed++);
                Matrix m(sizes, support::correlated_ranks(rows, sizes, rng, 0.03, 64));
                const size_t G = sizes.size(), GP = G * (G - 1) / 2;

                std::istringstream d(dd(m, false));
                std::string line;
                std::vector<int64_t> totals(GP, 0);
                int64_t margins = 0, total = 0, lines = 0;
                while (std::getline(d, line)) {
                    std::istringstream ls(line);
                    std::string a, b;
                    ls >> a >> b;
                    if (a == ">") {
                        for (size_t k = 0; k < GP; k++) {
                            ls >> totals[k];
                            total += totals[k];
                        }
                    } else {
                        int64_t c;
                        ls >> c;
                        margins += c;
                        lines++;
                    }
                }
                // A line is printed for each row pair, including those that count nothing.
                EXPECT_EQ(lines, (int64_t)rows * (rows - 1) / 2);
                EXPECT_EQ(margins, total);

                std::istringstream p(mdd(m));
                std::vector<int64_t> co(GP, 0);
                while (std::getline(p, line))
                    if (line.rfind("CO", 0) == 0) {
                        // Skips the label. Each reversal is counted once for either row of its
                        // pair, hence the factor of 2 against the totals.
                        std::istringstream ls(line.substr(2));
                        for (size_t k = 0; k < GP; k++) {
                            int64_t c;
                            ls >> c;
                            co[k] += c;
                        }
                    }
                for (size_t k = 0; k < GP; k++)
                    EXPECT_EQ(co[k], 2 * totals[k]);

                std::istringstream h(md(m));
                // Stops after G lines, before a flag line could be read as a group.
                for (size_t gi = 0; gi < G && std::getline(h, line); gi++) {
                    std::istringstream ls(line);
                    std::string num, chars;
                    // Relies on at least two rows: with one row the code column is empty, and
                    // reading by whitespace would take the first count for it.
                    ls >> num >> chars;
                    int64_t sum = 0, c;
                    while (ls >> c)
                        sum += c;
                    EXPECT_EQ(sum, (int64_t)rows * (rows - 1) / 2);
                }

                // Rows 1 and 2 exist in each shape because the smallest matrix has two rows.
                const std::string ab = portrait(m, "dd(1,2)"), ba = portrait(m, "dd(2,1)");
                std::istringstream x(ab), y(ba);
                std::string u, v;
                // Reads both tables entry by entry. Zeros are compared as text, so swapping the
                // rows must not turn 0.000 into -0.000; other entries must be exact negatives.
                while (x >> u && y >> v) {
                    if (std::stod(u) == 0)
                        EXPECT_EQ(u, v);
                    else
                        EXPECT_EQ(std::stod(u), -std::stod(v));
                }
            }
}
