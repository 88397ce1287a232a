// The exact tests against R (fisher.test, p.adjust, qbinom) and against
// plain recounts: thresholds, p and q of every pair, the pairs selected,
// the strict q, the permutation counts.
#include "rankpair/rankpair.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <iomanip>
#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

// A row-major matrix whose columns are laid out group after group, with sizes giving the width of
// each group. The column count is derived from sizes, so sizes must be set before values is sized
// or indexed.
struct matrix_t {
    uint32_t rows = 0;
    std::vector<uint32_t> sizes;
    std::vector<float> values;
    uint32_t columns() const
    {
        uint32_t c = 0;
        for (uint32_t s : sizes)
            c += s;
        return c;
    }
    // The view points into values, so the matrix must stay alive and unresized while a library
    // call uses it.
    rankpair::matrix_view view() const { return {rows, columns(), values.data(), 0, sizes}; }
    // The cast keeps the index from wrapping at 32 bits on a large matrix.
    float at(uint32_t r, uint32_t c) const { return values[(size_t)r * columns() + c]; }
};

// Each row a level per group and noise around it, on `levels` steps so
// that ties are common: pairs whose levels are far apart in a group are
// consistent there, and the levels of the groups are independent, so many
// pairs reverse.
matrix_t random_matrix(uint32_t rows, std::vector<uint32_t> sizes, int levels, unsigned seed)
{
    matrix_t m;
    m.rows = rows;
    // The sizes are moved in before columns() is used below; with them still empty, values would
    // be resized to nothing.
    m.sizes = std::move(sizes);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    m.values.resize((size_t)rows * m.columns());
    for (uint32_t r = 0; r < rows; r++) {
        uint32_t c = 0;
        for (uint32_t n : m.sizes) {
            // A fresh level is drawn for each row and group, which lets the order of two rows
            // change from one group to the next.
            const double level = u(gen);
            for (uint32_t i = 0; i < n; i++, c++) {
                // The noise moves a value by at most 0.125 either way, and the clamp keeps the
                // step computed below in range.
                const double x = std::clamp(level + 0.25 * (u(gen) - 0.5), 0.0, 1.0);
                // Results lie on the steps 1/levels to 1. With 5 levels, x = 0.5 gives 1 +
                // (int)2.0 = 3, stored as 3/5 = 0.6.
                m.values[(size_t)r * m.columns() + c] = (float)(1 + (int)(x * (levels - 1))) / (float)levels;
            }
        }
    }
    return m;
}

// A file that can't be opened gives zero rows and no error here, so callers should check the row
// count.
matrix_t bundled_example()
{
    matrix_t m;
    m.sizes = {5, 6, 4, 5};
    std::ifstream in(std::string(RP_SOURCE_DIR) + "/examples/random_matrix.tab");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        for (float v; s >> v;)
            m.values.push_back(v);
        m.rows++;
    }
    return m;
}

bool have_r() { return std::string(RSCRIPT).size() > 0; }
// GTEST_SKIP returns from the function it stands in, so this has to be used directly in a test's
// body, ahead of the first call that runs R.
#define NEED_R()                                                                                                       \
    if (!have_r())                                                                                                     \
    GTEST_SKIP() << "Rscript not found: the comparison with R is skipped (install r-base-core)"

// The process id keeps test processes that run side by side out of each other's files. Within one
// process the same name gives the same path, so each user removes its files when done.
std::string temp_path(const std::string &name)
{
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/rp_significance_" + std::to_string(::getpid()) + "_" + name;
}

// Lines R prints for an expression.
std::vector<std::string> r_lines(const std::string &expr)
{
    const std::string script = temp_path("expr.R"), out = temp_path("expr.out");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // script before Rscript opens it.
    std::ofstream(script) << expr << "\n";
    const std::string cmd = std::string(RSCRIPT) + " " + script + " > " + out;
    // An ASSERT can't be used in a function that returns a value. After a failed command the lines
    // found are still returned, so callers must check their number before indexing.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(out);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    std::remove(script.c_str());
    std::remove(out.c_str());
    return lines;
}

// The tolerance is relative because p can be tiny: an absolute 1e-9 would accept any wrong value
// near 1e-20. Zero is compared exactly, as it can't be a divisor.
void expect_relative(double got, double want, const std::string &what)
{
    if (want == 0.0)
        EXPECT_EQ(got, 0.0) << what;
    else
        EXPECT_LE(std::fabs(got - want) / std::fabs(want), 1e-9) << what << ": " << got << " vs R " << want;
}

