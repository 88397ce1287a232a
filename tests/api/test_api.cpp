// The library's calls against the literal loops: every value on random
// matrices with ties, under each program's rules and several thread counts;
// the strided view, the group-pair filter, the streams' two forms, the
// errors, a cancelled run, failed allocations and a sink that stops.
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rankpair/rankpair.h"
#include "engine/alloc.h"
#include "reference/analyses.h"
#include "support/capture.h"
#include "support/matrices.h"

namespace {

using support::capture;

// A matrix that owns its storage. Both view() and record() point into these vectors, so the Matrix
// must outlive what they return and must not be resized meanwhile.
struct Matrix {
    std::vector<uint32_t> sizes;
    uint32_t rows = 0, columns = 0;
    std::vector<float> values;

    rankpair::matrix_view view() const { return {rows, columns, values.data(), 0, sizes}; }
    // The reference loops take a record with non-const pointers, hence the casts. The values stay
    // shared with view(), so both sides of a comparison read the same floats.
    rp::rank_matrix_t record() const
    {
        return {rows, columns, (uint32_t)sizes.size(), const_cast<float *>(values.data()),
                const_cast<uint32_t *>(sizes.data())};
    }
};

Matrix uniform(uint32_t rows, std::vector<uint32_t> sizes, int levels, unsigned seed)
{
    // The parameter is moved from here, so the sum below must read x.sizes and not sizes. The
    // column count has to be known before the values are generated.
    Matrix x{std::move(sizes), rows, 0, {}};
    for (uint32_t s : x.sizes)
        x.columns += s;
    std::mt19937 rng(seed);
    x.values = support::uniform_grid((size_t)rows * x.columns, rng, levels);
    return x;
}

// Unlike uniform(), this hands the generator the group sizes and not just the total number of
// columns. The generator is seeded afresh on each call, so a test's matrix does not depend on
// which tests ran before it.
Matrix correlated(uint32_t rows, std::vector<uint32_t> sizes, int levels, unsigned seed)
{
    Matrix x{std::move(sizes), rows, 0, {}};
    for (uint32_t s : x.sizes)
        x.columns += s;
    std::mt19937 rng(seed);
    x.values = support::correlated_ranks(rows, x.sizes, rng, 0.03, levels);
    return x;
}

struct Rules {
    const char *name;
    rankpair::rules api;
};

// rankpair, rankpair0, and run-time thresholds with either test.
const Rules RULES[] = {
    {"rankpair", {0.0f, 1.0f, rankpair::test::weak}},
    {"rankpair0", {0.0f, 0.0f, rankpair::test::weak}},
    {"strong", {0.05f, 0.5f, rankpair::test::strong}},
    {"weak_rd", {0.1f, 0.25f, rankpair::test::weak}},
};

// Turns the library's rules into the reference form, so that both sides run under the same
// thresholds. The test enum becomes a flag that is true for strong and false for weak.
rp::rules_t literal(const rankpair::rules &r, bool flag_line = true)
{
    return {r.rd_threshold, r.dd_threshold, r.dd_test == rankpair::test::strong, flag_line};
}

// Empty fields in the middle are kept, but a separator at the very end adds no empty field:
// "a\nb\n" gives "a" and "b". An empty string gives an empty vector.
std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(s);
    while (std::getline(in, cur, sep))
        out.push_back(cur);
    return out;
}

// The text form of a reversal's dd in the reference pair lines: 0.5 becomes "+5.000e-01".
// Comparing through text checks four significant digits; the exact value is compared separately,
// through the listed reversals.
std::string e3(float v)
{
    char b[32];
    snprintf(b, sizeof b, "%+.3e", (double)v);
    return b;
}

std::string f3(float v, bool plus)
{
    char b[64];
    snprintf(b, sizeof b, plus ? "%+.3f" : "%.3f", (double)v);
    return b;
}

// The literal loops' values, read back from their text.
struct Literal {
    std::vector<int64_t> fp;
    std::vector<std::string> md_bins;           // per group, the digits
    std::vector<std::array<int64_t, 5>> md_hist;
    std::string flags;
    std::vector<std::vector<std::string>> dd;   // per pair: its cells, then the count
    std::vector<int64_t> dd_totals;
    std::vector<std::string> mdd;               // CO / VA / ID lines, three per row

    // Runs the four reference analyses once and parses what they print, so the expected values
    // come from their text and not from their internals. A change in their output format has to be
    // followed here.
    Literal(const Matrix &x, const rankpair::rules &r)
    {
        const rp::rank_matrix_t m = x.record();
        const rp::rules_t lr = literal(r);
        // std::stoll stops at the first character that is not part of the number, so a newline
        // left on the last field does not matter.
        for (const std::string &v : split(capture([&](FILE *f) { rp::_count_fixed_pairs_by_column_group(&m, lr, f); }), '\t'))
            fp.push_back(std::stoll(v));
        for (const std::string &line : split(capture([&](FILE *f) { rp::_delta_by_column_group(&m, lr, true, f); }), '\n')) {
            const std::vector<std::string> f = split(line, '\t');
            // The line marked "#" carries the flags in its second field, which may be absent; the
            // flags are then an empty string. The other lines belong to one group each: the digits
            // in field 1 and five counts in fields 2 to 6.
            if (f[0] == "#") {
                flags = f.size() > 1 ? f[1] : "";
                continue;
            }
            md_bins.push_back(f[1]);
            md_hist.push_back({std::stoll(f[2]), std::stoll(f[3]), std::stoll(f[4]), std::stoll(f[5]), std::stoll(f[6])});
        }
        for (const std::string &line : split(capture([&](FILE *f) { rp::_deltadelta_by_row_pairs(&m, lr, true, f); }), '\n')) {
            std::vector<std::string> f = split(line, '\t');
            // The line marked ">" carries the totals from field 2 on. In the other lines the first
            // two fields are dropped, which leaves the cells and the count; the pair is then
            // identified by its position in dd alone, so order matters.
            if (f[0] == ">") {
                for (size_t i = 2; i < f.size(); i++)
                    dd_totals.push_back(std::stoll(f[i]));
                continue;
            }
            dd.emplace_back(f.begin() + 2, f.end());
        }
        mdd = split(capture([&](FILE *f) { rp::_gene_participation(&m, lr, f); }), '\n');
    }
};

