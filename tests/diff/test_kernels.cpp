// The compare kernels (tests/support/kernels) and the choice of target:
// which compiled target runs under which cap, for the kernels and the
// engine's bitsets alike, RANKPAIR_SIMD, and kernels reached with column
// offsets past 32-bit products, for every target this processor runs.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/directions.h"
#include "engine/dispatch.h"
#include "support/kernels/kernels.h"
#include "support/kernels/panel.h"
#include "support/matrices.h"

using namespace rp;
using namespace rp::engine;
using namespace rp::kernels;

namespace {

std::vector<int64_t> compiled_targets()
{
    const kernels_t *t[64];
    const int n = _compiled_tables(t, 64);
    std::vector<int64_t> v;
    for (int i = 0; i < n; i++)
        v.push_back(t[i]->target);
    return v;
}

} // namespace

// ---------------------------------------------------------------- dispatch

TEST(KernelDispatch, CapsPickTheBestTargetAtOrBelowThem)
{
    const std::vector<int64_t> run = _runnable_targets();
    ASSERT_FALSE(run.empty());
    std::string skipped;
    for (int64_t t : compiled_targets())
        if (std::find(run.begin(), run.end(), t) == run.end())
            skipped += std::string(" ") + _target_name(t);
    std::string ran;
    for (int64_t t : run)
        ran += std::string(" ") + _target_name(t);
    printf("targets run here:%s; compiled but not run (this processor lacks them):%s\n", ran.c_str(),
           skipped.empty() ? " none" : skipped.c_str());
    // No cap: Highway's own choice, the best target this processor runs.
    EXPECT_EQ(run.front(), _kernels(0).target);
    for (size_t i = 0; i < run.size(); i++) {
        EXPECT_EQ(run[i], _kernels(run[i]).target) << _target_name(run[i]);
        // A cap between two targets (a bit neither uses) picks the lower.
        if (i + 1 < run.size() && run[i] * 2 < run[i + 1]) {
            EXPECT_EQ(run[i + 1], _kernels(run[i] * 2).target) << _target_name(run[i]);
        }
    }
    // Above the best: the best.  Both names of the portable fallback pick
    // it, whichever of the two Highway compiled (scalar where it deems
    // emu128 broken, as with GCC before 12.3).
    EXPECT_EQ(run.front(), _kernels((int64_t)1).target);
    const std::string fallback = _target_name(run.back());
    EXPECT_TRUE(fallback == "emu128" || fallback == "scalar") << fallback;
    EXPECT_EQ(run.back(), _kernels(_target_from_name("scalar")).target);
    EXPECT_EQ(run.back(), _kernels(_target_from_name("emu128")).target);
    // The kernels and the bitsets are compiled for the same targets and pick
    // the same one under every cap.
    EXPECT_EQ(run, _kernel_targets());
    for (const int64_t cap : {(int64_t)0, (int64_t)1, _target_from_name("scalar"), _target_from_name("emu128")})
        EXPECT_EQ(_kernels(cap).target, _dir_ops(cap).target) << _target_name(cap);
    for (size_t i = 0; i < run.size(); i++) {
        EXPECT_EQ(_kernels(run[i]).target, _dir_ops(run[i]).target) << _target_name(run[i]);
        if (i + 1 < run.size()) {
            EXPECT_EQ(_kernels(run[i] * 2).target, _dir_ops(run[i] * 2).target) << _target_name(run[i]);
        }
    }
}

TEST(KernelDispatch, NamesAreHighwaysTargetsInLowerCase)
{
    for (int64_t t : compiled_targets()) {
        const std::string n = _target_name(t);
        EXPECT_EQ(t, _target_from_name(n.c_str())) << n;
        std::string upper = n;
        for (char &c : upper)
            c = (char)toupper((unsigned char)c);
        EXPECT_EQ(t, _target_from_name(upper.c_str())) << n;
        EXPECT_NE(std::string::npos, _target_names().find(n));
    }
    for (const char *bad : {"", "avx", "sse2", "avx2 ", "avx512", "neon2", "x"})
        EXPECT_EQ(0, _target_from_name(bad)) << bad;
#if defined(__x86_64__)
    EXPECT_EQ("avx3_dl, avx3, avx2, sse4, ssse3, emu128, scalar", _target_names());
#endif
}

// RANKPAIR_SIMD as a value: the cap a name stands for, 0 when unset or
// empty, and for a name that is none the line the programs print.
TEST(KernelDispatch, SimdFromEnvironment)
{
    const char *old = getenv("RANKPAIR_SIMD");
    const std::string keep = old ? old : "";
    int64_t cap = -1;
    std::string why;
    unsetenv("RANKPAIR_SIMD");
    EXPECT_TRUE(_simd_cap_from_env(&cap, &why));
    EXPECT_EQ(0, cap);
    setenv("RANKPAIR_SIMD", "", 1);
    EXPECT_TRUE(_simd_cap_from_env(&cap, &why));
    EXPECT_EQ(0, cap);
    for (int64_t t : compiled_targets()) {
        setenv("RANKPAIR_SIMD", _target_name(t), 1);
        EXPECT_TRUE(_simd_cap_from_env(&cap, &why));
        EXPECT_EQ(t, cap);
    }
    EXPECT_EQ(why, "");
    setenv("RANKPAIR_SIMD", "avx9", 1);
    EXPECT_FALSE(_simd_cap_from_env(&cap, &why));
    EXPECT_EQ(0, cap);
    EXPECT_EQ(why, "RANKPAIR_SIMD=avx9 names no instruction set; use one of: " + _target_names() + "\n");
    if (old)
        setenv("RANKPAIR_SIMD", keep.c_str(), 1);
    else
        unsetenv("RANKPAIR_SIMD");
}