TEST(Formulas, BinomialThresholdsAreQbinomPlusOne)
{
    NEED_R();
    const std::vector<double> alphas = {0.001, 0.01, 0.05, 0.2, 0.4999};
    std::string expr = "for (a in c(0.001, 0.01, 0.05, 0.2, 0.4999)) cat(qbinom(a, 1:300, 0.5, lower.tail = FALSE) + 1, "
                       "sep = '\\n')";
    const std::vector<std::string> lines = r_lines(expr);
    ASSERT_EQ(lines.size(), alphas.size() * 300);
    for (size_t i = 0; i < alphas.size(); i++)
        for (uint32_t n = 1; n <= 300; n++)
            EXPECT_EQ(rankpair::binomial_threshold(n, alphas[i]), std::stoul(lines[i * 300 + n - 1]))
                << "n " << n << ", alpha " << alphas[i];
    // Unreachable exactly while 2^-n > alpha.
    EXPECT_EQ(rankpair::binomial_threshold(6, 0.01), 7u);
    // Six columns can't reach 0.01, since 2^-6 = 0.0156, and get n + 1 = 7. Seven can, with 2^-7 =
    // 0.0078, but only if all 7 agree. The same threshold thus means unreachable in one case and
    // reachable in the other.
    EXPECT_EQ(rankpair::binomial_threshold(7, 0.01), 7u);
    // Here 2^-4 = 0.0625 is too large and 2^-5 = 0.031 is not, so both sizes give 5.
    EXPECT_EQ(rankpair::binomial_threshold(4, 0.05), 5u);
    EXPECT_EQ(rankpair::binomial_threshold(5, 0.05), 5u);
}

TEST(Formulas, FisherTablesMatchFisherTest)
{
    NEED_R();
    // Equal sizes (symmetric tables tie), unequal, a group of one, and
    // sizes where the smallest p are far below double's range.
    const std::vector<std::pair<uint32_t, uint32_t>> sizes = {{1, 1}, {4, 4}, {4, 5}, {5, 11}, {14, 15}, {1, 9}, {40, 60}};
    for (auto [n1, n2] : sizes) {
        const rankpair::fisher_table t = rankpair::fisher_p_table(n1, n2);
        std::ostringstream e;
        // R varies b fastest, so cell (a, b) is printed on line a * (n2 + 1) + b, the index used
        // below. The table sets a out of n1 against b out of n2, and 17 digits carry a double
        // through text unchanged.
        e << "for (a in 0:" << n1 << ") for (b in 0:" << n2 << ") cat(sprintf('%.17g', fisher.test(matrix(c(a, b, "
          << n1 << " - a, " << n2 << " - b), 2))$p.value), sep = '\\n')";
        const std::vector<std::string> lines = r_lines(e.str());
        ASSERT_EQ(lines.size(), (size_t)(n1 + 1) * (n2 + 1));
        for (uint32_t a = 0; a <= n1; a++)
            for (uint32_t b = 0; b <= n2; b++)
                expect_relative(std::exp(t.log_at(a, b)), std::stod(lines[a * (n2 + 1) + b]),
                                "n " + std::to_string(n1) + "," + std::to_string(n2) + " cell " + std::to_string(a) +
                                    "," + std::to_string(b));
    }
    // Past double's range the log stays finite: C(1000, 500) ~ 1e299.
    const rankpair::fisher_table big = rankpair::fisher_p_table(600, 600);
    // The two opposite extreme tables each have probability 1 / C(1200, 600), hence the log 2.
    // That binomial is about 10^359, so the p itself would be zero as a double and only its log
    // can be compared.
    EXPECT_NEAR(big.log_at(600, 0), std::log(2.0) - (std::lgamma(1201.0) - 2 * std::lgamma(601.0)), 1e-9);
    EXPECT_TRUE(std::isfinite(big.log_at(600, 0)));
}