// Everything but the rules and the thread count keeps the library's default; tests that need a
// cancel, a progress call or an instruction set add it afterwards.
rankpair::options with_threads(const rankpair::rules &r, int threads)
{
    rankpair::options o;
    o.rules = r;
    o.threads = threads;
    return o;
}

// Every value of every call against the literal loops.
void expect_literal_values(const Matrix &x, const rankpair::rules &r, int threads)
{
    const Literal want(x, r);
    const rankpair::matrix_view v = x.view();
    const rankpair::options o = with_threads(r, threads);
    const uint32_t G = (uint32_t)x.sizes.size(), R = x.rows;
    // The number of group pairs with g1 < g2: 4 groups give 6, and 9 give 36. The product is
    // formed in 64 bits.
    const uint64_t NP = (uint64_t)G * (G - 1) / 2;

    const auto fp = rankpair::fixed_pairs(v, o);
    ASSERT_TRUE(fp.ok()) << fp.message;
    EXPECT_EQ(fp.value, want.fp);

    // md: the bins in order, group after group, their counts, the flags.
    std::vector<std::string> bins(G);
    // The position expected next in the md stream. Pairs are numbered within a group, so the count
    // goes back to 0 when the group changes.
    uint64_t expect_pair = 0;
    uint32_t expect_group = 0;
    std::string flags;
    rankpair::md_request mr;
    // The sinks in this function append to plain locals without a lock. They rely on batches being
    // delivered one at a time and in order, which the position checks verify at the same time.
    mr.bins.each = [&](const rankpair::md_batch &b) {
        // A new group may begin only once the previous one has delivered its R * (R - 1) / 2
        // pairs, 4005 for 90 rows, and groups may not be skipped. The last group has no successor
        // to trigger this check; the comparison of its digits with the reference covers it.
        if (b.group != expect_group) {
            EXPECT_EQ(expect_pair, (uint64_t)R * (R - 1) / 2);
            EXPECT_EQ(b.group, expect_group + 1);
            expect_group = b.group;
            expect_pair = 0;
        }
        EXPECT_EQ(b.first_pair, expect_pair);
        expect_pair += b.n;
        // A bin is a small number that the reference prints as one digit, so the digits gathered
        // here can be compared as strings.
        for (size_t i = 0; i < b.n; i++)
            bins[b.group] += (char)('0' + b.bins[i]);
        return true;
    };
    mr.flags = true;
    mr.flag_stream.each = [&](const rankpair::md_flag_batch &b) {
        // The flags are numbered straight through, so the number gathered so far is the index the
        // next batch must start at. A gap or an overlap shows here.
        EXPECT_EQ(b.first_pair, flags.size());
        for (size_t i = 0; i < b.n; i++)
            flags += (char)('0' + b.flags[i]);
        return true;
    };
    const auto md = rankpair::md(v, o, mr);
    ASSERT_TRUE(md.ok()) << md.message;
    EXPECT_EQ(bins, want.md_bins);
    EXPECT_EQ(md.value.bins, want.md_hist);
    EXPECT_EQ(flags, want.flags);
    // A pair flagged '0' counts as uninformative, so the library's total must equal the zeros in
    // the reference line.
    EXPECT_EQ(md.value.uninformative, (int64_t)std::count(want.flags.begin(), want.flags.end(), '0'));

    // dd: counts and reversals of every pair in row-pair order, the totals.
    std::vector<std::vector<std::string>> pairs;
    std::vector<rankpair::reversal> listed;
    rankpair::dd_request dr;
    dr.reversals = true;
    // The next pair expected, in the order (0,1), (0,2) up to (0,R-1), then (1,2). A batch may
    // start in the middle of a row's run, so both row_a and first_b are checked.
    uint32_t next_a = 0, next_b = 1;
    dr.pairs.each = [&](const rankpair::dd_batch &b) {
        EXPECT_EQ(b.row_a, next_a);
        EXPECT_EQ(b.first_b, next_b);
        // The reversals of a batch lie in one flat list, and counts[i] says how many of them
        // belong to pair i. This pointer moves through the list across pairs and must not be reset
        // inside the loop.
        const rankpair::reversal *rev = b.reversals.data();
        for (size_t i = 0; i < b.n; i++) {
            // The reference prints "0" for a group pair without a reversal, so the cells start
            // that way and the listed reversals overwrite theirs. The count is added last, to
            // match the layout of Literal::dd.
            std::vector<std::string> cells(NP, "0");
            for (uint32_t c = 0; c < b.counts[i]; c++, rev++) {
                EXPECT_EQ(rev->row_a, next_a);
                EXPECT_EQ(rev->row_b, next_b);
                cells[rev->group_pair] = e3(rev->dd);
                listed.push_back(*rev);
            }
            cells.push_back(std::to_string(b.counts[i]));
            pairs.push_back(cells);
            // With R = 4, the pair (0,3) is followed by (1,2): the second row wraps to one past
            // the new first row.
            if (++next_b == R) {
                next_a++;
                next_b = next_a + 1;
            }
        }
        // The counts must use up the list exactly; a reversal left over or one too few would show
        // here.
        EXPECT_EQ(rev, b.reversals.data() + b.reversals.size());
        return true;
    };
    const auto dd = rankpair::dd(v, o, dr);
    ASSERT_TRUE(dd.ok()) << dd.message;
    EXPECT_EQ(pairs, want.dd);
    EXPECT_EQ(dd.value.totals, want.dd_totals);
    // Each reversal's own values: the groups of its index, d1 and d2 as the
    // literal mean differences, dd their difference.
    for (const rankpair::reversal &q : listed) {
        ASSERT_LT(q.group_1, q.group_2);
        EXPECT_EQ(q.group_pair, rankpair::group_pair_index(G, q.group_1, q.group_2));
        // The first column of a group is the sum of the sizes before it: with sizes 5, 3 and 6,
        // group 2 starts at column 8.
        uint32_t c1 = 0;
        for (uint32_t g = 0; g < q.group_1; g++)
            c1 += x.sizes[g];
        uint32_t c2 = 0;
        for (uint32_t g = 0; g < q.group_2; g++)
            c2 += x.sizes[g];
        float d1 = 0, d2 = 0;
        const float *a = x.values.data() + (size_t)q.row_a * x.columns, *b = x.values.data() + (size_t)q.row_b * x.columns;
        rp::_mean_difference(a + c1, b + c1, (int)x.sizes[q.group_1], &d1);
        rp::_mean_difference(a + c2, b + c2, (int)x.sizes[q.group_2], &d2);
        // The floats are compared for equality, without a tolerance: the library has to reach the
        // same bits as the reference whatever the thread count.
        EXPECT_EQ(q.d1, d1);
        EXPECT_EQ(q.d2, d2);
        EXPECT_EQ(q.dd, d2 - d1);
    }
    // Totals alone, without the pairs.
    const auto totals = rankpair::dd(v, o);
    // With no sink and no request the call still has to count every pair, and the totals may not
    // depend on whether the pairs were asked for.
    ASSERT_TRUE(totals.ok());
    EXPECT_EQ(totals.value.totals, want.dd_totals);

    // each_reversal: the same reversals, the same order.
    std::vector<rankpair::reversal> each;
    const auto er = rankpair::each_reversal(v, o, [&](std::span<const rankpair::reversal> s) {
        each.insert(each.end(), s.begin(), s.end());
        return true;
    });
    ASSERT_TRUE(er.ok()) << er.message;
    ASSERT_EQ(each.size(), listed.size());
    for (size_t i = 0; i < each.size(); i++) {
        // The fields d1 and d2 were checked against the reference in the loop over `listed`, so
        // here the position and dd are enough to show that both calls list the same things.
        EXPECT_EQ(each[i].row_a, listed[i].row_a);
        EXPECT_EQ(each[i].row_b, listed[i].row_b);
        EXPECT_EQ(each[i].group_pair, listed[i].group_pair);
        EXPECT_EQ(each[i].dd, listed[i].dd);
    }

    // Participation: the three lines of each row, and the records.
    std::vector<std::string> lines;
    uint32_t next_row = 0;
    rankpair::stream<rankpair::participation_batch> ps;
    ps.each = [&](const rankpair::participation_batch &b) {
        EXPECT_EQ(b.first_row, next_row);
        EXPECT_EQ(b.group_pairs, NP);
        next_row += b.rows;
        // The cells are stored row after row, NP to a row, and r counts from the start of the
        // batch, not of the matrix.
        for (uint32_t r = 0; r < b.rows; r++) {
            std::string co = "CO", va = "VA", id = "ID";
            for (uint64_t k = 0; k < NP; k++) {
                const rankpair::participation_cell &c = b.cells[r * NP + k];
                co += "\t" + std::to_string(c.partners);
                va += "\t" + f3(c.strongest, true);
                // The partner is a row index from zero, while the text counts rows from one.
                id += "\t" + std::to_string(c.partner + 1);
            }
            lines.push_back(co);
            lines.push_back(va);
            lines.push_back(id);
        }
        return true;
    };
    const auto pe = rankpair::participation_each(v, o, ps);
    ASSERT_TRUE(pe.ok()) << pe.message;
    // The check inside the sink cannot notice rows missing at the end, so the total is checked
    // once the run is over.
    EXPECT_EQ(next_row, R);
    EXPECT_EQ(lines, want.mdd);
    const auto pr = rankpair::participation(v, o);
    ASSERT_TRUE(pr.ok());
    size_t records = 0;
    // The reference has three lines per row, and the first of them holds the partner counts. Each
    // count other than "0" must have a record, so the two numbers agree only if empty cells are
    // left out of the records.
    for (size_t i = 0; i < want.mdd.size(); i += 3) {
        const std::vector<std::string> co = split(want.mdd[i], '\t');
        for (size_t k = 1; k < co.size(); k++)
            records += co[k] != "0";
    }
    ASSERT_EQ(pr.value.size(), records);
    for (const rankpair::participation_record &q : pr.value) {
        EXPECT_GT(q.partners, 0);
        EXPECT_EQ(q.group_pair, rankpair::group_pair_index(G, q.group_1, q.group_2));
        // Row `gene` has its CO line at 3 * gene and its ID line two further on. Field 0 is the
        // label, so group pair k stands in field k + 1.
        EXPECT_EQ(split(want.mdd[3 * q.gene], '\t')[q.group_pair + 1], std::to_string(q.partners));
        EXPECT_EQ(split(want.mdd[3 * q.gene + 2], '\t')[q.group_pair + 1], std::to_string(q.partner + 1));
    }

    // Portraits of a few pairs, both ways round.
    const rp::rank_matrix_t m = x.record();
    // The rows are taken from the start, the middle and the end. The matrix needs at least two
    // rows, because R - 2 is unsigned. With R = 2 the choices are 0, 1, 1 against 1, 0, 0, so
    // equal rows do turn up and are skipped.
    for (uint32_t a : {0u, R / 2, R - 1})
        for (uint32_t b : {1u, R / 3, R - 2}) {
            if (a == b)
                continue;
            const auto p = rankpair::portrait(v, o, a, b);
            ASSERT_TRUE(p.ok()) << p.message;
            std::string text;
            for (uint32_t i = 0; i < G; i++)
                for (uint32_t j = 0; j < G; j++) {
                    // Builds the reference layout: tabs between cells and a newline after the last
                    // cell of a row, with no tab before it.
                    text += (j ? "\t" : "") + f3(p.value.dd[i * G + j], false) + (j + 1 == G ? "\n" : "");
                    // A cell is marked as counted exactly when its dd differs from zero.
                    EXPECT_EQ(p.value.counted[i * G + j] != 0, p.value.dd[i * G + j] != 0.0f);
                }
            EXPECT_EQ(text, capture([&](FILE *f) { rp::_deltadelta_row_pair(&m, literal(r), (int)a, (int)b, f); }));
        }
}