// ---------------------------------------------------------------- huge offsets

namespace {

// Anonymous memory reserved but not committed: untouched pages read as 0 and
// cost nothing.
struct Reserved {
    void *p = MAP_FAILED;
    size_t n;
    explicit Reserved(size_t bytes) : n(bytes)
    {
        p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    }
    ~Reserved()
    {
        if (p != MAP_FAILED)
            munmap(p, n);
    }
    float *f() const { return (float *)p; }
};

} // namespace

namespace {

// Every kernel on layout L, for every target this processor runs, against
// the counts the primitives give pair by pair: "fp" per group, "dd" per row
// pair and group pair, the histogram and digits of "md", the record counts
// of "mdd".  Returns what the primitives found, so that a caller can tell
// that its fixture exercises something.
struct found_t {
    int64_t fixed = 0, fixed_in_first = 0, reversals = 0;
};

found_t check_kernels(const layout_t &L, const kernel_rules_t &t)
{
    const uint32_t R = L.nrows;
    const int G = L.ngroups;
    const size_t K = (size_t)G * (G - 1) / 2;
    auto at = [&](uint32_t r, size_t c) { return L.rows + (size_t)r * L.ncols + c; };
    auto accepted = [&](float d1, float d2) {
        return t.rules.strong ? _dd_threshold_strong(t.rules, d1, d2) : _dd_threshold_weak(t.rules, d1, d2);
    };
    std::vector<int64_t> want_fp(G), want_colm(K);
    std::vector<uint32_t> want_dd((size_t)R * R);
    std::vector<int> want_rec((size_t)R * K);
    for (uint32_t r = 0; r < R; r++)
        for (uint32_t s = r + 1; s < R; s++) {
            std::vector<float> D(G, 0.0f);
            std::vector<int> dir(G);
            for (int g = 0; g < G; g++) {
                dir[g] = _mean_difference(at(r, L.gcol[g]), at(s, L.gcol[g]), L.gsize[g], &D[g]);
                want_fp[g] += dir[g] != 0 && std::fabs(D[g]) > t.rules.rd_threshold;
            }
            size_t k = 0;
            for (int g1 = 0; g1 < G; g1++)
                for (int g2 = g1 + 1; g2 < G; g2++, k++)
                    if (IS_REVERSAL(dir[g1], dir[g2]) && accepted(D[g1], D[g2])) {
                        want_dd[(size_t)r * R + s]++;
                        want_colm[k]++;
                        want_rec[(size_t)r * K + k]++;
                        want_rec[(size_t)s * K + k]++;
                    }
        }
    const uint32_t nch = L.nchunks;
    const size_t stride = (size_t)nch * LANES;
    scratch_t S;
    _scratch_init(&S, G);
    for (int64_t target : _runnable_targets()) {
        const kernels_t &Kt = _kernels(target);
        SCOPED_TRACE(_target_name(target));
        std::vector<int64_t> fp(G);
        Kt.fp_rows(&L, &t, 0, R, fp.data(), &S);
        EXPECT_EQ(want_fp, fp);
        std::vector<uint32_t> cnt((size_t)R * stride, 7);
        std::vector<int64_t> colm(K);
        Kt.dd_tile(&L, &t, 0, R, 0, nch, cnt.data(), stride, colm.data(), &S);
        for (uint32_t r = 0; r < R && !::testing::Test::HasFailure(); r++)
            for (uint32_t s = r + 1; s < R; s++)
                EXPECT_EQ(want_dd[(size_t)r * R + s], cnt[(size_t)r * stride + s]) << r << ", " << s;
        EXPECT_EQ(want_colm, colm);
        for (int g = 0; g < G; g++) {
            int64_t hist[5] = {0, 0, 0, 0, 0};
            std::vector<char> chars((size_t)R * (R - 1) / 2 + 1, 'x');
            Kt.md_rows(&L, &t, g, 0, R, chars.data(), nullptr, hist);
            EXPECT_EQ(want_fp[g], hist[0] + hist[1] + hist[3] + hist[4]) << "group " << g;
            EXPECT_EQ((int64_t)R * (R - 1) / 2 - want_fp[g], hist[2]) << "group " << g;
            EXPECT_EQ(std::string::npos, std::string(chars.begin(), chars.end() - 1).find('x'));
            EXPECT_EQ('x', chars.back());
        }
        std::vector<stats_t> ri((size_t)R * K), rj((size_t)R * K);
        Kt.mdd_pair(&L, &t, 0, R, 0, R, ri.data(), rj.data(), &S);
        for (size_t i = 0; i < (size_t)R * K && !::testing::Test::HasFailure(); i++)
            EXPECT_EQ(want_rec[i], ri[i].count + rj[i].count) << "row " << i / K << ", pair " << i % K;
    }
    _scratch_free(&S);
    found_t f;
    for (int g = 0; g < G; g++)
        f.fixed += want_fp[g];
    f.fixed_in_first = G ? want_fp[0] : 0;
    for (int64_t c : want_colm)
        f.reversals += c;
    return f;
}

} // namespace