TEST(Formulas, StrictPIsTheExtremeTable)
{
    for (auto [n1, n2] : std::vector<std::pair<uint32_t, uint32_t>>{{4, 4}, {5, 11}, {14, 15}, {1, 1}}) {
        const rankpair::fisher_table t = rankpair::fisher_p_table(n1, n2);
        // Cell (n1, 0) is the table where all of the first group and none of the second go one
        // way, which is what a strict reversal amounts to.
        expect_relative(rankpair::strict_p(n1, n2), std::exp(t.log_at(n1, 0)), "strict");
    }
    // Two of the C(8, 4) = 70 equally likely splits are this extreme.
    EXPECT_NEAR(rankpair::strict_p(4, 4), 2.0 / 70.0, 1e-15);   // 0.029
}

// R's output for a matrix: thresholds per group; per (a, b, g1, g2): the
// counts, whether it reverses, p and q.
struct r_pair {
    uint32_t k1, l1, k2, l2;
    bool rev;
    double p, q;
};
struct r_result {
    // Indexed by group through position alone: the values are stored in the order R prints them,
    // and the group number on the line is read but not used.
    std::vector<uint32_t> kappa;
    std::map<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>, r_pair> pairs;
};

// Hands the matrix to the R script through a text file, with the group sizes on the first line and
// one row on each line after it, then parses the script's output into r_result.
r_result run_r(const matrix_t &m, double alpha)
{
    const std::string in = temp_path("matrix.txt"), out = temp_path("r.txt");
    {
        // The enclosing block closes the stream, so the whole matrix is on disk before the script
        // starts.
        std::ofstream f(in);
        for (size_t g = 0; g < m.sizes.size(); g++)
            f << (g ? " " : "") << m.sizes[g];
        f << "\n";
        char buf[32];
        for (uint32_t r = 0; r < m.rows; r++) {
            for (uint32_t c = 0; c < m.columns(); c++) {
                // Nine significant digits are enough to restore any float, so R sees the same ties
                // and the same order as the library.
                std::snprintf(buf, sizeof buf, "%.9g", (double)m.at(r, c));
                f << (c ? " " : "") << buf;
            }
            f << "\n";
        }
    }
    // to_string writes six decimals, so an alpha that needs more would reach R rounded. The values
    // used here, such as 0.05, come through as intended.
    const std::string cmd = std::string(RSCRIPT) + " " + RP_SOURCE_DIR + "/tests/stats/relaxed_check.R " + in + " " +
                            std::to_string(alpha) + " " + out;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    r_result r;
    std::ifstream f(out);
    for (std::string l; std::getline(f, l);) {
        std::istringstream s(l);
        std::string kind;
        s >> kind;
        // Lines starting with kappa carry a group's threshold. Any other line is taken as a pair
        // record, and its first word is dropped as the kind.
        if (kind == "kappa") {
            uint32_t g, n, k;
            s >> g >> n >> k;
            r.kappa.push_back(k);
        } else {
            uint32_t a, b, g1, g2, rev;
            r_pair p;
            s >> a >> b >> g1 >> g2 >> p.k1 >> p.l1 >> p.k2 >> p.l2 >> rev >> p.p >> p.q;
            p.rev = rev;
            r.pairs[{a, b, g1, g2}] = p;
        }
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    return r;
}

// Runs the library and collects what it lists, in delivery order. The sink appends without a lock,
// so it relies on not being called from two threads at once. The per-group and per-pair totals are
// copied out only when summary is given.
std::vector<rankpair::relaxed_reversal> run_relaxed(const matrix_t &m, double alpha, double fdr, int threads,
                                                    rankpair::relaxed_result *summary = nullptr)
{
    std::vector<rankpair::relaxed_reversal> all;
    rankpair::options o;
    o.threads = threads;
    rankpair::relaxed_request q;
    q.alpha = alpha;
    q.fdr = fdr;
    q.sink = [&](std::span<const rankpair::relaxed_reversal> b) {
        all.insert(all.end(), b.begin(), b.end());
        return true;
    };
    auto r = rankpair::relaxed(m.view(), o, q);
    EXPECT_TRUE(r.ok()) << r.message;
    if (summary)
        *summary = r.value;
    return all;
}

// The mean of b - a over the columns [c0, c0 + n), in the literal order.
float mean_difference(const matrix_t &m, uint32_t a, uint32_t b, uint32_t c0, uint32_t n)
{
    // The first column starts the sum, so n must be at least 1. Callers compare the result with
    // the library's float exactly, so the additions must keep this order: summing in another order
    // can change the last bit.
    float s = m.at(b, c0) - m.at(a, c0);
    for (uint32_t c = c0 + 1; c < c0 + n; c++)
        s = (m.at(b, c) - m.at(a, c)) + s;
    return s / (float)n;
}

// Runs R once and checks the library against it in three passes: the list at fdr 1, the table and
// BH values of every pair, and the selection at a range of fdr levels. It uses assertions that
// return, so it must stay a void function.
void compare_with_r(const matrix_t &m, double alpha)
{
    const r_result r = run_r(m, alpha);
    const uint32_t G = (uint32_t)m.sizes.size();
    // One record is due for each row pair and group pair: 30 rows and 3 groups make 435 * 3 =
    // 1305. Without this check, pairs lost from R's output could go unnoticed.
    ASSERT_EQ(r.pairs.size(), (size_t)m.rows * (m.rows - 1) / 2 * G * (G - 1) / 2);
    rankpair::relaxed_result summary;
    // fdr 1: every reversing pair, with its p and q.
    const std::vector<rankpair::relaxed_reversal> all = run_relaxed(m, alpha, 1.0, 3, &summary);
    for (uint32_t g = 0; g < G; g++) {
        EXPECT_EQ(summary.groups[g].kappa, r.kappa[g]) << "group " << g;
        // kappa is the number of agreeing columns a group needs, so a value above the group's size
        // means it can't be reached.
        EXPECT_EQ(summary.groups[g].reachable, r.kappa[g] <= m.sizes[g]);
    }
    // Start column of each group by running sum: sizes 7, 9, 8 give 0, 7, 16.
    std::vector<uint32_t> first(G, 0);
    for (uint32_t g = 1; g < G; g++)
        first[g] = first[g - 1] + m.sizes[g - 1];
    std::set<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> listed;
    for (const auto &x : all) {
        const auto key = std::make_tuple(x.row_a, x.row_b, x.group_1, x.group_2);
        listed.insert(key);
        auto it = r.pairs.find(key);
        // Must stop here on a missing key, since it is dereferenced next.
        ASSERT_NE(it, r.pairs.end());
        const r_pair &p = it->second;
        EXPECT_TRUE(p.rev) << x.row_a << " " << x.row_b;
        EXPECT_EQ(std::tie(x.k1, x.l1, x.k2, x.l2), std::tie(p.k1, p.l1, p.k2, p.l2));
        expect_relative(x.p, p.p, "p");
        expect_relative(x.q, p.q, "q");
        // Compared exactly, not within a tolerance; this works because mean_difference adds in the
        // same order.
        EXPECT_EQ(x.d1, mean_difference(m, x.row_a, x.row_b, first[x.group_1], m.sizes[x.group_1]));
        EXPECT_EQ(x.d2, mean_difference(m, x.row_a, x.row_b, first[x.group_2], m.sizes[x.group_2]));
        EXPECT_EQ(x.dd, x.d2 - x.d1);
    }
    size_t reversing = 0;
    for (const auto &[key, p] : r.pairs)
        reversing += p.rev;
    EXPECT_GT(reversing, 0u);
    // Each listed key was looked up in R's records and checked to reverse there, so equal counts
    // mean that the two sets are equal.
    EXPECT_EQ(listed.size(), reversing);
    EXPECT_EQ(all.size(), reversing);   // no pair twice
    // In row-pair order, then group-pair order.
    for (size_t i = 1; i < all.size(); i++)
        EXPECT_LT(std::tie(all[i - 1].row_a, all[i - 1].row_b, all[i - 1].group_pair),
                  std::tie(all[i].row_a, all[i].row_b, all[i].group_pair));

    // Every pair's p and q, reversing or not: the table and BH over the
    // cells' counts against fisher.test and p.adjust.
    for (uint32_t g1 = 0, k = 0; g1 < G; g1++)
        for (uint32_t g2 = g1 + 1; g2 < G; g2++, k++) {
            const rankpair::fisher_table t = rankpair::fisher_p_table(m.sizes[g1], m.sizes[g2]);
            // One counter for each possible pair of counts, (n1 + 1) * (n2 + 1) in all. Row pairs
            // in the same cell share a p, so BH can work on cells and their counts instead of on
            // single pairs.
            std::vector<int64_t> cells(t.log_p.size(), 0);
            for (const auto &[key, p] : r.pairs)
                if (std::get<2>(key) == g1 && std::get<3>(key) == g2)
                    cells[p.k1 * (m.sizes[g2] + 1) + p.k2]++;
            // The number of tests is the number of row pairs, including those that don't reverse.
            // Counting only the reversing ones would make q too small.
            const std::vector<double> lq = rankpair::bh_log_q(t.log_p, cells, (int64_t)m.rows * (m.rows - 1) / 2);
            for (const auto &[key, p] : r.pairs)
                if (std::get<2>(key) == g1 && std::get<3>(key) == g2) {
                    // Cells are stored with k2 running fastest: for sizes 7 and 9, k1 = 2 and k2 =
                    // 3 give 2 * 10 + 3 = 23.
                    const size_t c = p.k1 * (m.sizes[g2] + 1) + p.k2;
                    expect_relative(std::exp(t.log_p[c]), p.p, "p of every pair");
                    expect_relative(std::exp(lq[c]), p.q, "q of every pair");
                }
            EXPECT_EQ(summary.pairs[k].reversing,
                      (int64_t)std::count_if(all.begin(), all.end(), [&](const auto &x) { return x.group_pair == k; }));
        }

    // The pairs selected at 0.05 and at thresholds just either side of R's
    // q values: the same set as R's.
    std::set<double> qs;
    for (const auto &[key, p] : r.pairs)
        if (p.rev)
            qs.insert(p.q);
    std::vector<double> fdrs = {0.05};
    for (double q : qs) {
        // The list starts with one level and grows by two for each q, so it passes 12 at 13
        // entries, after the six smallest q values. A q of 1 is left out, as a level just above it
        // would exceed 1.
        if (q >= 1.0 || fdrs.size() > 12)
            continue;
        // A margin of 1e-6 is far wider than the 1e-9 agreement checked above, so rounding can't
        // decide which side of the level this q falls on.
        fdrs.push_back(q * (1 + 1e-6));
        fdrs.push_back(q * (1 - 1e-6));
    }
    size_t selections = 0;
    for (double fdr : fdrs) {
        std::set<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> got, want;
        for (const auto &x : run_relaxed(m, alpha, fdr, 2))
            got.insert({x.row_a, x.row_b, x.group_1, x.group_2});
        // The expected selection is built from R's numbers alone: the pair reverses and its q is
        // at most the level.
        for (const auto &[key, p] : r.pairs)
            if (p.rev && p.q <= fdr)
                want.insert(key);
        EXPECT_EQ(got, want) << "fdr " << fdr;
        // Counts the levels that keep some pairs and reject others. If each level took all or
        // nothing, the comparison would say little about the cut, so at least one such level is
        // required.
        selections += !want.empty() && want.size() < reversing;
    }
    EXPECT_GT(selections, 0u) << "no threshold selected a proper subset";
}

TEST(Relaxed, MatchesRonRandomMatricesWithTies)
{
    NEED_R();
    // Ties from few levels; groups where kappa is reachable and one where
    // it is not (3 columns at alpha 0.1); more rows than one word of
    // partners, and a group pair whose table is square.
    struct case_t {
        uint32_t rows;
        std::vector<uint32_t> sizes;
        int levels;
        double alpha;
    };
    // In the second case the group of 3 is out of reach, as 2^-3 = 0.125 is above 0.1, and the two
    // groups of 6 make the square table.
    const std::vector<case_t> cases = {
        {30, {7, 9, 8}, 5, 0.2},
        {70, {6, 6, 3, 10}, 12, 0.1},
        {130, {12, 9}, 40, 0.05},
    };
    // Each case takes the next seed, so adding one in the middle changes the data of those after
    // it.
    unsigned seed = 7;
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.rows);
        compare_with_r(random_matrix(c.rows, c.sizes, c.levels, seed++), c.alpha);
    }
}

