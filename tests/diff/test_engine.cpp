// The engine against the literal loops: the same bytes for every analysis,
// matrix shape, threshold test, thread count and instruction set.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/primitives.h"
#include "engine/directions.h"
#include "engine/dispatch.h"
#include "engine/dd_ops.h"
#include "cli/write.h"
#include "engine/engine.h"
#include "engine/format.h"
#include "reference/analyses.h"
#include "support/capture.h"
#include "support/matrices.h"

using namespace rp;

namespace {

struct Mat {
    std::vector<uint32_t> sizes;
    std::vector<float> values;
    rank_matrix_t m{};

    Mat(std::vector<uint32_t> s, uint32_t rows) : sizes(std::move(s))
    {
        for (uint32_t g : sizes)
            m.columns += g;
        m.rows = rows;
        m.groups = (uint32_t)sizes.size();
        values.assign((size_t)rows * m.columns, 1.0f);
        m.data = values.data();
        m.group_size = sizes.data();
    }
    Mat(const Mat &) = delete;
    float &at(uint32_t r, uint32_t c) { return values[(size_t)r * m.columns + c]; }
};

using support::capture;

// Values from the shared generators, in place (the record points at them).
void fill(Mat &x, const std::vector<float> &v) { std::copy(v.begin(), v.end(), x.values.begin()); }
void fill_random(Mat &x, std::mt19937 &rng, int levels) { fill(x, support::uniform_grid(x.values.size(), rng, levels)); }
void fill_correlated(Mat &x, std::mt19937 &rng, int levels)
{
    fill(x, support::correlated_ranks(x.m.rows, x.sizes, rng, 0.03, levels));
}

// Where two outputs part: byte offset, line number and both lines (a full
// diff of megabytes of text would take the test runner forever).
std::string difference(const std::string &want, const std::string &got)
{
    size_t i = 0;
    while (i < want.size() && i < got.size() && want[i] == got[i])
        i++;
    const size_t line = (size_t)std::count(want.begin(), want.begin() + (long)i, '\n') + 1;
    const size_t from = want.rfind('\n', i ? i - 1 : 0);
    const size_t start = from == std::string::npos || i == 0 ? 0 : from + 1;
    auto line_of = [&](const std::string &s) {
        const size_t end = s.find('\n', start);
        return s.substr(start, std::min<size_t>(end == std::string::npos ? s.size() - start : end - start, 300));
    };
    return "sizes " + std::to_string(want.size()) + " / " + std::to_string(got.size()) + ", first difference at byte " +
           std::to_string(i) + ", line " + std::to_string(line) + "\n  literal: " + line_of(want) +
           "\n  engine:  " + line_of(got);
}

// An asymmetric test of its own: the engine must call it, both ways round.
// The rules to try: those of rankpair, rankpair0 and rankpair_rt, and a
// few run-time settings (RD_THRESHOLD above 0 takes the paths that need the
// mean differences in "fp" and "md"); each with the weak and strong test.
const rules_t RULES[] = {
    {0.0f, 1.0f, false, true},      // rankpair
    {0.0f, 0.0f, false, true},      // rankpair0
    {0.0f, 0.0f, false, false},     // rankpair_rt as it starts
    {0.125f, 0.5f, false, false},
    {0.3f, 0.0f, false, true},
};

struct Settings {
    ~Settings() { omp_set_num_threads(omp_get_num_procs()); }
};

// Small work units, so that small matrices cross every item, segment,
// strip and block boundary.
engine::tuning_t tiny_tuning()
{
    engine::tuning_t t;
    t.md_item_pairs = 37;
    t.dd_counts_bytes = 1;
    t.out_bytes = 300;
    t.mdd_block = 16;
    t.dir_tile = 64;
    t.wide_lanes = 128;
    return t;
}

struct Analysis {
    const char *name;
    std::function<void(const rank_matrix_t *, const rules_t &, FILE *)> literal;
    std::function<void(const rank_matrix_t *, const engine::options_t &, FILE *)> engine;
};

std::vector<Analysis> analyses()
{
    return {
        {"fp", [](const rank_matrix_t *m, const rules_t &r, FILE *f) { _count_fixed_pairs_by_column_group(m, r, f); },
         [](const rank_matrix_t *m, const engine::options_t &o, FILE *f) { engine::count_fixed_pairs_by_column_group(m, o, f); }},
        {"md", [](const rank_matrix_t *m, const rules_t &r, FILE *f) { _delta_by_column_group(m, r, true, f); },
         [](const rank_matrix_t *m, const engine::options_t &o, FILE *f) { engine::delta_by_column_group(m, o, true, f); }},
        {"md without digits", [](const rank_matrix_t *m, const rules_t &r, FILE *f) { _delta_by_column_group(m, r, false, f); },
         [](const rank_matrix_t *m, const engine::options_t &o, FILE *f) { engine::delta_by_column_group(m, o, false, f); }},
        {"dd", [](const rank_matrix_t *m, const rules_t &r, FILE *f) { _deltadelta_by_row_pairs(m, r, false, f); },
         [](const rank_matrix_t *m, const engine::options_t &o, FILE *f) { engine::deltadelta_by_row_pairs(m, o, false, f); }},
        {"dd -x", [](const rank_matrix_t *m, const rules_t &r, FILE *f) { _deltadelta_by_row_pairs(m, r, true, f); },
         [](const rank_matrix_t *m, const engine::options_t &o, FILE *f) { engine::deltadelta_by_row_pairs(m, o, true, f); }},
        {"mdd", [](const rank_matrix_t *m, const rules_t &r, FILE *f) { _gene_participation(m, r, f); },
         [](const rank_matrix_t *m, const engine::options_t &o, FILE *f) { engine::gene_participation(m, o, f); }},
    };
}

// Every analysis on `x`, engine against literal, for each threshold test,
// compiled instruction set this processor runs, and thread count.
void expect_same(const rank_matrix_t *m, const char *what, std::vector<int> threads = {1, 2, 5},
                 bool also_tiny = true)
{
    Settings keep;
    const auto list = analyses();
    for (rules_t r : RULES)
    for (bool strong : {false, true}) {
        r.strong = strong;
        for (const Analysis &a : list) {
            const std::string want = capture([&](FILE *f) { a.literal(m, r, f); });
            for (const int64_t target : engine::_runnable_targets()) {
                // "dd" and "mdd" also pair by pair across groups, whatever their number.
                const bool wide = !strncmp(a.name, "dd", 2) || !strcmp(a.name, "mdd");
                const int tunings = also_tiny ? (wide ? 3 : 2) : 1;
                for (int tuned = 0; tuned < tunings; tuned++) {
                    engine::options_t o{r};
                    o.simd = target;
                    o.tuning = tuned ? tiny_tuning() : engine::tuning_t{};
                    if (tuned == 2)
                        o.tuning.dd_wide_groups = 2;
                    for (int n : threads) {
                        omp_set_num_threads(n);
                        const std::string got = capture([&](FILE *f) { a.engine(m, o, f); });
                        ASSERT_TRUE(want == got)
                            << difference(want, got) << "\n" << what << ": " << a.name << ", "
                            << _dd_threshold_name(r) << " test, " << engine::_target_name(target) << ", "
                            << (tuned == 2 ? "tiny wide" : tuned ? "tiny" : "default") << " units, " << n << " threads, RD "
                            << r.rd_threshold << ", DD " << r.dd_threshold << ", flag line " << r.flag_line;
                    }
                }
            }
        }
    }
}

} // namespace