// 16 rows, one chunk: a first group of 2^27 columns that every pair ties in
// (the kernels leave it after a few columns), then two groups from column
// 2^27 on, where 16 x column no longer fits a 32-bit int.  Only the pages of
// the columns read are touched.
TEST(Kernels, GroupsPastColumn2To27)
{
    const uint32_t R = 16;
    const size_t BIG = (size_t)1 << 27;
    const std::vector<uint32_t> sizes = {(uint32_t)BIG, 24, 40};
    const size_t C = BIG + 64;
    Reserved rows(R * C * sizeof(float)), panel(LANES * C * sizeof(float));
    if (rows.p == MAP_FAILED || panel.p == MAP_FAILED)
        GTEST_SKIP() << "cannot reserve " << (R + LANES) * C * 4 / (1 << 20) << " MB of address space";
    auto at = [&](uint32_t r, size_t c) -> float & { return rows.f()[r * C + c]; };
    auto lane = [&](uint32_t r, size_t c) -> float & { return panel.f()[c * LANES + r]; };
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> k(1, 8);
    for (uint32_t r = 0; r < R; r++) {
        for (size_t c = 0; c < 16; c++)
            at(r, c) = lane(r, c) = 0.5f;
        // Rows in two bands that swap between the two far groups, on a
        // coarse grid: many consistent pairs, reversals and ties.
        for (size_t c = BIG; c < C; c++) {
            const float base = (float)(r / 4) / 4.0f + (float)k(rng) / 64.0f;
            at(r, c) = lane(r, c) = c < BIG + 24 ? base : 1.0f - base + 1.0f / 64.0f;
        }
    }
    const int G = (int)sizes.size();
    std::vector<int> gsize;
    std::vector<size_t> gcol;
    size_t c0 = 0;
    for (uint32_t s : sizes) {
        gsize.push_back((int)s);
        gcol.push_back(c0);
        c0 += s;
    }
    const layout_t L{rows.f(), panel.f(), R, (uint32_t)C, 1, G, gsize.data(), gcol.data()};
    kernel_rules_t t{};
    t.rules = rules_t{0.0f, 0.25f, false, false};
    t.dd = 0.25f;
    t.dir_only = true;
    t.prune = true;
    t.dd_bound = t.dd * (1.0f - 0x1p-8f);
    const found_t f = check_kernels(L, t);
    EXPECT_EQ(0, f.fixed_in_first);
    EXPECT_GT(f.fixed, 20);
    EXPECT_GT(f.reversals, 10);
}

// The same on prepared matrices: ties on a coarse grid, correlated ranks
// with reversals, single columns, a group past the pruning switch (4,096
// columns), row counts around a chunk; every threshold test.
TEST(Kernels, PreparedMatricesAgainstThePrimitives)
{
    struct shape_t {
        uint32_t rows;
        std::vector<uint32_t> sizes;
        int levels;    // 0: correlated ranks, else a grid of that many steps
    };
    const shape_t shapes[] = {{15, {2, 3, 4}, 3},     {17, {1, 1, 2}, 0},   {33, {3, 5, 2, 4}, 0},
                              {47, {17, 33, 9}, 0},   {40, {4097, 3}, 0},   {21, {2, 2, 2, 2, 2, 2}, 6}};
    for (const shape_t &sh : shapes) {
        std::mt19937 rng(sh.rows);
        uint32_t C = 0;
        for (uint32_t s : sh.sizes)
            C += s;
        std::vector<float> v = sh.levels ? support::uniform_grid((size_t)sh.rows * C, rng, sh.levels)
                                         : support::correlated_ranks(sh.rows, sh.sizes, rng, 0.03, 0);
        std::vector<uint32_t> sizes = sh.sizes;
        const rank_matrix_t m{sh.rows, C, (uint32_t)sizes.size(), v.data(), sizes.data()};
        prepared_t P;
        _prepare(&m, &P);
        for (const rules_t r : {rules_t{0.0f, 1.0f, false, true}, rules_t{0.0f, 0.0f, false, true},
                                rules_t{0.125f, 0.5f, true, false}, rules_t{0.3f, 0.0f, false, false}}) {
            SCOPED_TRACE(std::to_string(sh.rows) + " rows, " + std::to_string(sizes.size()) + " groups, RD " +
                         std::to_string(r.rd_threshold) + ", DD " + std::to_string(r.dd_threshold) +
                         (r.strong ? ", strong" : ", weak"));
            const found_t f = check_kernels(P.L, _rules(r, &P));
            EXPECT_GT(f.fixed, 0);
        }
        _release(&P);
    }
}