TEST(Relaxed, MatchesRonTheBundledExample)
{
    NEED_R();
    const matrix_t m = bundled_example();
    // Catches a missing or changed file before R is run on it. With 300 rows and 4 groups, R
    // returns 44850 * 6 = 269100 records.
    ASSERT_EQ(m.rows, 300u);
    compare_with_r(m, 0.05);
}

TEST(Relaxed, SameAtAnyThreadCount)
{
    const matrix_t m = random_matrix(700, {9, 11, 10}, 30, 3);
    // fdr 1 keeps each reversing pair in the list, which gives the comparison the most rows to
    // check.
    const auto one = run_relaxed(m, 0.05, 1.0, 1);
    const auto many = run_relaxed(m, 0.05, 1.0, 7);
    ASSERT_EQ(one.size(), many.size());
    ASSERT_FALSE(one.empty());
    // Compared position by position, so the order of delivery must not depend on the number of
    // threads, and q must match to the last bit.
    for (size_t i = 0; i < one.size(); i++)
        EXPECT_EQ(std::tie(one[i].row_a, one[i].row_b, one[i].group_pair, one[i].k1, one[i].k2, one[i].q),
                  std::tie(many[i].row_a, many[i].row_b, many[i].group_pair, many[i].k1, many[i].k2, many[i].q));
}