// The matrix is made by a function and not stored, so nothing is generated until a test asks for
// it. A plain function pointer is enough because the lambdas in SHAPES capture nothing.
struct Shape {
    const char *name;
    Matrix (*make)();
};

// The shapes differ in what they strain: ties, nine groups with 36 group pairs, groups of a single
// column, and a matrix whose two rows make just one pair. The names become part of the test names,
// so they must be unique and use only letters, digits and underscores.
const Shape SHAPES[] = {
    {"ties_coarse_grid", [] { return uniform(90, {3, 4, 2, 5}, 4, 1); }},
    {"correlated_ties", [] { return correlated(131, {5, 3, 6}, 40, 2); }},
    {"correlated_many_groups", [] { return correlated(70, {2, 3, 2, 4, 3, 2, 5, 2, 3}, 0, 3); }},
    {"one_column_groups", [] { return uniform(65, {1, 1, 1, 2}, 8, 4); }},
    {"two_rows", [] { return correlated(2, {3, 3}, 0, 5); }},
};

class Values : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(Values, MatchTheLiteralLoops)
{
    // The first element of the parameter is an index into SHAPES.
    const Shape &s = SHAPES[std::get<0>(GetParam())];
    const Matrix x = s.make();
    for (const Rules &r : RULES)
        for (int threads : {1, 3, 8}) {
            SCOPED_TRACE(std::string(s.name) + ", rules " + r.name + ", threads " + std::to_string(threads));
            expect_literal_values(x, r.api, threads);
            // An ASSERT inside the helper returns from the helper alone, so the loop has to ask
            // for itself whether to stop.
            if (HasFatalFailure())
                return;
        }
}