// ---------------------------------------------------------------- shapes

struct Shape {
    const char *name;
    uint32_t rows;
    std::vector<uint32_t> sizes;
    int kind;        // 0 random, 1 correlated
    int levels;      // grid (0: ranks k/R)
};

void PrintTo(const Shape &s, std::ostream *os)
{
    *os << s.name;
}

class EngineShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(EngineShapes, SameBytesAsLiteralLoops)
{
    const Shape &s = GetParam();
    Mat x(s.sizes, s.rows);
    std::mt19937 rng(1234 + s.rows);
    if (s.kind == 0)
        fill_random(x, rng, s.levels);
    else
        fill_correlated(x, rng, s.levels);
    expect_same(&x.m, s.name);
}

INSTANTIATE_TEST_SUITE_P(
    Matrices, EngineShapes,
    ::testing::Values(
        Shape{"no rows", 0, {2, 3, 2}, 0, 4},
        Shape{"one row", 1, {2, 3, 2}, 0, 4},
        Shape{"two rows", 2, {1, 1, 2}, 0, 3},
        Shape{"one group", 40, {5}, 1, 0},
        Shape{"no groups", 5, {}, 0, 4},
        Shape{"single-column groups", 33, {1, 1, 1, 1}, 1, 0},
        Shape{"empty groups", 37, {0, 3, 0, 2, 0}, 1, 0},
        Shape{"ties on a coarse grid", 50, {2, 3, 4, 2}, 0, 3},
        Shape{"ties and exact 1.0 in ranks", 64, {3, 5, 2, 4}, 1, 6},
        Shape{"random, 15 rows", 15, {2, 2, 3}, 0, 1000},
        Shape{"random, 17 rows", 17, {3, 2, 2}, 0, 1000},
        Shape{"correlated, 16 rows", 16, {2, 4, 3, 2}, 1, 0},
        Shape{"correlated, 31 rows", 31, {4, 2, 6}, 1, 0},
        Shape{"correlated, 63 rows", 63, {3, 2, 4}, 1, 0},
        Shape{"correlated, 65 rows", 65, {2, 3, 5, 8, 2}, 1, 0},
        Shape{"correlated, 127 rows", 127, {2, 4, 3}, 1, 0},
        Shape{"ties on a coarse grid, 128 rows", 128, {3, 2, 2}, 0, 4},
        Shape{"correlated, 129 rows", 129, {2, 7, 3, 12, 4, 1}, 1, 0},
        Shape{"correlated, wide groups", 47, {17, 33, 9}, 1, 0},
        Shape{"correlated, many groups", 70, {2, 3, 2, 4, 2, 3, 2, 5, 2, 3, 2, 2}, 1, 0},
        // Groups of one size: "mdd"'s partners group by group without the
        // literal test's branches (of 2 columns, several groups a vector).
        Shape{"groups of 3 on a coarse grid", 40, {3, 3, 3, 3}, 0, 3},
        Shape{"groups of 2 on a coarse grid", 45, {2, 2, 2, 2, 2, 2, 2}, 0, 4},
        Shape{"groups of 2", 38, std::vector<uint32_t>(21, 2), 1, 0}),
    [](const ::testing::TestParamInfo<Shape> &i) {
        std::string n;
        for (const char *c = i.param.name; *c; c++)
            n += isalnum((unsigned char)*c) ? *c : '_';
        return n;
    });

// The cap reaches the bitset code: each analysis under each cap chooses
// that target's word loops and no other's.
TEST(Engine, CapChoosesTheBitsetTarget)
{
    Mat x({3, 2, 4}, 70);
    std::mt19937 rng(5);
    fill_correlated(x, rng, 0);
    const auto targets = engine::_runnable_targets();
    ASSERT_FALSE(targets.empty());
    omp_set_num_threads(2);
    for (const Analysis &a : analyses())
        for (const int64_t cap : targets) {
            std::vector<int64_t> before;
            for (const int64_t t : targets)
                before.push_back(engine::_dir_ops_uses(t));
            engine::options_t o{RULES[0]};
            o.simd = cap;
            capture([&](FILE *f) { a.engine(&x.m, o, f); });
            for (size_t i = 0; i < targets.size(); i++) {
                const int64_t ran = engine::_dir_ops_uses(targets[i]) - before[i];
                if (targets[i] == cap)
                    EXPECT_GT(ran, 0) << a.name << " ignored the cap " << engine::_target_name(cap);
                else
                    EXPECT_EQ(ran, 0) << a.name << " under the cap " << engine::_target_name(cap) << " ran "
                                      << engine::_target_name(targets[i]);
            }
        }
    // No cap: the best.
    const int64_t best = engine::_dir_ops_uses(targets[0]);
    engine::options_t o{RULES[0]};
    capture([&](FILE *f) { analyses()[0].engine(&x.m, o, f); });
    EXPECT_GT(engine::_dir_ops_uses(targets[0]), best);
}

// Each target's batched mean differences against the literal primitive,
// bit for bit: runs of partners shorter than, equal to and longer than 16
// lanes, from every offset, both orders, and groups of one to many columns.
TEST(Engine, BatchedMeanDifferencesAreTheLiteralOnes)
{
    // Row r lies above every earlier row in every column, so that each
    // pair has a direction and a mean difference.
    Mat x({1, 2, 7, 33}, 90);
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> noise(0.0f, 0.75f);
    for (uint32_t r = 0; r < x.m.rows; r++)
        for (uint32_t c = 0; c < x.m.columns; c++)
            x.values[(size_t)r * x.m.columns + c] = (float)(r + 1) / 128.0f + noise(rng) / 128.0f;
    std::vector<float> got(96), want(96);
    for (const int64_t cap : engine::_runnable_targets()) {
        engine::columns_t C;
        engine::_prepare_columns(&x.m, 64, &C, cap);
        ASSERT_EQ(cap, C.ops->target);
        size_t col = 0;
        for (uint32_t g = 0; g < x.m.groups; col += x.sizes[g], g++)
            for (const uint32_t a : {0u, 5u, 41u, 89u})
                for (const uint32_t p0 : {0u, 3u, 16u, 50u})
                    for (const uint32_t n : {1u, 15u, 16u, 17u, 40u})
                        for (const bool a_first : {true, false}) {
                            if (p0 + n > x.m.rows)
                                continue;
                            engine::_mean_differences(C, (int)g, a, p0, n, a_first, got.data());
                            for (uint32_t i = 0; i < n; i++) {
                                const uint32_t p = p0 + i;
                                want[i] = 0.0f;
                                if (p != a) {
                                    const float *ra = x.values.data() + (size_t)a * x.m.columns + col;
                                    const float *rb = x.values.data() + (size_t)p * x.m.columns + col;
                                    ASSERT_NE(0, a_first ? _mean_difference(ra, rb, (int)x.sizes[g], &want[i])
                                                         : _mean_difference(rb, ra, (int)x.sizes[g], &want[i]));
                                } else {
                                    want[i] = got[i];   // the pair with itself: 0 or -0
                                    ASSERT_EQ(0.0f, got[i]);
                                }
                            }
                            ASSERT_EQ(0, memcmp(got.data(), want.data(), n * sizeof(float)))
                                << engine::_target_name(cap) << ", group " << g << ", row " << a << ", partners "
                                << p0 << " + " << n << (a_first ? ", row first" : ", partner first");
                        }
        engine::_release_columns(&C);
    }
}