TEST(Relaxed, UnreachableGroupsAreSaidAndSkipped)
{
    // With alpha 0.01 a group of 4 is out of reach, as 2^-4 = 0.0625, and its kappa is 4 + 1 = 5.
    // A group of 8 is within reach, as 2^-8 = 0.0039.
    const matrix_t m = random_matrix(40, {4, 8, 9}, 6, 11);
    rankpair::relaxed_result s;
    run_relaxed(m, 0.01, 1.0, 2, &s);
    EXPECT_FALSE(s.groups[0].reachable);
    EXPECT_EQ(s.groups[0].kappa, 5u);
    EXPECT_TRUE(s.groups[1].reachable);
    ASSERT_EQ(s.pairs.size(), 3u);
    EXPECT_EQ(s.pairs[0].reversing, 0);   // (0, 1)
    EXPECT_EQ(s.pairs[1].reversing, 0);   // (0, 2)
}

TEST(Relaxed, RefusesBadArguments)
{
    const matrix_t m = random_matrix(10, {4, 4}, 6, 1);
    rankpair::options o;
    // alpha must lie strictly between 0 and 0.5, so both ends are refused. NaN is listed because
    // it compares false with everything and can slip through a plain range check.
    for (double alpha : {0.0, 0.5, -1.0, (double)NAN}) {
        rankpair::relaxed_request q;
        q.alpha = alpha;
        EXPECT_EQ(rankpair::relaxed(m.view(), o, q).status, rankpair::status::invalid_input) << alpha;
    }
    rankpair::relaxed_request q;
    q.fdr = 0;
    EXPECT_EQ(rankpair::relaxed(m.view(), o, q).status, rankpair::status::invalid_input);
    // Each bad field is put right before the next is set, so each refusal has a single cause.
    q.fdr = 0.05;
    q.group_pairs = {1, 0};
    EXPECT_EQ(rankpair::relaxed(m.view(), o, q).status, rankpair::status::invalid_input);
    q.group_pairs = {};
    // A sink that returns false ends the run with the status stopped. That needs the sink to be
    // called at least once, hence the loose alpha, fdr 1 and the larger matrix.
    q.sink = [](std::span<const rankpair::relaxed_reversal>) { return false; };
    q.alpha = 0.4;
    q.fdr = 1.0;
    const matrix_t big = random_matrix(200, {9, 9}, 50, 2);
    EXPECT_EQ(rankpair::relaxed(big.view(), o, q).status, rankpair::status::stopped);
}