INSTANTIATE_TEST_SUITE_P(Shapes, Values, testing::Combine(testing::Range(0, (int)std::size(SHAPES)), testing::Values(0)),
                         [](const auto &info) { return std::string(SHAPES[std::get<0>(info.param)].name); });

// The streams' other form: render on the worker threads, write in order:
// the pairs' lines of "dd" and the digits of "md" as the literal loops
// write them.
TEST(Streams, RenderAndWriteGiveTheTextInOrder)
{
    const Matrix x = correlated(300, {4, 5, 3}, 30, 7);
    const rp::rank_matrix_t m = x.record();
    // One thread and six must give the same text, which shows that the order of writing does not
    // depend on which worker finishes first.
    for (int threads : {1, 6}) {
        const rankpair::options o = with_threads(RULES[1].api, threads);
        std::string text;
        rankpair::dd_request dr;
        // This runs on worker threads, so it may touch just its batch, its own `out` and data that
        // nobody changes, such as x.rows. What is shared, `text`, is left to write.
        dr.pairs.render = [&](const rankpair::dd_batch &b, std::string &out) {
            uint32_t a = b.row_a, c = b.first_b;
            for (size_t i = 0; i < b.n; i++) {
                out += std::to_string(a + 1) + "\t" + std::to_string(c + 1) + "\t" + std::to_string(b.counts[i]) + "\n";
                // Moves to the next pair: with 300 rows, (0,299) is followed by (1,2). Both
                // indices are raised before use, so the order of the increments matters.
                if (++c == x.rows)
                    c = ++a + 1;
            }
        };
        dr.pairs.write = [&](const char *p, size_t n) {
            text.append(p, n);
            return true;
        };
        const auto dd = rankpair::dd(x.view(), o, dr);
        ASSERT_TRUE(dd.ok()) << dd.message;
        std::string want = capture([&](FILE *f) { rp::_deltadelta_by_row_pairs(&m, literal(RULES[1].api), false, f); });
        // The reference ends with its line of totals, which the stream does not deliver. The text
        // is cut at the last place where that line's opening occurs, leaving the pair lines.
        want.erase(want.rfind(">\t>"));
        EXPECT_EQ(text, want);

        std::string digits;
        rankpair::md_request mr;
        // The digits come group after group with no separator, so the expected string is the
        // groups' digit strings joined together.
        mr.bins.render = [&](const rankpair::md_batch &b, std::string &out) {
            for (size_t i = 0; i < b.n; i++)
                out += (char)('0' + b.bins[i]);
        };
        mr.bins.write = [&](const char *p, size_t n) {
            digits.append(p, n);
            return true;
        };
        ASSERT_TRUE(rankpair::md(x.view(), o, mr).ok());
        std::string lit;
        for (const std::string &line : Literal(x, RULES[1].api).md_bins)
            lit += line;
        EXPECT_EQ(digits, lit);
    }
}