// The column layout itself, against its definition: the copy by columns,
// each tile's rows by value (largest first, ties in row order), the lowest
// value and the padding.  Shapes whose copy spans several large-page
// blocks, with columns across the blocks' edges, one shorter last tile,
// and one of a single row; each on 1, 3 and 16 threads.
TEST(Engine, ColumnLayoutIsItsDefinition)
{
    struct shape_t {
        std::vector<uint32_t> sizes;
        uint32_t rows, tile;
    };
    const shape_t shapes[] = {{{150, 250}, 3001, 1024}, {{4, 5}, 70001, 4096}, {{5}, 1, 64}, {{2, 1}, 130, 64}};
    for (const shape_t &sh : shapes) {
        Mat x(sh.sizes, sh.rows);
        std::mt19937 rng(sh.rows);
        fill_random(x, rng, 50);   // many ties
        const uint32_t R = x.m.rows, NC = x.m.columns;
        for (const int threads : {1, 3, 16}) {
            omp_set_num_threads(threads);
            engine::columns_t C;
            engine::_prepare_columns(&x.m, sh.tile, &C, 0);
            const std::string what = std::to_string(R) + " x " + std::to_string(NC) + ", " +
                                     std::to_string(threads) + " threads";
            float lowest = 1.0f;
            for (uint32_t r = 0; r < R; r++)
                for (uint32_t c = 0; c < NC; c++) {
                    ASSERT_EQ(x.at(r, c), C.val[(size_t)c * R + r]) << what << ", row " << r << ", column " << c;
                    lowest = std::min(lowest, x.at(r, c));
                }
            EXPECT_EQ(lowest, C.min_value) << what;
            for (size_t i = 0; i < engine::LANES16; i++)
                ASSERT_EQ(1.0f, C.val[(size_t)R * NC + i]) << what << ", padding " << i;
            std::vector<uint32_t> want;
            for (uint32_t c = 0; c < NC; c++)
                for (uint32_t k = 0; k < C.ntiles; k++) {
                    const uint32_t r0 = k * C.tile, n = C.tile_rows(k);
                    want.resize(n);
                    for (uint32_t i = 0; i < n; i++)
                        want[i] = r0 + i;
                    std::stable_sort(want.begin(), want.end(),
                                     [&](uint32_t a, uint32_t b) { return x.at(a, c) > x.at(b, c); });
                    ASSERT_EQ(0, memcmp(want.data(), C.order + (size_t)c * R + r0, n * sizeof(uint32_t)))
                        << what << ", column " << c << ", tile " << k;
                }
            engine::_release_columns(&C);
        }
    }
    omp_set_num_threads(omp_get_num_procs());
}

// The direction bitsets against their definition, bit for bit, on every
// target: tiles of 1, 8, 16, 24 and 32 words a bitset (each width the
// sweeps treat apart), ties, runs of rows inside a tile, a shorter last
// tile on either side, and a group of one column.
TEST(Engine, DirectionBitsAreTheirDefinition)
{
    Mat x({1, 3}, 2100);
    std::mt19937 rng(23);
    fill_random(x, rng, 12);
    for (const int64_t cap : engine::_runnable_targets())
        for (const uint32_t tile : {64u, 512u, 1024u, 1536u, 2048u}) {
            engine::columns_t C;
            engine::_prepare_columns(&x.m, tile, &C, cap);
            const size_t S = C.stride;
            std::vector<uint64_t> above(C.tile * S), below(C.tile * S), seen(engine::_sweep_words(C));
            const uint32_t last = C.ntiles - 1;
            for (const uint32_t j : {0u, last})
                for (const uint32_t k : {0u, last})
                    for (int g = 0; g < 2; g++) {
                        const uint32_t r0 = j * C.tile, n = C.tile_rows(j);
                        const uint32_t a0 = r0 + n / 3, a1 = std::min(r0 + n, a0 + 40);
                        engine::_directions(C, g, a0, a1, k, above.data(), below.data(), seen.data());
                        const uint32_t c0 = g ? 1 : 0, nc = x.sizes[g], pk = k * C.tile;
                        for (uint32_t a = a0; a < a1; a++)
                            for (uint32_t b = 0; b < 64 * S; b++) {
                                bool up = b < C.tile_rows(k) && pk + b != a, down = up;
                                for (uint32_t c = c0; c < c0 + nc && (up || down); c++) {
                                    up = up && x.at(pk + b, c) > x.at(a, c);
                                    down = down && x.at(pk + b, c) < x.at(a, c);
                                }
                                const size_t w = (size_t)(a - a0) * S + b / 64;
                                ASSERT_EQ(up, (above[w] >> (b % 64) & 1) != 0)
                                    << engine::_target_name(cap) << ", tile " << C.tile << ", group " << g << ", row "
                                    << a << ", partner " << pk + b << ": above";
                                ASSERT_EQ(down, (below[w] >> (b % 64) & 1) != 0)
                                    << engine::_target_name(cap) << ", tile " << C.tile << ", group " << g << ", row "
                                    << a << ", partner " << pk + b << ": below";
                            }
                    }
            engine::_release_columns(&C);
        }
}

