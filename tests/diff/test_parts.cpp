// An analysis cut into parts and put back together gives the bytes of the
// whole run: the parts the MPI programs hand to their ranks, checked here
// without MPI, for every analysis, rules, part count and uneven cut.
#include <gtest/gtest.h>
#include <omp.h>

#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/kernels.h"
#include "engine/parts.h"
#include "support/capture.h"
#include "support/matrices.h"

using namespace rp;
using support::capture;

namespace {

// Cuts a matrix by rows, runs an analysis on each part and requires the reassembled output to
// match the uncut run. run() makes the engine call for both; options_t::part tells a part from the
// whole. assemble() captures each part's text, adds up the totals left in part_t, and rebuilds
// heads, tails and sum lines with the engine's own formatters. A cut list has one entry more than
// there are parts, and neighbours share an entry, so no row is skipped or taken twice.
TEST(Split, PartsCoverTheRowsWithEqualPairCounts)
{
    for (uint32_t R : {0u, 1u, 2u, 3u, 7u, 100u, 1001u, 22283u})
        for (int n : {1, 2, 3, 4, 7, 16}) {
            SCOPED_TRACE("R " + std::to_string(R) + ", n " + std::to_string(n));
            const auto b = engine::_split_pairs(R, n);
            ASSERT_EQ(b.size(), (size_t)n + 1);
            EXPECT_EQ(b.front(), 0u);
            EXPECT_EQ(b.back(), R);
            const int64_t P = engine::_pairs_before(R, R);
            for (int k = 0; k < n; k++) {
                // Equal neighbours are allowed: they make an empty part. For 7 rows in 3 parts
                // there are 21 pairs, so each part aims at 7 and may hold up to 14.
                ASSERT_LE(b[k], b[k + 1]);
                // Off the share by less than the pairs of one first row.
                const int64_t got = engine::_pairs_before(R, b[k + 1]) - engine::_pairs_before(R, b[k]);
                EXPECT_LE(std::llabs(got - P / n), (int64_t)R) << "part " << k;
            }
            const auto r = engine::_split_rows(R, n);
            EXPECT_EQ(r.front(), 0u);
            EXPECT_EQ(r.back(), R);
            // The cuts are unsigned, so one that went backwards would wrap to a huge difference
            // and fail here too. 100 rows in 7 parts allow 100 / 7 + 1 = 15 rows each.
            for (int k = 0; k < n; k++)
                EXPECT_LE(r[k + 1] - r[k], R / n + 1);
        }
}

// m points into sizes and values, so a Mat must outlive every run that is given its m.
struct Mat {
    std::vector<uint32_t> sizes;
    std::vector<float> values;
    rank_matrix_t m{};
    Mat(std::vector<uint32_t> s, uint32_t rows, std::mt19937 &rng) : sizes(std::move(s))
    {
        for (uint32_t g : sizes)
            m.columns += g;
        m.rows = rows;
        m.groups = (uint32_t)sizes.size();
        values = support::correlated_ranks(rows, sizes, rng, 0.03, 7);
        m.data = values.data();
        m.group_size = sizes.data();
    }
};

enum class Kind { fp, md, md_bins, dd, dd_x, mdd };
const char *name(Kind k)
{
    // Indexed by the enumerator, so the order must follow Kind.
    static const char *n[] = {"fp", "md", "md without digits", "dd", "dd -x", "mdd"};
    return n[(int)k];
}

void run(Kind k, const rank_matrix_t *m, const engine::options_t &o, FILE *f)
{
    switch (k) {
    case Kind::fp: engine::count_fixed_pairs_by_column_group(m, o, f); break;
    case Kind::md: engine::delta_by_column_group(m, o, true, f); break;
    case Kind::md_bins: engine::delta_by_column_group(m, o, false, f); break;
    case Kind::dd: engine::deltadelta_by_row_pairs(m, o, false, f); break;
    case Kind::dd_x: engine::deltadelta_by_row_pairs(m, o, true, f); break;
    case Kind::mdd: engine::gene_participation(m, o, f); break;
    }
}

// The whole output from parts cut at `cuts`, the way the MPI programs put
// it together: the parts' text in order ("md": group by group), and the
// lines that sum over all parts.
std::string assemble(Kind k, const rank_matrix_t *m, engine::options_t o, const std::vector<uint32_t> &cuts)
{
    const int G = (int)m->groups, n = (int)cuts.size() - 1;
    std::vector<std::string> text((size_t)n);
    std::vector<std::vector<int64_t>> totals((size_t)n);
    for (int p = 0; p < n; p++) {
        engine::part_t part;
        part.first = cuts[p];
        part.last = cuts[p + 1];
        int next_group = 0;
        // Groups must be reported once each in rising order, their five counts by then already in
        // part.totals at 5 * g: group 2 at 10 to 14.
        part.group_done = [&](int g, const int64_t *bins) {
            EXPECT_EQ(g, next_group++);
            EXPECT_EQ(std::vector<int64_t>(bins, bins + 5),
                      std::vector<int64_t>(part.totals.begin() + 5 * g, part.totals.begin() + 5 * g + 5));
        };
        o.part = &part;
        text[p] = capture([&](FILE *f) { run(k, m, o, f); });
        if (k == Kind::md || k == Kind::md_bins) {
            EXPECT_EQ(next_group, G) << "part " << p;
        }
        // part ends with this turn of the loop, so its totals are copied out for sum().
        totals[p] = part.totals;
        if (k == Kind::dd || k == Kind::dd_x) {
            // The sizing pass of -o FILE: the bytes of the lines, nothing
            // written.
            engine::part_t sized;
            sized.first = part.first;
            sized.last = part.last;
            // -1 is no possible length, so a pass that never sets it fails the comparison below,
            // even for a part without text.
            int64_t bytes = -1;
            sized.text_bytes = &bytes;
            engine::options_t os = o;
            os.part = &sized;
            EXPECT_EQ(capture([&](FILE *f) { engine::deltadelta_by_row_pairs(m, os, k == Kind::dd_x, f); }), "");
            EXPECT_EQ(sized.totals, part.totals);
            const int64_t want = bytes;
            EXPECT_EQ(want, (int64_t)text[p].size()) << "part " << p;
        }
    }
    // Adds the parts' totals element by element. A wrong length fails the check but does not stop
    // the test, so the loop also ends at t.size().
    auto sum = [&](size_t len) {
        std::vector<int64_t> s(len, 0);
        for (auto &t : totals) {
            EXPECT_EQ(t.size(), len);
            for (size_t i = 0; i < len && i < t.size(); i++)
                s[i] += t[i];
        }
        return s;
    };
    std::string out;
    switch (k) {
    case Kind::fp:
        for (auto &t : text)
            EXPECT_EQ(t, "");
        return engine::_fp_line(sum((size_t)G).data(), G);
    case Kind::dd:
    case Kind::dd_x:
        for (auto &t : text)
            out += t;
        return out + engine::_dd_last_line(sum((size_t)_nchoose2(G)).data(), _nchoose2(G));
    case Kind::mdd:
        for (auto &t : text)
            out += t;
        return out;
    case Kind::md:
    case Kind::md_bins: {
        const bool digits = k == Kind::md;
        const auto bins = sum(5 * (size_t)G);
        std::vector<int64_t> pairs((size_t)n);
        for (int p = 0; p < n; p++) {
            // A part's text is one run of digits per group, then one run of flags, a byte per pair
            // in each run, without heads or tails. With 10 pairs, 4 groups and a flag line that is
            // 50 bytes: group 2's digits start at 20, the flags at 40.
            pairs[p] = engine::_pairs_before(m->rows, cuts[p + 1]) - engine::_pairs_before(m->rows, cuts[p]);
            EXPECT_EQ((int64_t)text[p].size(), pairs[p] * ((digits ? G : 0) + (o.rules.flag_line ? 1 : 0)));
        }
        for (int g = 0; g < G; g++) {
            out += engine::_md_head(g, digits);
            for (int p = 0; p < n && digits; p++)
                out += text[p].substr((size_t)(g * pairs[p]), (size_t)pairs[p]);
            out += engine::_md_tail(&bins[5 * (size_t)g]);
        }
        if (o.rules.flag_line) {
            out += "#\t";
            // The flags lie behind all the digits; when no digits were written they start at 0.
            for (int p = 0; p < n; p++)
                out += text[p].substr((size_t)((digits ? G : 0) * pairs[p]));
            out += "\n";
        }
        return out;
    }
    }
    return out;
}

TEST(Parts, PutTogetherTheyAreTheWholeRun)
{
    std::mt19937 rng(11);
    const rules_t rules[] = {
        {0.0f, 1.0f, false, true},    // rankpair
        {0.0f, 0.0f, false, true},    // rankpair0
        {0.125f, 0.5f, true, false},  // a run-time setting, strong test
    };
    // 150 rows in tiles of 64: parts begin and end inside tiles.
    Mat x({3, 4, 2, 5}, 150, rng);
    engine::tuning_t tiny;
    tiny.md_item_pairs = 37;
    tiny.out_bytes = 300;
    tiny.mdd_block = 16;
    tiny.dir_tile = 1;
    omp_set_num_threads(3);
    for (const rules_t &r : rules)
        for (Kind k : {Kind::fp, Kind::md, Kind::md_bins, Kind::dd, Kind::dd_x, Kind::mdd}) {
            engine::options_t o{r, tiny};
            const std::string whole = capture([&](FILE *f) { run(k, &x.m, o, f); });
            std::vector<std::vector<uint32_t>> cuts;
            // One part over all rows checks the reassembly by itself. mdd is cut by row count, the
            // others by pair count.
            for (int n : {1, 2, 3, 5})
                cuts.push_back(k == Kind::mdd ? engine::_split_rows(x.m.rows, n) : engine::_split_pairs(x.m.rows, n));
            // Uneven: an empty part, a one-row part, the last row alone.
            cuts.push_back({0, 0, 1, 64, 64, 149, 150});
            // The hand-made list gives 6 parts: 0 to 0 and 64 to 64 are empty, the second at a
            // tile's edge. Row 149 is the first row of no pair, so its part has no pairs.
            for (const auto &c : cuts) {
                SCOPED_TRACE(std::string(name(k)) + ", DD " + std::to_string(r.dd_threshold) + ", " +
                             std::to_string(c.size() - 1) + " parts");
                EXPECT_EQ(assemble(k, &x.m, o, c), whole);
            }
        }
    omp_set_num_threads(omp_get_num_procs());
}

TEST(Parts, EmptyMatrixAndOneRow)
{
    std::mt19937 rng(3);
    // Three parts of at most 2 rows leave at least one part empty; below 2 rows there is no pair
    // at all.
    for (uint32_t rows : {0u, 1u, 2u}) {
        Mat x({2, 3}, rows, rng);
        for (Kind k : {Kind::fp, Kind::md, Kind::dd, Kind::mdd}) {
            engine::options_t o{{0.0f, 0.0f, false, true}};
            const std::string whole = capture([&](FILE *f) { run(k, &x.m, o, f); });
            const auto c = k == Kind::mdd ? engine::_split_rows(rows, 3) : engine::_split_pairs(rows, 3);
            EXPECT_EQ(assemble(k, &x.m, o, c), whole) << name(k) << ", " << rows << " rows";
        }
    }
}

} // namespace