// A caller's array with gaps between its rows is analysed in place, with
// the same values as the dense copy.
TEST(View, RowStrideWiderThanTheColumns)
{
    const Matrix x = correlated(150, {3, 4, 5}, 20, 8);
    const size_t stride = x.columns + 3;
    // The gaps are filled with NaN, which is outside the accepted range (0, 1]. If a gap were read
    // as a value, validation would fail or the results would differ. With 12 columns the stride is
    // 15, so row 2 starts at element 30.
    std::vector<float> wide(x.rows * stride, std::nanf(""));
    for (uint32_t r = 0; r < x.rows; r++)
        std::copy(x.values.begin() + r * x.columns, x.values.begin() + (r + 1) * x.columns, wide.begin() + r * stride);
    // The group sizes still refer to x; just the values and the stride are replaced.
    rankpair::matrix_view v = x.view();
    v.values = wide.data();
    v.row_stride = stride;
    const rankpair::options o = with_threads(RULES[1].api, 4);
    ASSERT_TRUE(rankpair::validate(v).ok());
    EXPECT_EQ(rankpair::fixed_pairs(v, o).value, rankpair::fixed_pairs(x.view(), o).value);
    EXPECT_EQ(rankpair::dd(v, o).value.totals, rankpair::dd(x.view(), o).value.totals);
    EXPECT_EQ(rankpair::md(v, o).value.bins, rankpair::md(x.view(), o).value.bins);
    const auto a = rankpair::participation(v, o), b = rankpair::participation(x.view(), o);
    // The sizes must match before the loop indexes both vectors, hence the ASSERT.
    ASSERT_EQ(a.value.size(), b.value.size());
    for (size_t i = 0; i < a.value.size(); i++) {
        EXPECT_EQ(a.value[i].partner, b.value[i].partner);
        EXPECT_EQ(a.value[i].strongest, b.value[i].strongest);
    }
    EXPECT_EQ(rankpair::portrait(v, o, 3, 77).value.dd, rankpair::portrait(x.view(), o, 3, 77).value.dd);
}

// Only the group pairs of the mask count: the counts, the listed
// reversals and the totals are those of the whole run restricted to them.
TEST(GroupPairs, TheMaskRestrictsEveryResult)
{
    // Four groups give six group pairs, the length each mask below must have.
    const Matrix x = correlated(120, {3, 4, 3, 5}, 25, 9);
    const rankpair::options o = with_threads(RULES[1].api, 5);
    // The unmasked run is the standard here: filtering its list by group pair gives what a masked
    // run should list, in the same order.
    std::vector<rankpair::reversal> all;
    ASSERT_TRUE(rankpair::each_reversal(x.view(), o, [&](std::span<const rankpair::reversal> s) {
                    all.insert(all.end(), s.begin(), s.end());
                    return true;
                }).ok());
    const auto full = rankpair::dd(x.view(), o);
    // The last mask excludes everything. That is a valid request: the run succeeds with an empty
    // list and zero totals.
    for (const std::vector<uint8_t> &mask : {std::vector<uint8_t>{0, 1, 0, 0, 0, 1}, std::vector<uint8_t>{1, 0, 0, 0, 0, 0},
                                             std::vector<uint8_t>{0, 0, 0, 0, 0, 0}}) {
        std::vector<rankpair::reversal> want;
        for (const rankpair::reversal &r : all)
            if (mask[r.group_pair])
                want.push_back(r);
        std::vector<rankpair::reversal> each, listed;
        std::vector<uint32_t> counts;
        ASSERT_TRUE(rankpair::each_reversal(x.view(), o, [&](std::span<const rankpair::reversal> s) {
                        each.insert(each.end(), s.begin(), s.end());
                        return true;
                    }, mask).ok());
        rankpair::dd_request dr;
        dr.group_pairs = mask;
        dr.reversals = true;
        dr.pairs.each = [&](const rankpair::dd_batch &b) {
            counts.insert(counts.end(), b.counts, b.counts + b.n);
            listed.insert(listed.end(), b.reversals.begin(), b.reversals.end());
            return true;
        };
        const auto dd = rankpair::dd(x.view(), o, dr);
        ASSERT_TRUE(dd.ok()) << dd.message;
        // An ASSERT in this lambda leaves the lambda and not the test, so a length mismatch in the
        // first list still lets the second be checked. The lambda has to return void for ASSERT to
        // compile.
        auto same = [&](const std::vector<rankpair::reversal> &got) {
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); i++) {
                EXPECT_EQ(got[i].row_a, want[i].row_a);
                EXPECT_EQ(got[i].row_b, want[i].row_b);
                EXPECT_EQ(got[i].group_pair, want[i].group_pair);
                EXPECT_EQ(got[i].dd, want[i].dd);
            }
        };
        same(each);
        same(listed);
        // The count of each pair must respect the mask too, and not just the list. The size_t
        // start value makes the sum a size_t, the type of want.size().
        EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), (size_t)0), want.size());
        // The totals keep one entry per group pair even under a mask; those left out are 0 and do
        // not vanish, so the index means the same in both runs.
        for (size_t k = 0; k < mask.size(); k++)
            EXPECT_EQ(dd.value.totals[k], mask[k] ? full.value.totals[k] : 0) << "group pair " << k;
        // The totals alone, without the pairs, agree.
        rankpair::dd_request only;
        only.group_pairs = mask;
        EXPECT_EQ(rankpair::dd(x.view(), o, only).value.totals, dd.value.totals);
    }
}