// The digit, flag and group-count word loops against their definitions on
// every target: spans starting and ending inside a word and on word
// boundaries, partial last runs, and group counts up to the largest that
// still go through bytes.
TEST(Engine, DigitAndCountLoopsAreTheirDefinition)
{
    std::mt19937_64 rng(77);
    const size_t NW = 6;
    std::vector<uint64_t> up(NW), dn(NW);
    for (size_t w = 0; w < NW; w++) {
        up[w] = rng();
        dn[w] = rng() & ~up[w];
    }
    const auto bit = [](const std::vector<uint64_t> &v, size_t i) { return i < 64 * v.size() && (v[i / 64] >> (i % 64) & 1); };
    struct span_t {
        uint32_t from, to;
    };
    const span_t spans[] = {{0, 0}, {0, 1}, {0, 64}, {3, 64}, {63, 65}, {5, 200}, {64, 384}, {17, 383}, {130, 131}};
    for (const int64_t cap : engine::_runnable_targets()) {
        const engine::dir_ops_t &ops = engine::_dir_ops(cap);
        const std::string where = engine::_target_name(cap);
        for (const span_t sp : spans) {
            std::vector<uint8_t> out(sp.to - sp.from + 64, 0xEE);
            ops.digit_span(up.data(), dn.data(), NW, sp.from, sp.to, '0' + 2, out.data());
            for (uint32_t i = sp.from; i < sp.to; i++)
                ASSERT_EQ(out[i - sp.from], '2' + 2 * bit(up, i) - 2 * bit(dn, i)) << where << ", bit " << i;
            ASSERT_EQ(out[sp.to - sp.from], 0xEE) << where << ": past the span";
        }
        for (const uint32_t cnt : {1u, 37u, 64u}) {
            const uint64_t a = up[0], b = dn[0], c1 = up[1] & ~(a | b), c3 = dn[1] & ~(a | b | c1);
            uint8_t out[65];
            memset(out, 0xEE, sizeof out);
            ops.digits64(b, c1, c3, a, 7, cnt, out);
            for (uint32_t l = 0; l < cnt; l++)
                ASSERT_EQ(out[l], 7 + 2 * (a >> l & 1) - 2 * (b >> l & 1) + (c3 >> l & 1) - (c1 >> l & 1))
                    << where << ", pair " << l;
            ASSERT_EQ(out[cnt], 0xEE) << where << ": past the pairs";
        }
        for (const int64_t from : {0, 8, 136}) {
            for (const int64_t n : {0, 1, 63, 64, 65, 200}) {
                std::vector<uint8_t> out((size_t)n + 1, 0xEE);
                ops.flag_bytes(up.data(), from, n, '0', out.data());
                for (int64_t i = 0; i < n; i++)
                    ASSERT_EQ(out[(size_t)i], '0' + bit(up, (size_t)(from + i))) << where << ", flag " << from + i;
                ASSERT_EQ(out[(size_t)n], 0xEE) << where << ": past the flags";
            }
        }
        for (const bool strong : {false, true}) {
            const rules_t r{0.25f, 1.0f, strong, true};
            float d1[64], d2[64];
            for (int l = 0; l < 64; l++) {
                // Around both thresholds, exactly on them, and of either sign.
                d1[l] = (float)((int)(rng() % 9) - 4) * 0.125f + (l % 5 == 0 ? 0x1p-20f : 0.0f);
                d2[l] = (float)((int)(rng() % 17) - 8) * 0.0625f * (l % 3 ? 1.0f : -1.0f);
            }
            const uint64_t got = ops.dd_passes(d1, d2, r.dd_threshold, r.rd_threshold, strong);
            for (int l = 0; l < 64; l++)
                ASSERT_EQ((got >> l & 1) != 0, _dd_threshold_test(r, d1[l], d2[l]))
                    << where << (strong ? ", strong" : ", weak") << " test, lane " << l << ": " << d1[l] << ", " << d2[l];
        }
        {
            // Sums on and around the bounds, and tops on and around `best`.
            const float bound = 0.75f, sure = 1.0f, best = 1.25f;
            float e1[64], e2[64];
            for (int l = 0; l < 64; l++) {
                e1[l] = (float)(rng() % 12) * 0.0625f;
                e2[l] = (float)(rng() % 12) * 0.0625f + (l % 7 == 0 ? 0x1p-22f : 0.0f);
            }
            e1[0] = best - 0x1p-20f, e2[0] = 0.0f;
            e1[1] = (best - 0x1p-20f) / (1.0f + 0x1p-8f), e2[1] = 0.0f;
            // Every lane, then some (the one-lane targets visit only those).
            for (const uint64_t lanes : {~(uint64_t)0, (uint64_t)rng() << 32 ^ rng(), (uint64_t)1 << 63}) {
                uint64_t got_sure = 0;
                const uint64_t got = ops.gap_passes(e1, e2, bound, sure, best, lanes, &got_sure);
                for (int l = 0; l < 64; l++) {
                    const float U = e1[l] + e2[l];
                    const bool in = lanes >> l & 1;
                    ASSERT_EQ((got >> l & 1) != 0, in && U > bound) << where << ", lane " << l << ": " << U;
                    ASSERT_EQ((got_sure >> l & 1) != 0, in && U >= sure && U * (1.0f + 0x1p-8f) + 0x1p-20f <= best)
                        << where << ", lane " << l << ": " << U;
                }
            }
            // A run of words: stops at each word left with undecided lanes,
            // sure ones counted and cleared (with use_sure), none words passed.
            std::vector<float> r1(4 * 64), r2(4 * 64);
            for (size_t j = 0; j < 4; j++) {
                std::copy(e1, e1 + 64, r1.begin() + 64 * (long)j);
                std::copy(e2, e2 + 64, r2.begin() + 64 * (long)j);
            }
            const uint64_t runs[4] = {(uint64_t)1 << 5, 0, ~(uint64_t)0, (uint64_t)rng()};
            for (const bool use_sure : {false, true}) {
                uint64_t v[4];
                std::copy(runs, runs + 4, v);
                int64_t count = 0, want_count = 0;
                std::vector<size_t> stops, want_stops;
                for (size_t j = 0; (j = ops.gap_run(r1.data(), r2.data(), v, j, 4, bound, sure, best, use_sure, &count)) < 4; j++)
                    stops.push_back(j);
                for (size_t j = 0; j < 4; j++) {
                    uint64_t s = 0, m = runs[j] ? ops.gap_passes(e1, e2, bound, sure, best, runs[j], &s) : 0;
                    if (use_sure) {
                        want_count += __builtin_popcountll(s & m);
                        m &= ~s;
                    }
                    ASSERT_EQ(v[j], m) << where << ", word " << j;
                    if (m)
                        want_stops.push_back(j);
                }
                ASSERT_EQ(stops, want_stops) << where;
                ASSERT_EQ(count, want_count) << where;
            }
        }
        for (const int G : {1, 2, 7, 255}) {
            const size_t gs = 4;
            std::vector<uint64_t> A((size_t)G * gs), B((size_t)G * gs);
            for (size_t i = 0; i < A.size(); i++) {
                A[i] = rng() & rng();
                B[i] = rng() & rng() & ~A[i];
            }
            for (const span_t sp : {span_t{0, 256}, span_t{70, 200}, span_t{1, 2}}) {
                std::vector<uint8_t> na(64 * gs, 0xEE), nb(64 * gs, 0xEE);
                std::vector<uint8_t> p8(256 + 1, 0xEE);
                std::vector<uint16_t> p16(256 + 1, 0xEEEE);
                const size_t w0 = sp.from / 64, w1 = (sp.to + 63) / 64;
                if (G * G / 4 <= 255)
                    ops.group_products8(A.data(), B.data(), gs, G, w0, w1, na.data(), nb.data(), sp.from, sp.to, p8.data());
                ops.group_products16(A.data(), B.data(), gs, G, w0, w1, na.data(), nb.data(), sp.from, sp.to, p16.data());
                for (uint32_t b = 0; b <= 256; b++) {
                    unsigned x = 0, y = 0;
                    for (int g = 0; g < G; g++) {
                        x += b < 256 && (A[(size_t)g * gs + b / 64] >> (b % 64) & 1);
                        y += b < 256 && (B[(size_t)g * gs + b / 64] >> (b % 64) & 1);
                    }
                    const bool in = b >= sp.from && b < sp.to;
                    if (in) {
                        ASSERT_EQ(na[b], x) << where << ", " << G << " groups, partner " << b;
                    }
                    ASSERT_EQ(p16[b], in ? x * y : 0xEEEE) << where << ", " << G << " groups, partner " << b;
                    if (G * G / 4 <= 255) {
                        ASSERT_EQ(p8[b], in ? x * y : 0xEE) << where << ", " << G << " groups, partner " << b;
                    }
                }
            }
        }
    }
}