// The counted reversals of the literal definition: consistent in every
// column of each group, opposite, and the test on the literal means.
int64_t recount(const matrix_t &m, const std::vector<uint32_t> &cols, uint32_t n1, const rankpair::rules &rules)
{
    int64_t n = 0;
    // Works on positions in cols: the first n1 entries are the first group and the rest the
    // second. A permutation is therefore tested by passing the same columns in another order. A
    // tie in any column clears both flags and gives 0.
    auto dir = [&](uint32_t a, uint32_t b, size_t c0, size_t c1) {
        bool up = true, down = true;
        for (size_t c = c0; c < c1; c++) {
            up = up && m.at(a, cols[c]) < m.at(b, cols[c]);
            down = down && m.at(a, cols[c]) > m.at(b, cols[c]);
        }
        return up ? 1 : down ? -1 : 0;
    };
    auto mean = [&](uint32_t a, uint32_t b, size_t c0, size_t c1) {
        // Adds up in the order the columns are listed, because a float sum that differs in its
        // last bit could fall on the other side of a threshold.
        float s = m.at(b, cols[c0]) - m.at(a, cols[c0]);
        for (size_t c = c0 + 1; c < c1; c++)
            s = (m.at(b, cols[c]) - m.at(a, cols[c])) + s;
        return s / (float)(c1 - c0);
    };
    for (uint32_t a = 0; a < m.rows; a++)
        for (uint32_t b = a + 1; b < m.rows; b++) {
            const int d1 = dir(a, b, 0, n1), d2 = dir(a, b, n1, cols.size());
            if (!d1 || !d2 || d1 == d2)
                continue;
            const float x1 = mean(a, b, 0, n1), x2 = mean(a, b, n1, cols.size());
            // The comparison is strict, so a difference equal to the threshold is not counted. The
            // strong test also asks each group's own mean difference to exceed rd_threshold.
            bool pass = std::fabs(x2 - x1) > rules.dd_threshold;
            if (rules.dd_test == rankpair::test::strong)
                pass = pass && std::fabs(x1) > rules.rd_threshold && std::fabs(x2) > rules.rd_threshold;
            n += pass;
        }
    return n;
}