// Every instruction set this processor runs gives the same values.
TEST(Options, EverySupportedInstructionSetGivesTheSameValues)
{
    const Matrix x = correlated(200, {4, 3, 5}, 0, 10);
    const std::vector<std::string> names = rankpair::supported_simd();
    // With an empty list the loop below would pass without checking anything.
    ASSERT_FALSE(names.empty());
    rankpair::options o = with_threads(RULES[0].api, 4);
    // The expected values come from a run that leaves the instruction set to the library.
    const auto want = rankpair::dd(x.view(), o).value.totals;
    const auto want_fp = rankpair::fixed_pairs(x.view(), o).value;
    for (const std::string &n : names) {
        o.simd = n;
        const auto got = rankpair::dd(x.view(), o);
        ASSERT_TRUE(got.ok()) << n << ": " << got.message;
        EXPECT_EQ(got.value.totals, want) << n;
        EXPECT_EQ(rankpair::fixed_pairs(x.view(), o).value, want_fp) << n;
    }
}

// What is wrong with the matrix, the options or the request, said.
TEST(Errors, InvalidInputSaysWhatAndWhere)
{
    const Matrix x = uniform(10, {2, 3}, 5, 11);
    std::vector<float> bad = x.values;
    // Row 3, column 4 of a matrix with five columns, element 19. The NaN below is at element 7,
    // which is row 1, column 2. The expected messages name these positions.
    bad[3 * 5 + 4] = 0.0f;
    std::vector<float> nan = x.values;
    nan[7] = std::nanf("");
    // Each list has one thing wrong: 2, 0 and 3 do sum to the five columns but contain an empty
    // group, while 2 and 2 have no empty group but sum to 4.
    const std::vector<uint32_t> empty_group{2, 0, 3}, short_sum{2, 2}, none{};
    struct Case {
        const char *name;
        rankpair::matrix_view v;
        const char *message;
    };
    const Case cases[] = {
        {"no groups", {10, 5, x.values.data(), 0, none}, "no groups"},
        {"an empty group", {10, 5, x.values.data(), 0, empty_group}, "group 1 is empty"},
        {"sizes not summing to the columns", {10, 5, x.values.data(), 0, short_sum}, "sum to 4"},
        {"a stride under the columns", {10, 5, x.values.data(), 4, x.sizes}, "row stride 4"},
        {"no values", {10, 5, nullptr, 0, x.sizes}, "no values"},
        {"a zero", {10, 5, bad.data(), 0, x.sizes}, "row 3, column 4: the value 0 is not in (0, 1]"},
        {"NaN", {10, 5, nan.data(), 0, x.sizes}, "row 1, column 2: the value nan"},
        {"too many values", {70000, 70000, x.values.data(), 0, std::span<const uint32_t>()}, "no groups"},
    };
    // An analysis has to refuse the same input as validate() does, with the same words, so callers
    // may skip the separate validation and still learn the cause. The last case breaks two rules,
    // and the missing groups are reported first.
    for (const Case &c : cases) {
        const rankpair::outcome v = rankpair::validate(c.v);
        EXPECT_EQ(v.status, rankpair::status::invalid_input) << c.name;
        EXPECT_NE(v.message.find(c.message), std::string::npos) << c.name << ": " << v.message;
        const auto fp = rankpair::fixed_pairs(c.v, {});
        EXPECT_EQ(fp.status, rankpair::status::invalid_input) << c.name;
        EXPECT_EQ(fp.message, v.message) << c.name;
    }
    // One group of 70000 makes the sizes agree with the columns, so the limit on the number of
    // values is what fails: 70000 * 70000 is 4,900,000,000. The array behind the pointer has just
    // 50 floats, so this check must come before the values are read.
    const std::vector<uint32_t> huge{70000};
    EXPECT_NE(rankpair::validate({70000, 70000, x.values.data(), 0, huge}).message.find("at most 4294967295"),
              std::string::npos);

    // Checks the status and hands back the message, so each line below tests both.
    auto message_of = [](const auto &r) {
        EXPECT_EQ(r.status, rankpair::status::invalid_input);
        return r.message;
    };
    rankpair::options o;
    o.threads = -1;
    EXPECT_NE(message_of(rankpair::dd(x.view(), o)).find("threads"), std::string::npos);
    // The previous error is undone before the next is set, so that each message can come from one
    // cause.
    o.threads = 0;
    o.simd = "pentium";
    EXPECT_NE(message_of(rankpair::md(x.view(), o)).find("\"pentium\""), std::string::npos);
    o.simd.clear();
    rankpair::dd_request dr;
    // Two groups form a single group pair, so a mask with two entries has the wrong length.
    dr.group_pairs = {1, 0};
    EXPECT_NE(message_of(rankpair::dd(x.view(), o, dr)).find("1 group pairs"), std::string::npos);
    EXPECT_NE(message_of(rankpair::each_reversal(x.view(), o, [](auto) { return true; }, {1, 1})).find("mask"),
              std::string::npos);
    EXPECT_NE(message_of(rankpair::portrait(x.view(), o, 4, 4)).find("different rows"), std::string::npos);
    // The rows run from 0 to 9, so 10 is the first index out of range.
    EXPECT_NE(message_of(rankpair::portrait(x.view(), o, 4, 10)).find("row 10"), std::string::npos);
    rankpair::md_request mr;
    mr.bins.render = [](const rankpair::md_batch &, std::string &) {};
    EXPECT_NE(message_of(rankpair::md(x.view(), o, mr)).find("without `write`"), std::string::npos);
    EXPECT_NE(message_of(rankpair::participation_each(x.view(), o, {})).find("needs"), std::string::npos);
}

// A matrix large enough that a slow sink makes the run take seconds.
const Matrix &long_run()
{
    // Built on first use and then shared by several tests, as 3000 rows are costly to generate.
    // They make 4,498,500 row pairs.
    static const Matrix x = correlated(3000, {6, 6, 6}, 0, 12);
    return x;
}