// The pruning bound's row loop of "dd" against its definition on every
// target: sums exactly on either bound, rows that start inside a word and
// tiles that end inside one (whose last word's lanes past the tile, another
// unit's counts, stay untouched), one-byte and wider counts.
// The gaps' levels test whole words before the pruning bound: it may keep
// a reversal that then fails, never drop one whose bound e1 + e2 (in float)
// is above it.  Bounds exactly on sums of the gaps, a float below and
// above, and round ones; the gaps bit for bit those of _mean_gaps; sums
// that saturate a byte.
TEST(Engine, GapLevelsKeepEveryBoundAbove)
{
    Mat x({3, 5, 8}, 256);
    std::mt19937 rng(29);
    fill_random(x, rng, 1000);
    for (const int64_t cap : engine::_runnable_targets()) {
        const engine::dir_ops_t &ops = engine::_dir_ops(cap);
        const std::string where = engine::_target_name(cap);
        engine::columns_t C;
        engine::_prepare_columns(&x.m, 256, &C, cap);
        ASSERT_TRUE(engine::_prepare_row_means(&C, (size_t)1 << 30));
        const int G = (int)x.m.groups;
        const uint32_t a = 77;
        std::vector<float> e((size_t)G * 256), want(64);
        std::vector<uint8_t> q((size_t)G * 256);
        std::vector<uint64_t> high((size_t)G * 4);
        std::vector<float> bounds = {0.5f, 0.25f, 1.0f, 0x1p-10f};
        for (int i = 0; i < 6; i++)
            bounds.push_back((float)(rng() % 256 + 1) / 257.0f);
        for (size_t round = 0; round < bounds.size(); round++) {
            const float bound = bounds[round];
            const engine::gap_scale_t gs = engine::_gap_scale(bound);
            for (int g = 0; g < G; g++) {
                ops.gap_levels(C, g, a, 0, 4, gs.scale, gs.K, e.data() + 256 * g, q.data() + 256 * g, high.data() + 4 * g);
                for (size_t i = 0; i < 256; i++)
                    ASSERT_EQ(high[4 * g + i / 64] >> (i % 64) & 1, (uint64_t)(q[256 * g + i] >= (gs.K + 1) / 2))
                        << where << ", lane " << i;
                for (uint32_t p0 = 0; p0 < 256; p0 += 64) {
                    (void)engine::_mean_gaps(C, g, a, p0, bound / 2, want.data());
                    ASSERT_EQ(0, memcmp(want.data(), e.data() + 256 * g + p0, sizeof(float) * 64)) << where;
                }
                for (size_t i = 0; i < 256; i++)
                    ASSERT_LE(q[256 * g + i], gs.K) << where;
            }
            // Sums of these gaps as further bounds, exactly on them and next to them.
            if (round == 0)
                for (int i = 0; i < 4; i++) {
                    const float U = e[rng() % 256] + e[256 + rng() % 256];
                    bounds.insert(bounds.end(), {U, std::nextafter(U, 0.0f), std::nextafter(U, 2.0f)});
                }
            for (int g1 = 0; g1 < G; g1++)
                for (int g2 = g1 + 1; g2 < G; g2++) {
                    std::vector<uint64_t> v(4);
                    for (uint64_t &w : v)
                        w = rng() | rng();
                    v[2] = 0;
                    const std::vector<uint64_t> in = v;
                    const uint64_t nz = ops.level_pairs(q.data() + 256 * g1, q.data() + 256 * g2, gs.K, v.data(), 4);
                    for (size_t j = 0; j < 4; j++) {
                        ASSERT_EQ(nz >> j & 1, (uint64_t)(v[j] != 0)) << where << ", word " << j;
                        for (int l = 0; l < 64; l++) {
                            const size_t i = 64 * j + (size_t)l;
                            const bool kept = v[j] >> l & 1, was = in[j] >> l & 1;
                            ASSERT_EQ(kept, was && q[256 * g1 + i] + q[256 * g2 + i] >= (int)gs.K)
                                << where << ", lane " << i;
                            if (was && e[256 * g1 + i] + e[256 * g2 + i] > bound) {
                                ASSERT_TRUE(kept) << where << ", bound " << bound << ", lane " << i << ": "
                                                  << e[256 * g1 + i] << " + " << e[256 * g2 + i];
                            }
                        }
                    }
                }
        }
        // The reversals of sets with the levels, the first word masked.
        {
            std::vector<uint64_t> a1(8), b1(8), a2(8), b2(8);
            for (size_t w = 0; w < 8; w++) {
                a1[w] = rng(), b1[w] = rng() & ~a1[w], a2[w] = rng(), b2[w] = rng() & ~a2[w];
            }
            for (const size_t n : {1, 3, 4}) {
                uint64_t v[64], w2[64];
                const uint64_t m0 = ~(uint64_t)0 << 9;
                const uint64_t nz = ops.level_reversals(a1.data(), b1.data(), a2.data(), b2.data(), m0, q.data(),
                                                        q.data() + 256, high.data(), high.data() + 4,
                                                        engine::gap_scale_t::K, n, v);
                for (size_t j = 0; j < n; j++)
                    w2[j] = ((b1[j] & a2[j]) | (a1[j] & b2[j])) & (j ? ~(uint64_t)0 : m0);
                ASSERT_EQ(nz, ops.level_pairs(q.data(), q.data() + 256, engine::gap_scale_t::K, w2, n)) << where;
                for (size_t j = 0; j < n; j++)
                    ASSERT_EQ(v[j], w2[j]) << where << ", " << n << " words, word " << j;
            }
        }
        // Every pair of levels, sums past 255 included.
        constexpr uint32_t K = engine::gap_scale_t::K;
        std::vector<uint8_t> q1((K + 1) * (K + 1) + 64), q2(q1.size());
        for (size_t i = 0; i < q1.size(); i++) {
            q1[i] = (uint8_t)(i / (K + 1) % (K + 1));
            q2[i] = (uint8_t)(i % (K + 1));
        }
        std::vector<uint64_t> v(q1.size() / 64, ~(uint64_t)0);
        for (size_t j = 0; j < v.size(); j += 64)
            ops.level_pairs(q1.data() + 64 * j, q2.data() + 64 * j, K, v.data() + j, std::min<size_t>(64, v.size() - j));
        for (size_t i = 0; i < 64 * v.size(); i++)
            ASSERT_EQ(v[i / 64] >> (i % 64) & 1, (uint64_t)(q1[i] + q2[i] >= (int)K))
                << where << ", levels " << (int)q1[i] << " + " << (int)q2[i];
        engine::_release_columns(&C);
    }
}