// For callers that set only the dd threshold; the other rules keep the library's defaults.
int64_t recount(const matrix_t &m, const std::vector<uint32_t> &cols, uint32_t n1, float dd)
{
    rankpair::rules r;
    r.dd_threshold = dd;
    return recount(m, cols, n1, r);
}

TEST(Permutations, CountsMatchARecountOfEachPermutation)
{
    // Small groups with many strict reversals and ties (counted by sign
    // pattern); thresholds that many pairs pass, that cut through them,
    // the strong test; groups of more than 64 columns together (recounted
    // by dd).
    struct case_t {
        uint32_t rows;
        std::vector<uint32_t> sizes;
        int levels;
        rankpair::rules rules;
    };
    const std::vector<case_t> cases = {
        {90, {3, 4, 2}, 8, {0.0f, 0.0f, rankpair::test::weak}},
        {90, {3, 4, 2}, 8, {0.0f, 0.3f, rankpair::test::weak}},
        {120, {2, 2, 5}, 1000, {0.1f, 0.2f, rankpair::test::strong}},
        {60, {40, 30}, 50, {0.0f, 0.0f, rankpair::test::weak}},
    };
    unsigned seed = 5;
    for (const case_t &c : cases) {
        const matrix_t m = random_matrix(c.rows, c.sizes, c.levels, seed++);
        const uint32_t G = (uint32_t)c.sizes.size();
        std::vector<uint32_t> first(G, 0);
        for (uint32_t g = 1; g < G; g++)
            first[g] = first[g - 1] + c.sizes[g - 1];
        rankpair::options o;
        o.rules = c.rules;
        o.threads = 3;
        rankpair::permutation_request q;
        q.permutations = 15;
        q.seed = 42;
        auto r = rankpair::permutation_check(m.view(), o, q);
        ASSERT_TRUE(r.ok()) << r.message;
        ASSERT_EQ(r.value.size(), (size_t)G * (G - 1) / 2);
        // Repeats the same request on one thread. With the seed unchanged, the counts must not
        // depend on how the work was shared out.
        o.threads = 1;
        auto again = rankpair::permutation_check(m.view(), o, q);
        int64_t nonzero = 0;
        for (const auto &row : r.value) {
            SCOPED_TRACE(std::to_string(row.group_1) + "-" + std::to_string(row.group_2));
            // n covers the two groups of this pair only; columns of other groups take no part in
            // its permutations.
            const uint32_t n1 = m.sizes[row.group_1], n = n1 + m.sizes[row.group_2];
            std::vector<uint32_t> cols;
            for (uint32_t i = 0; i < m.sizes[row.group_1]; i++)
                cols.push_back(first[row.group_1] + i);
            for (uint32_t i = 0; i < m.sizes[row.group_2]; i++)
                cols.push_back(first[row.group_2] + i);
            EXPECT_EQ(row.observed, recount(m, cols, n1, c.rules));
            nonzero += row.observed > 0;
            ASSERT_EQ(row.counts.size(), 15u);
            double sum = 0;
            for (uint32_t b = 0; b < 15; b++) {
                // Asks the library for the order it uses for this seed, group pair and
                // permutation, so each count can be checked by itself and not just the mean.
                const std::vector<uint32_t> perm = rankpair::permutation_order(42, row.group_pair, b, n);
                std::vector<uint32_t> pc;
                // The order holds positions in cols, not matrix columns. For groups of 3 and 4,
                // position 3 is the first column of the second group, and whatever lands in the
                // first 3 places acts as group one.
                for (uint32_t x : perm)
                    pc.push_back(cols[x]);
                EXPECT_EQ(row.counts[b], recount(m, pc, n1, c.rules)) << "permutation " << b;
                sum += (double)row.counts[b];
                nonzero += row.counts[b] > 0;
            }
            EXPECT_DOUBLE_EQ(row.mean, sum / 15);
            // The ratio needs an observed count above zero to divide by, so fdr is left unchecked
            // otherwise.
            if (row.observed) {
                EXPECT_DOUBLE_EQ(row.fdr, row.mean / (double)row.observed);
            }
            // The same at one thread.
            EXPECT_EQ(again.value[row.group_pair].counts, row.counts);
        }
        // Two groups of 70 columns never split a pair by chance; their
        // observed count is the case.
        EXPECT_GT(nonzero, 0) << "no count is above 0: the case tests nothing";
    }
}