// A cancel stops a long run soon after it says so, from the calling
// thread, with status cancelled; the progress comes from the calling
// thread too, in [0, 1] and never decreasing.
TEST(Cancel, StopsALongRunPromptlyFromTheCallingThread)
{
    const std::thread::id caller = std::this_thread::get_id();
    // The sink may run on a different thread from the one that polls, so what it shares with the
    // cancel call is atomic. `polls` and `shares` can be plain because the callbacks assert that
    // they run on the calling thread.
    std::atomic<int> batches{0};
    std::atomic<bool> wanted{false};
    int64_t polls = 0;
    std::vector<double> shares;
    rankpair::options o = with_threads(RULES[1].api, 4);
    o.cancel = [&] {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        polls++;
        return wanted.load();
    };
    o.progress = [&](double d) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        shares.push_back(d);
    };
    rankpair::dd_request dr;
    dr.pairs.each = [&](const rankpair::dd_batch &) {
        // About 20 ms a batch: the whole run would take far longer than
        // the few polls before the cancel is seen.
        if (++batches == 30)
            wanted = true;
        // At 20 ms a batch, about 140 batches would need some 2.8 seconds, which is over the 2
        // second limit checked below; the 30 batches before the request take about 0.6. The pause
        // is thus what lets the time limit tell a cancelled run from a complete one.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return true;
    };
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = rankpair::dd(long_run().view(), o, dr);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.status, rankpair::status::cancelled);
    EXPECT_EQ(r.message, "cancelled");
    EXPECT_GE(batches.load(), 30);
    EXPECT_LT(batches.load(), 60);   // of about 140: stopped within a few polls
    EXPECT_GT(polls, 0);
    EXPECT_LT(seconds, 2.0);
    ASSERT_FALSE(shares.empty());
    for (size_t i = 0; i < shares.size(); i++) {
        EXPECT_GE(shares[i], 0.0);
        EXPECT_LE(shares[i], 1.0);
        if (i) {
            EXPECT_GE(shares[i], shares[i - 1]);
        }
    }
    // A share of 1 means the run was completed, so a cancelled one must stop short of it.
    EXPECT_LT(shares.back(), 1.0);
    // The same call without the cancel runs to the end and says 1 last.
    wanted = false;
    batches = 0;
    // Removes the callback altogether, so the second run also covers the case with no cancel set.
    // `shares` is cleared as well, because the last value is checked again.
    o.cancel = nullptr;
    shares.clear();
    dr.pairs.each = [&](const rankpair::dd_batch &) { return true; };
    const auto full = rankpair::dd(long_run().view(), o, dr);
    EXPECT_TRUE(full.ok());
    ASSERT_FALSE(shares.empty());
    EXPECT_EQ(shares.back(), 1.0);
}

// Every analysis stops once cancelled: before it starts, or while it
// works (its sink slowed down so that the second poll comes mid-run).
TEST(Cancel, EveryAnalysisStopsWithCancelled)
{
    const rankpair::matrix_view v = long_run().view();
    rankpair::options now = with_threads(RULES[1].api, 3);
    // The cancel is already true at the first poll, so these runs must end as cancelled even
    // though no sink holds them up.
    now.cancel = [] { return true; };
    EXPECT_EQ(rankpair::fixed_pairs(v, now).status, rankpair::status::cancelled);
    EXPECT_EQ(rankpair::dd(v, now).status, rankpair::status::cancelled);

    int polls = 0;
    rankpair::options later = now;
    // The first poll answers false, so the run gets under way, and the second answers true. The
    // counter is shared by the three runs below, and check() sets it back between them.
    later.cancel = [&] { return ++polls >= 2; };
    auto slow = [] { std::this_thread::sleep_for(std::chrono::milliseconds(40)); };
    auto check = [&](rankpair::status s, const char *what) {
        EXPECT_EQ(s, rankpair::status::cancelled) << what;
        // Exactly two polls: once cancel has returned true, it must not be asked again.
        EXPECT_EQ(polls, 2) << what;
        polls = 0;
    };
    rankpair::stream<rankpair::participation_batch> ps;
    ps.each = [&](const rankpair::participation_batch &) {
        slow();
        return true;
    };
    check(rankpair::participation_each(v, later, ps).status, "participation");
    rankpair::md_request mr;
    mr.flags = true;
    mr.bins.each = [&](const rankpair::md_batch &) {
        slow();
        return true;
    };
    check(rankpair::md(v, later, mr).status, "md");
    check(rankpair::each_reversal(v, later, [&](auto) {
              slow();
              return true;
          }).status,
          "each_reversal");
}

// A sink that returns false stops the run: status stopped, no further batch.
TEST(Sinks, FalseStopsTheRun)
{
    const rankpair::matrix_view v = long_run().view();
    rankpair::options o = with_threads(RULES[1].api, 4);
    int calls = 0;
    rankpair::dd_request dr;
    // The first batch is accepted and the second refused. A count of exactly 2 shows that nothing
    // was delivered after the refusal, although other workers may have had batches ready.
    dr.pairs.each = [&](const rankpair::dd_batch &) { return ++calls < 2; };
    EXPECT_EQ(rankpair::dd(v, o, dr).status, rankpair::status::stopped);
    EXPECT_EQ(calls, 2);
    calls = 0;
    EXPECT_EQ(rankpair::each_reversal(v, o, [&](auto) { return ++calls < 3; }).status, rankpair::status::stopped);
    EXPECT_EQ(calls, 3);
    calls = 0;
    rankpair::stream<rankpair::participation_batch> ps;
    // The text of every batch is a single "x", so write can tell that it gets one batch's text at
    // a time and not several joined together.
    ps.render = [](const rankpair::participation_batch &, std::string &b) { b = "x"; };
    ps.write = [&](const char *p, size_t n) {
        EXPECT_EQ(std::string(p, n), "x");
        return ++calls < 2;
    };
    EXPECT_EQ(rankpair::participation_each(v, o, ps).status, rankpair::status::stopped);
    EXPECT_EQ(calls, 2);
    calls = 0;
    rankpair::md_request mr;
    // Refuses the very first batch, here of the flag stream, which is the one sink set in this
    // request.
    mr.flag_stream.each = [&](const rankpair::md_flag_batch &) { return ++calls < 1; };
    EXPECT_EQ(rankpair::md(v, o, mr).status, rankpair::status::stopped);
    EXPECT_EQ(calls, 1);
}