TEST(Engine, PruneRowIsItsDefinition)
{
    std::mt19937_64 rng(91);
    const float bound = 1.0f - 0x1p-8f, sure = 1.0f + 0x1p-8f;
    const float sums[] = {0.25f, bound, 0.999f, 1.0f, sure, 1.5f, 3.0f};
    for (const int64_t cap : engine::_runnable_targets()) {
        const engine::dd_ops_t &ops = engine::_dd_ops(engine::_dir_ops(cap).target);
        const std::string where = engine::_target_name(cap);
        ASSERT_EQ(ops.target, engine::_dir_ops(cap).target) << where;
        for (const int G : {2, 9, 25})
            for (const uint32_t rows : {64u, 200u, 256u})
                for (const uint32_t from : {0u, 5u, 64u, 130u}) {
                    if (from >= rows)
                        continue;
                    const size_t gs = 4, es = 256;
                    std::vector<uint64_t> A((size_t)G * gs), B((size_t)G * gs);
                    for (size_t i = 0; i < A.size(); i++) {
                        const size_t w = i % gs;
                        const uint64_t live = 64 * w + 64 <= rows ? ~(uint64_t)0
                                              : 64 * w < rows ? ((uint64_t)1 << (rows % 64)) - 1
                                                              : 0;
                        // A third of the words sparse: a few reversals a
                        // word, which the vector targets take lane by lane.
                        A[i] = (rng() % 3 ? rng() & rng() : rng() & rng() & rng() & rng() & rng()) & live;
                        B[i] = rng() & ~A[i] & live;
                    }
                    // Gaps whose sums land on the bounds: half of one of them each.
                    std::vector<float> E((size_t)G * es);
                    for (float &e : E)
                        e = sums[rng() % (sizeof sums / sizeof *sums)] / 2;
                    for (const bool is_sure : {true, false}) {
                        engine::dd_row_t r;
                        r.above = A.data();
                        r.below = B.data();
                        r.gs = gs;
                        r.G = G;
                        r.w0 = from / 64;
                        r.w1 = (rows + 63) / 64;
                        r.m0 = ~(uint64_t)0 << (from % 64);
                        r.rows = rows;
                        r.e = E.data();
                        r.es = es;
                        r.bound = bound;
                        r.sure_bound = sure;
                        r.sure = is_sure;
                        const size_t NP = (size_t)G * (G - 1) / 2;
                        std::vector<int64_t> pairs(NP, 5), want_pairs(NP, 5);
                        std::vector<engine::dd_check_t> check(NP * gs);
                        std::vector<uint64_t> want_check(NP * gs, 0);
                        std::vector<uint32_t> want(320, 3);
                        std::vector<uint8_t> c8(320, 3);
                        std::vector<uint16_t> c16(320, 3);
                        for (uint32_t b = from; b < rows; b++) {
                            size_t kk = 0;
                            for (int g1 = 0; g1 < G; g1++)
                                for (int g2 = g1 + 1; g2 < G; g2++, kk++) {
                                    const auto bit = [&](const std::vector<uint64_t> &v, int g) {
                                        return (v[(size_t)g * gs + b / 64] >> (b % 64) & 1) != 0;
                                    };
                                    if (!((bit(B, g1) && bit(A, g2)) || (bit(A, g1) && bit(B, g2))))
                                        continue;
                                    const float sum = E[(size_t)g1 * es + b] + E[(size_t)g2 * es + b];
                                    if (is_sure && sum >= sure) {
                                        want[b]++;
                                        want_pairs[kk]++;
                                    } else if (sum > bound) {
                                        want_check[kk * gs + b / 64] |= (uint64_t)1 << (b % 64);
                                    }
                                }
                        }
                        const auto same_checks = [&](size_t n, const char *width) {
                            std::vector<uint64_t> got(NP * gs, 0);
                            for (size_t i = 0; i < n; i++) {
                                const engine::dd_check_t &k = check[i];
                                ASSERT_LT(k.kk, NP);
                                ASSERT_EQ(got[k.kk * gs + k.w], 0u) << where << ": group pair and word twice";
                                ASSERT_NE(k.bits, 0u) << where;
                                got[k.kk * gs + k.w] = k.bits;
                            }
                            ASSERT_EQ(got, want_check) << where << ", " << width << ", " << G << " groups, rows "
                                                       << rows << ", from " << from << ", sure " << is_sure;
                        };
                        const std::string what = where + ", " + std::to_string(G) + " groups, rows " +
                                                 std::to_string(rows) + ", from " + std::to_string(from);
                        if (NP <= 255) {
                            same_checks(ops.prune_row8(r, c8.data(), pairs.data(), check.data()), "bytes");
                            ASSERT_EQ(pairs, want_pairs) << what;
                            for (size_t b = 0; b < c8.size(); b++)
                                ASSERT_EQ(c8[b], want[b]) << what << ", partner " << b;
                        }
                        std::fill(pairs.begin(), pairs.end(), 5);
                        same_checks(ops.prune_row16(r, c16.data(), pairs.data(), check.data()), "16 bits");
                        ASSERT_EQ(pairs, want_pairs) << what;
                        for (size_t b = 0; b < c16.size(); b++)
                            ASSERT_EQ(c16[b], want[b]) << what << ", partner " << b;
                    }
                }
    }
}

// Past the default strip and item sizes, with the default units only.
TEST(Engine, LargerCorrelatedMatrix)
{
    Mat x({3, 8, 2, 13, 6}, 333);
    std::mt19937 rng(99);
    fill_correlated(x, rng, 0);
    expect_same(&x.m, "333 rows", {3, 15}, false);
}