TEST(Permutations, OrdersArePermutationsThatDependOnTheKey)
{
    // Relative to a, b changes the permutation number, c the seed and d the group pair. Each must
    // change the order, or separate permutations would repeat one another.
    const auto a = rankpair::permutation_order(1, 0, 0, 29), b = rankpair::permutation_order(1, 0, 1, 29),
               c = rankpair::permutation_order(2, 0, 0, 29), d = rankpair::permutation_order(1, 1, 0, 29);
    std::vector<uint32_t> s = a;
    // Sorted, the order must read 0 to 28, which shows that no position is missing or used twice.
    std::sort(s.begin(), s.end());
    for (uint32_t i = 0; i < 29; i++)
        EXPECT_EQ(s[i], i);
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(a, d);
    // The same key must give the same order again; the recount of single permutations depends on
    // it.
    EXPECT_EQ(a, rankpair::permutation_order(1, 0, 0, 29));
}

TEST(Strict, QMatchesPAdjust)
{
    NEED_R();
    const matrix_t m = random_matrix(80, {3, 3, 2, 4}, 10, 9);
    auto r = rankpair::strict_significance(m.view(), {});
    ASSERT_TRUE(r.ok()) << r.message;
    // Start columns for the sizes 3, 3, 2, 4 above; the two must be changed together.
    const uint32_t first[4] = {0, 3, 6, 8};
    const int64_t pairs = 80 * 79 / 2;
    std::ostringstream e;
    for (const auto &row : r.value) {
        std::vector<uint32_t> cols;
        for (uint32_t i = 0; i < m.sizes[row.group_1]; i++)
            cols.push_back(first[row.group_1] + i);
        for (uint32_t i = 0; i < m.sizes[row.group_2]; i++)
            cols.push_back(first[row.group_2] + i);
        EXPECT_EQ(row.reversals, recount(m, cols, m.sizes[row.group_1], 0.0f));
        // R gets p once for each reversal and 1 for all other row pairs, and the first adjusted
        // value is the expected q. With p = 0.1 and 400 reversals among 3160 pairs, BH gives 0.1 *
        // 3160 / 400 = 0.79.
        e << "cat(sprintf('%.17g', p.adjust(c(rep(" << std::setprecision(17) << row.p << ", " << row.reversals
          << "), rep(1, " << pairs - row.reversals << ")), method = 'BH')[1]), sep = '\\n')\n";
    }
    // All group pairs go to R in one script that prints one line for each, in the order of
    // r.value.
    const std::vector<std::string> lines = r_lines(e.str());
    ASSERT_EQ(lines.size(), r.value.size());
    for (size_t i = 0; i < lines.size(); i++) {
        // With no reversals the first value R adjusts would be one of the filler ones, and the
        // comparison would not test the strict p at all.
        ASSERT_GT(r.value[i].reversals, 0);
        expect_relative(r.value[i].q, std::stod(lines[i]), "strict q");
    }
}

} // namespace
