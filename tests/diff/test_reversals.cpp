// engine::each_reversal against a brute-force walk over the ordering
// primitives: the same reversals, in the same order, with bit-identical
// mean differences, for every rule set, tile size, thread count and
// group-pair filter.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/primitives.h"
#include "engine/engine.h"
#include "support/matrices.h"

using namespace rp;

namespace {

// Gathers the reversals of a matrix by two routes and compares them bit for bit. brute_force()
// takes row pairs and group pairs one at a time and so sets the reference order; collect() joins
// the batches that engine::each_reversal hands its sink. expect_same() runs both under each
// combination of settings, so the first two tests mainly supply matrices. The last test varies the
// batch budget instead and holds later runs against its first. Matrices live in a Mat, whose m
// points into its own vectors, which is why it cannot be copied.
struct Mat {
    std::vector<uint32_t> sizes;
    std::vector<float> values;
    rank_matrix_t m{};

    Mat(std::vector<uint32_t> s, uint32_t rows, std::vector<float> v) : sizes(std::move(s)), values(std::move(v))
    {
        for (uint32_t g : sizes)
            m.columns += g;
        m.rows = rows;
        m.groups = (uint32_t)sizes.size();
        m.data = values.data();
        m.group_size = sizes.data();
    }
    Mat(const Mat &) = delete;
};

std::vector<engine::reversal_t> brute_force(const rank_matrix_t *m, const rules_t &r, const bool *keep)
{
    std::vector<engine::reversal_t> out;
    const int G = (int)m->groups;
    for (uint32_t ra = 0; ra < m->rows; ra++)
        for (uint32_t rb = ra + 1; rb < m->rows; rb++) {
            const float *a = _row_ptr(m, (int)ra), *b = _row_ptr(m, (int)rb);
            uint32_t k = 0;
            int c1 = 0;
            for (int g1 = 0; g1 < G; g1++) {
                float D1 = 0;
                const int N1 = (int)m->group_size[g1];
                const int R1 = _mean_difference(a + c1, b + c1, N1, &D1);
                int c2 = c1 + N1;
                // k numbers the group pairs in walking order and starts again for each row pair:
                // with 4 groups (0,1) is 0, (0,3) is 2 and (1,2) is 3. Group pairs that fail must
                // still step k and c2, or later ones would use the wrong filter entry and columns.
                for (int g2 = g1 + 1; g2 < G; g2++, k++) {
                    const int N2 = (int)m->group_size[g2];
                    float D2 = 0;
                    const int R2 = R1 ? _mean_difference(a + c2, b + c2, N2, &D2) : 0;
                    if (R1 && IS_REVERSAL(R1, R2) && _dd_threshold_test(r, D1, D2) && (!keep || keep[k]))
                        out.push_back({ra, rb, (uint32_t)g1, (uint32_t)g2, k, D1, D2, D2 - D1});
                    c2 += N2;
                }
                c1 += N1;
            }
        }
    return out;
}

std::vector<engine::reversal_t> collect(const rank_matrix_t *m, const engine::options_t &o, const bool *keep)
{
    std::vector<engine::reversal_t> got;
    // The sink appends without a lock, so each_reversal has to call it one batch at a time and in
    // order, whatever the thread count.
    engine::each_reversal(m, o, keep, [&](const engine::reversal_t *r, size_t n) {
        EXPECT_GT(n, 0u);
        got.insert(got.end(), r, r + n);
    });
    return got;
}

std::string show(const engine::reversal_t &r)
{
    char b[160];
    // %a prints a float exactly, so values that differ in the last bit look different.
    snprintf(b, sizeof b, "(%u,%u) groups %u,%u k %u: %a %a %a", r.ra, r.rb, r.g1, r.g2, r.k, (double)r.d1,
             (double)r.d2, (double)r.dd);
    return b;
}

void expect_same(const rank_matrix_t *m, const char *what)
{
    const int64_t NP = _nchoose2(m->groups);
    std::vector<char> every_other((size_t)NP);
    // Keeps the even k: with 4 groups these are (0,1), (0,3) and (1,3).
    for (int64_t k = 0; k < NP; k++)
        every_other[(size_t)k] = k % 2 == 0;
    const rules_t rule_sets[] = {
        {0.0f, 1.0f, false, true}, {0.0f, 0.0f, false, true}, {0.0f, 0.5f, true, true},
        {0.1f, 0.25f, true, true}, {0.0f, -1.0f, false, true},
    };
    for (const rules_t &r : rule_sets)
        for (bool tiny : {false, true})
            for (int threads : {1, 4})
                for (bool filter : {false, true}) {
                    engine::options_t o{r};
                    if (tiny) {
                        o.tuning.dir_tile = 64;
                        o.tuning.dd_counts_bytes = 1;     // a row per block
                        o.tuning.reversal_bytes = 1;      // a pair per segment
                    }
                    const bool *keep = filter ? (const bool *)every_other.data() : nullptr;
                    omp_set_num_threads(threads);
                    const auto want = brute_force(m, r, keep);
                    const auto got = collect(m, o, keep);
                    // Put back before the checks, since a failed ASSERT returns at once and would
                    // leave the thread count changed for later tests.
                    omp_set_num_threads(omp_get_num_procs());
                    SCOPED_TRACE(std::string(what) + ": dd " + std::to_string(r.dd_threshold) +
                                 (r.strong ? " strong" : " weak") + (tiny ? ", small tiles" : "") + ", " +
                                 std::to_string(threads) + " threads" + (filter ? ", every other pair" : ""));
                    // Sizes first, because the loop indexes both lists up to want's size. memcmp
                    // also tells 0.0 from -0.0, which == would not.
                    ASSERT_EQ(want.size(), got.size());
                    for (size_t i = 0; i < want.size(); i++)
                        ASSERT_EQ(0, memcmp(&want[i], &got[i], sizeof want[i]))
                            << "reversal " << i << ": want " << show(want[i]) << ", got " << show(got[i]);
                }
}

TEST(EachReversal, SameAsTheLiteralWalk)
{
    std::mt19937 rng(7);
    struct shape_t {
        std::vector<uint32_t> sizes;
        uint32_t rows;
        int levels;     // 0: correlated ranks, else a random grid
    };
    // With tiles of 64, 150 rows end in a tile of 22 and 131 in one of 3, while 40 rows never fill
    // one.
    const shape_t shapes[] = {
        {{2, 3, 2, 4}, 150, 0},     // three tiles of 64 with the small tiles
        {{3, 1, 5}, 131, 0},        // a group of one column
        {{2, 2, 2, 2, 2}, 90, 3},   // ties everywhere
        {{4, 0, 3}, 70, 0},         // an empty group: never consistent
        {{5}, 40, 0},               // one group: no group pair
        {{2, 3}, 1, 0},             // one row: no row pair
    };
    for (const shape_t &s : shapes) {
        uint32_t cols = 0;
        for (uint32_t g : s.sizes)
            cols += g;
        auto v = s.levels ? support::uniform_grid((size_t)s.rows * cols, rng, s.levels)
                          : support::correlated_ranks(s.rows, s.sizes, rng, 0.05);
        Mat x(s.sizes, s.rows, v);
        expect_same(&x.m, (std::to_string(s.rows) + " rows, " + std::to_string(s.sizes.size()) + " groups").c_str());
    }
}

// Reversals whose |D2 - D1| lies a few float steps either side of 1.0 and
// on it: the test, not an estimate, decides each of them.
TEST(EachReversal, ReversalsAtTheThreshold)
{
    const uint32_t R = 70;
    std::vector<float> v((size_t)R * 5);
    for (uint32_t r = 0; r < R; r++) {
        // Apart from row 0, t runs from 1 - 17/4096 to 1 + 17/4096 in steps of 1/4096; rows 34 and
        // 35 get exactly 1.
        const float t = r == 0 ? 0.0f : 1.0f + (float)((int)(r / 2) - 17) * 0x1p-12f;
        // Against row 0 the first group rises by t / 2 and the second falls by as much, so |D2 -
        // D1| comes to t: for row 34, 0.25 to 0.75 and 0.75 to 0.25. The j steps keep a row's
        // columns distinct and cancel in the difference.
        for (uint32_t j = 0; j < 3; j++)
            v[r * 5 + j] = 0.25f + t / 2 + (float)j * 0x1p-22f;
        for (uint32_t j = 0; j < 2; j++)
            v[r * 5 + 3 + j] = 0.75f - t / 2 - (float)j * 0x1p-22f;
    }
    Mat x({3, 2}, R, v);
    expect_same(&x.m, "near 1.0");
    // Two empty lists would also be equal, so this shows there is something to compare: rows 36 to
    // 69 have t above 1.
    EXPECT_GT(brute_force(&x.m, {0.0f, 1.0f, false, true}, nullptr).size(), 10u);
}

// Many groups: a block's reversals far beyond the budget, which bounds
// every batch the sink gets (a pair's at most when one pair exceeds it);
// the same reversals in the same order whatever the budget.
TEST(EachReversal, BatchesWithinTheBudget)
{
    std::mt19937 rng(5);
    // Round brackets give 120 groups of 2 columns, 240 in all; braces would give two groups, of
    // 120 and 2.
    const std::vector<uint32_t> sizes(120, 2);
    auto v = support::uniform_grid((size_t)40 * 240, rng, 1000);
    Mat x(sizes, 40, v);
    const int64_t NP = _nchoose2(x.m.groups);
    const rules_t r{0.0f, 0.0f, false, true};
    std::vector<engine::reversal_t> first;
    for (size_t budget : {(size_t)1, (size_t)NP * sizeof(engine::reversal_t), (size_t)1 << 20, (size_t)64 << 20})
        for (int threads : {1, 4}) {
            engine::options_t o{r};
            o.tuning.reversal_bytes = budget;
            omp_set_num_threads(threads);
            std::vector<engine::reversal_t> got;
            size_t largest = 0;
            engine::each_reversal(&x.m, o, nullptr, [&](const engine::reversal_t *p, size_t n) {
                largest = std::max(largest, n);
                got.insert(got.end(), p, p + n);
            });
            omp_set_num_threads(omp_get_num_procs());
            SCOPED_TRACE("budget " + std::to_string(budget) + " bytes, " + std::to_string(threads) + " threads");
            // One row pair can give up to NP = 120 * 119 / 2 = 7140 reversals, so even a budget of
            // 1 byte allows a batch of that many.
            EXPECT_LE(largest * sizeof(engine::reversal_t), std::max(budget, (size_t)NP * sizeof(engine::reversal_t)));
            // The first run becomes the reference: its size is held against brute_force, later
            // runs against its bytes. The lower bound, 780 * 7140 / 8 = 696150, also rules out an
            // empty list, which would make the next run count as the first.
            if (first.empty()) {
                first = got;
                ASSERT_GT(first.size(), (size_t)40 * 39 / 2 * NP / 8);   // a block's worth is many budgets
                ASSERT_EQ(first.size(), brute_force(&x.m, r, nullptr).size());
                continue;
            }
            ASSERT_EQ(first.size(), got.size());
            EXPECT_EQ(0, memcmp(first.data(), got.data(), got.size() * sizeof got[0]));
        }
}

} // namespace