// Values so small that a consistent pair's mean difference can round to 0:
// "fp" and "md" must then test |D| > RD_THRESHOLD like the literal loops.
// No rows and a great many columns (2^27 + 20, so no values at all): the
// engine must not spend its time on the columns.  Before it handed them out
// one at a time, this took minutes.
TEST(Engine, NoRowsAndHugeGroups)
{
    Mat x({(uint32_t)1 << 27, 20}, 0);
    expect_same(&x.m, "no rows, 2^27 + 20 columns", {1, 3}, false);
}

TEST(Engine, SubnormalValuesTakeTheSlowPath)
{
    Mat x({2, 3, 1, 4}, 41);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> k(1, 6);
    for (float &v : x.values)
        v = std::ldexp((float)k(rng), -149);
    for (uint32_t c = 0; c < x.m.columns; c++)
        x.at(3, c) = 1.0f;   // and one ordinary row
    expect_same(&x.m, "subnormal values", {1, 4});
}

// Reversals whose |D2 - D1| lies within 2^-8 of the DD thresholds tried
// (1.0 and 0.5), on both sides and on them: where a bound from the rows'
// means cannot decide and the mean differences must.  Row 0 against row r
// has D1 = t/2 in the first group and D2 = -t/2 in the second, for t a
// few steps of 2^-12 around a threshold; the columns differ by 2^-22 so
// that the sums round.  A third group of coarse values adds ties.
TEST(Engine, ReversalsNearTheThresholds)
{
    const uint32_t R = 70;
    Mat x({3, 2, 2}, R);
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> k4(1, 4);
    for (uint32_t r = 0; r < R; r++) {
        const float target = r % 2 ? 1.0f : 0.5f;
        const float t = r == 0 ? 0.0f : target + (float)((int)(r / 2) - 17) * 0x1p-12f;
        for (uint32_t j = 0; j < 3; j++)
            x.at(r, j) = 0.25f + t / 2 + (float)j * 0x1p-22f;
        for (uint32_t j = 0; j < 2; j++)
            x.at(r, 3 + j) = 0.75f - t / 2 - (float)j * 0x1p-22f;
        for (uint32_t j = 0; j < 2; j++)
            x.at(r, 5 + j) = (float)k4(rng) / 4.0f;
    }
    expect_same(&x.m, "near the thresholds", {1, 3});
}

// Enough groups that a pair's count no longer fits a byte (and, in the
// second matrix, 16 bits): the wider count buffers of "dd", and "mdd"
// with many group pairs per row.
TEST(Engine, ManyGroups)
{
    {
        Mat x(std::vector<uint32_t>(260, 2), 20);
        std::mt19937 rng(23);
        fill_correlated(x, rng, 0);
        expect_same(&x.m, "260 groups", {1, 3});
        // "mdd" with a few partners per run: every run after a row's first
        // continues its records.
        Settings keep;
        for (const rules_t &r : RULES) {
            const std::string want = capture([&](FILE *f) { _gene_participation(&x.m, r, f); });
            for (const int64_t target : engine::_runnable_targets())
                for (int n : {1, 3}) {
                    omp_set_num_threads(n);
                    engine::options_t o{r};
                    o.simd = target;
                    o.tuning.wide_lanes = 7;
                    const std::string got = capture([&](FILE *f) { engine::gene_participation(&x.m, o, f); });
                    ASSERT_TRUE(want == got) << difference(want, got) << "\n260 groups, runs of 7 partners, "
                                             << engine::_target_name(target) << ", " << n << " threads, DD "
                                             << r.dd_threshold;
                }
        }
    }
    {
        // Rows of more than 8 MB of "mdd" text, written in pieces.
        Mat x(std::vector<uint32_t>(1300, 2), 4);
        std::mt19937 rng(37);
        fill_correlated(x, rng, 0);
        Settings keep;
        for (const rules_t &r : {RULES[0], RULES[1]}) {
            const std::string want = capture([&](FILE *f) { _gene_participation(&x.m, r, f); });
            ASSERT_GT(want.size() / 4, (size_t)8 << 20);
            for (int n : {1, 2}) {
                omp_set_num_threads(n);
                const std::string got = capture([&](FILE *f) { engine::gene_participation(&x.m, {r}, f); });
                ASSERT_TRUE(want == got) << difference(want, got) << "\n1,300 groups, " << n << " threads, DD "
                                         << r.dd_threshold;
            }
        }
    }
    {
        Mat x(std::vector<uint32_t>(364, 2), 9);
        std::mt19937 rng(29);
        fill_correlated(x, rng, 0);
        expect_same(&x.m, "364 groups", {2}, false);
        // More group pairs than the per-thread counters take, tile by tile.
        Settings keep;
        omp_set_num_threads(2);
        for (const rules_t &r : RULES) {
            engine::options_t o{r};
            o.tuning.dd_wide_groups = 0;
            const std::string want = capture([&](FILE *f) { _deltadelta_by_row_pairs(&x.m, r, false, f); });
            const std::string got = capture([&](FILE *f) { engine::deltadelta_by_row_pairs(&x.m, o, false, f); });
            ASSERT_TRUE(want == got) << difference(want, got) << "\n364 groups tile by tile, DD " << r.dd_threshold;
        }
    }
}

// ---------------------------------------------------------------- portrait

TEST(Engine, PortraitMatchesForRowPairsBothWays)
{
    Settings keep;
    Mat x({2, 5, 3, 1, 4}, 60);
    std::mt19937 rng(7);
    fill_correlated(x, rng, 0);
    const char *specs[] = {"dd(1,2)", "dd(2,1)", "dd(60,1)", "dd(1,60)", "dd(17,44)", "dd(44,17)",
                           "dd(1, 2)", "dd(3,4", "dd(3,4)xyz", "dd(+5,6)", "dd(1 ,2)", "DD(1,2)",
                           "dd(a,b)", "dd(", "ddx"};
    for (rules_t r : RULES)
    for (bool strong : {false, true}) {
        r.strong = strong;
        for (const char *s : specs) {
            const std::string want = capture([&](FILE *f) { _gene_pair_portrait(&x.m, r, s, f); });
            const std::string got = capture([&](FILE *f) { engine::gene_pair_portrait(&x.m, {r}, s, f); });
            EXPECT_EQ(want, got) << s << ", " << _dd_threshold_name(r) << " test, DD " << r.dd_threshold;
        }
    }
    // Every pair of a small matrix, so that passing cells show up.
    Mat y({2, 2, 3}, 12);
    fill_correlated(y, rng, 0);
    for (uint32_t a = 1; a <= y.m.rows; a++)
        for (uint32_t b = 1; b <= y.m.rows; b++) {
            if (a == b)
                continue;
            const std::string s = "dd(" + std::to_string(a) + "," + std::to_string(b) + ")";
            EXPECT_EQ(capture([&](FILE *f) { _gene_pair_portrait(&y.m, RULES[1], s.c_str(), f); }),
                      capture([&](FILE *f) { engine::gene_pair_portrait(&y.m, {RULES[1]}, s.c_str(), f); }))
                << s;
        }
}