// An allocation that fails anywhere, on any thread, ends the call with
// out_of_memory and a message naming the memory; the next call works.
TEST(OutOfMemory, AFailedAllocationOnAnyThreadIsAStatus)
{
    const Matrix x = correlated(300, {3, 4, 3}, 20, 14);
    const rankpair::options o = with_threads(RULES[1].api, 4);
    const auto want = rankpair::dd(x.view(), o).value.totals;
    // The calls return different result types, so each is reduced to an outcome with its status
    // and message. That lets one loop drive them all.
    std::vector<std::function<rankpair::outcome()>> calls = {
        [&] { auto r = rankpair::fixed_pairs(x.view(), o); return rankpair::outcome{r.status, r.message}; },
        [&] {
            rankpair::md_request mr;
            mr.flags = true;
            mr.bins.each = [](const rankpair::md_batch &) { return true; };
            auto r = rankpair::md(x.view(), o, mr);
            return rankpair::outcome{r.status, r.message};
        },
        [&] {
            rankpair::dd_request dr;
            dr.reversals = true;
            dr.pairs.each = [](const rankpair::dd_batch &) { return true; };
            auto r = rankpair::dd(x.view(), o, dr);
            return rankpair::outcome{r.status, r.message};
        },
        [&] { auto r = rankpair::participation(x.view(), o); return rankpair::outcome{r.status, r.message}; },
        [&] { return rankpair::each_reversal(x.view(), o, [](auto) { return true; }); },
    };
    for (size_t c = 0; c < calls.size(); c++) {
        int failed = 0;
        // n moves the failure point a little later on each round, until the call gets through
        // without meeting it. So the early allocations are failed one after another, up to 40
        // rounds.
        for (int64_t n = 0; n < 40; n++) {
            rp::engine::_fail_allocations_after(n);
            const rankpair::outcome r = calls[c]();
            // Normal allocation is restored straight after the call, before the result is looked
            // at, so the setting cannot reach the next round or another test.
            rp::engine::_fail_allocations_after(-1);
            if (r.ok())
                break;
            failed++;
            EXPECT_EQ(r.status, rankpair::status::out_of_memory) << "call " << c << ", allocation " << n;
            // rfind with position 0 can match just at the start of the string, so this is a prefix
            // test; what follows the prefix may vary.
            EXPECT_EQ(r.message.rfind("out of memory: cannot allocate ", 0), 0u) << r.message;
        }
        // Guards against a loop that proves nothing: if the setting had no effect, the first round
        // would succeed and no failure would have been seen.
        EXPECT_GT(failed, 2) << "call " << c;
        EXPECT_TRUE(calls[c]().ok());
    }
    // A failed call may not leave anything behind that changes later results, so the totals must
    // equal those taken before the failures.
    EXPECT_EQ(rankpair::dd(x.view(), o).value.totals, want);

    // std::bad_alloc thrown by a caller's render on a worker thread.
    std::atomic<int> renders{0};
    rankpair::dd_request dr;
    dr.pairs.render = [&](const rankpair::dd_batch &, std::string &) {
        if (++renders == 3)
            throw std::bad_alloc();
    };
    dr.pairs.write = [](const char *, size_t) { return true; };
    rankpair::options small = o;
    const auto r = rankpair::dd(long_run().view(), small, dr);
    EXPECT_EQ(r.status, rankpair::status::out_of_memory);
    // The exception comes from the caller's code and says nothing about what was being allocated,
    // so the message is the bare one, without the "cannot allocate" part.
    EXPECT_EQ(r.message, "out of memory");
}

// Two calls at once from two threads: the same values as one after the
// other (tests/tsan.sh runs this under ThreadSanitizer).
TEST(Concurrency, TwoCallsAtOnce)
{
    const Matrix x = correlated(400, {4, 3, 5}, 30, 15);
    const rankpair::options o = with_threads(RULES[0].api, 3);
    // The expected values are computed before the threads start, one call after the other.
    const auto dd_want = rankpair::dd(x.view(), o).value.totals;
    const auto p_want = rankpair::participation(x.view(), o).value.size();
    // Each result is written by one thread and read after both joins, so neither needs a lock.
    std::vector<int64_t> dd_got;
    size_t p_got = 0;
    std::thread a([&] {
        rankpair::dd_request dr;
        int64_t sum = 0;
        dr.pairs.each = [&](const rankpair::dd_batch &b) {
            for (size_t i = 0; i < b.n; i++)
                sum += b.counts[i];
            return true;
        };
        dd_got = rankpair::dd(x.view(), o, dr).value.totals;
    });
    std::thread b([&] {
        // The cancel is set on a copy, because the other thread is reading `o` at the same time.
        rankpair::options oc = o;
        oc.cancel = [] { return false; };
        p_got = rankpair::participation(x.view(), oc).value.size();
    });
    a.join();
    b.join();
    EXPECT_EQ(dd_got, dd_want);
    EXPECT_EQ(p_got, p_want);
}

TEST(Version, IsMajorMinorPatch)
{
    const std::string v = rankpair::version();
    // Two dots mean three parts; what stands between them is not checked.
    EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 2) << v;
}

} // namespace