// A portrait of more than one output block (600 groups, about 2 MB).
TEST(Engine, PortraitOfManyGroupsStreams)
{
    Mat x(std::vector<uint32_t>(600, 2), 3);
    std::mt19937 rng(31);
    fill_correlated(x, rng, 0);
    for (const rules_t &r : {RULES[0], RULES[1]})
        for (const char *s : {"dd(1,2)", "dd(3,1)"})
            EXPECT_TRUE(capture([&](FILE *f) { _gene_pair_portrait(&x.m, r, s, f); }) ==
                        capture([&](FILE *f) { engine::gene_pair_portrait(&x.m, {r}, s, f); }))
                << s << ", DD " << r.dd_threshold;
}

TEST(Engine, PortraitSingleGroupAndMessages)
{
    Mat x({4}, 3);
    std::mt19937 rng(3);
    fill_random(x, rng, 10);
    EXPECT_EQ("0.000\n", capture([&](FILE *f) { engine::gene_pair_portrait(&x.m, {RULES[0]}, "dd(1,3)", f); }));

    testing::internal::CaptureStderr();
    const std::string out = capture([&](FILE *f) { engine::gene_pair_portrait(&x.m, {RULES[0]}, "dd(2,2)", f); });
    EXPECT_EQ("", out);
    EXPECT_EQ("Specify DIFFERENT rows!\n", testing::internal::GetCapturedStderr());
}

TEST(EngineDeathTest, PortraitRowsOutsideTheMatrixStop)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Mat x({2, 2}, 3);
    for (const char *s : {"dd(0,2)", "dd(1,4)", "dd(-1,2)", "dd(1,99999999999)"})
        EXPECT_EXIT(engine::gene_pair_portrait(&x.m, {RULES[0]}, s, stdout), ::testing::ExitedWithCode(255),
                    "must lie between 1 and 3")
            << s;
}

// ---------------------------------------------------------------- worked example

// The three-row example with known output: a check that does not lean on
// the literal loops.
TEST(Engine, WorkedExampleDeltaDelta)
{
    Settings keep;
    Mat x({2, 2, 2}, 3);
    const float v[3][6] = {{0.25f, 0.25f, 1.0f, 1.0f, 0.5f, 0.5f},
                           {0.75f, 1.0f, 0.25f, 0.25f, 0.5f, 0.75f},
                           {0.25f, 0.5f, 0.5f, 0.75f, 1.0f, 1.0f}};
    for (uint32_t r = 0; r < 3; r++)
        for (uint32_t c = 0; c < 6; c++)
            x.at(r, c) = v[r][c];
    EXPECT_EQ("1\t2\t-1.375e+00\t0\t0\t1\n1\t3\t0\t0\t0\t0\n2\t3\t0\t0\t0\t0\n>\t>\t1\t0\t0\n",
              capture([&](FILE *f) { engine::deltadelta_by_row_pairs(&x.m, {RULES[0]}, true, f); }));
    EXPECT_EQ("1\t2\t-1.375e+00\t0\t0\t1\n1\t3\t0\t0\t+8.750e-01\t1\n"
                  "2\t3\t+8.750e-01\t+8.750e-01\t0\t2\n>\t>\t2\t1\t1\n",
              capture([&](FILE *f) { engine::deltadelta_by_row_pairs(&x.m, {RULES[1]}, true, f); }));
}

// ---------------------------------------------------------------- formatting

namespace {

std::string printf_str(const char *fmt, double x)
{
    char b[512];
    snprintf(b, sizeof b, fmt, x);
    return b;
}

void expect_formats(float v)
{
    char b[128];
    ASSERT_EQ(printf_str("%+.3e", (double)v), std::string(b, engine::put_e3(b, v))) << v;
    ASSERT_EQ(printf_str("%+.3f", (double)v), std::string(b, engine::put_f3(b, v, true))) << v;
    ASSERT_EQ(printf_str("%.3f", (double)v), std::string(b, engine::put_f3(b, v, false))) << v;
}

} // namespace

TEST(EngineFormat, FloatsPrintAsPrintfDoes)
{
    // Boundaries: zeros, ties at the 4th decimal (exact in binary: k/16
    // steps, and the float nearest each x.xxx5), values near 0 and +-2,
    // subnormals, the float extremes.
    std::vector<float> vals = {0.0f, -0.0f, 1.0f, -1.0f, 2.0f, -2.0f, 0.0005f, -0.0005f,
                               0.00049999f, -0.00049999f, 0.0625f, -0.0625f, 0.1875f, 1.9995f,
                               -1.9995f, 1.99951f, 0.0015f, 0.0025f, 9.9995f, 99.9995f,
                               1e-45f, -1e-45f, 1.17549435e-38f, 3.4028235e38f, -3.4028235e38f};
    for (int k = -64; k <= 64; k++)
        vals.push_back((float)k / 16.0f + (float)k / 2048.0f);
    for (int k = 0; k < 4000; k++) {
        const float t = ((float)k + 0.5f) / 1000.0f;      // x.xxx5: decimal ties
        vals.push_back(t);
        vals.push_back(-t);
        vals.push_back(std::nextafter(t, 0.0f));
        vals.push_back(std::nextafter(t, 3.0f));
    }
    for (int e = -149; e <= 127; e++) {
        vals.push_back(std::ldexp(1.0f, e));
        vals.push_back(-std::ldexp(1.5f, e - 1));
    }
    std::mt19937 rng(11);
    std::uniform_int_distribution<uint32_t> bitsd(0, 0x40000000u);  // |x| <= 2
    for (int k = 0; k < 300000; k++) {
        uint32_t u = bitsd(rng) | (k & 1 ? 0x80000000u : 0);
        float v;
        memcpy(&v, &u, sizeof v);
        vals.push_back(v);
    }
    for (float v : vals)
        expect_formats(v);
}

TEST(EngineFormat, IntegersPrintAsPrintfDoes)
{
    char b[32];
    for (int64_t v : {(int64_t)0, (int64_t)1, (int64_t)-1, (int64_t)9, (int64_t)10, (int64_t)99,
                      (int64_t)100, (int64_t)65535, (int64_t)2147483647, (int64_t)-2147483648LL,
                      (int64_t)4294967296LL, INT64_MAX, INT64_MIN}) {
        char w[32];
        snprintf(w, sizeof w, "%lld", (long long)v);
        EXPECT_EQ(std::string(w), std::string(b, engine::put_i64(b, v)));
    }
}
