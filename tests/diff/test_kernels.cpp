// The engine's kernels and their dispatch: which compiled target runs under
// which cap, RANKPAIR_SIMD, and kernels reached with column offsets past
// 32-bit products, for every target this processor runs.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/dispatch.h"
#include "engine/kernels.h"
#include "engine/prepared.h"

using namespace rp;
using namespace rp::engine;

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

TEST(KernelDispatchDeathTest, UnknownSimdNameStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("RANKPAIR_SIMD", "avx9", 1);
            _simd_cap_from_env();
        },
        ::testing::ExitedWithCode(255), "RANKPAIR_SIMD=avx9 .*emu128, scalar");
}

TEST(KernelDispatch, SimdFromEnvironment)
{
    const char *old = getenv("RANKPAIR_SIMD");
    const std::string keep = old ? old : "";
    unsetenv("RANKPAIR_SIMD");
    EXPECT_EQ(0, _simd_cap_from_env());
    setenv("RANKPAIR_SIMD", "", 1);
    EXPECT_EQ(0, _simd_cap_from_env());
    for (int64_t t : compiled_targets()) {
        setenv("RANKPAIR_SIMD", _target_name(t), 1);
        EXPECT_EQ(t, _simd_cap_from_env());
    }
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

    // The literal loop's answers, from the row-major rows.
    std::vector<int64_t> want_fp(G);
    std::vector<uint32_t> want_dd(R * R);
    std::vector<int64_t> want_colm(3);
    const float DD = 0.25f;
    int consistent = 0, reversals = 0;
    for (uint32_t r = 0; r < R; r++)
        for (uint32_t s = r + 1; s < R; s++) {
            float D[3] = {0, 0, 0};
            int dir[3];
            for (int g = 0; g < G; g++) {
                dir[g] = _mean_difference(&at(r, gcol[g]), &at(s, gcol[g]), gsize[g], &D[g]);
                want_fp[g] += dir[g] != 0;
                consistent += dir[g] != 0;
            }
            int k2 = 0;
            for (int g1 = 0; g1 < G; g1++)
                for (int g2 = g1 + 1; g2 < G; g2++, k2++)
                    if (IS_REVERSAL(dir[g1], dir[g2]) && std::fabs(D[g2] - D[g1]) > DD) {
                        want_dd[r * R + s]++;
                        want_colm[k2]++;
                        reversals++;
                    }
        }
    ASSERT_EQ(0, want_fp[0]);
    ASSERT_GT(consistent, 20);
    ASSERT_GT(reversals, 10);

    kernel_rules_t t{};
    t.rules.dd_threshold = DD;
    t.kind = TEST_WEAK;
    t.dd = DD;
    t.dir_only = true;
    t.dd_bound = DD * (1.0f - 0x1p-8f);
    scratch_t S;
    _scratch_init(&S, G);
    for (int64_t target : _runnable_targets()) {
        const kernels_t &K = _kernels(target);
        SCOPED_TRACE(_target_name(target));
        std::vector<int64_t> fp(G);
        K.fp_rows(&L, &t, 0, R, fp.data(), &S);
        EXPECT_EQ(want_fp, fp);
        for (bool prune : {false, true}) {
            t.prune = prune;
            std::vector<uint32_t> cnt(R * LANES, 7);
            std::vector<int64_t> colm(3);
            K.dd_tile(&L, &t, 0, R, 0, 1, cnt.data(), LANES, colm.data(), &S);
            for (uint32_t r = 0; r < R; r++)
                for (uint32_t s = r + 1; s < R; s++)
                    EXPECT_EQ(want_dd[r * R + s], cnt[r * LANES + s]) << r << ", " << s << ", prune " << prune;
            EXPECT_EQ(want_colm, colm);
        }
        // "md" of each far group: its histogram counts every pair.
        for (int g = 1; g < G; g++) {
            int64_t hist[5] = {0, 0, 0, 0, 0};
            std::vector<char> chars(R * (R - 1) / 2, 'x');
            K.md_rows(&L, &t, g, 0, R, chars.data(), nullptr, hist);
            EXPECT_EQ(want_fp[g], hist[0] + hist[4]) << "group " << g;
            EXPECT_EQ((int64_t)chars.size() - want_fp[g], hist[2]) << "group " << g;
            EXPECT_EQ(std::string::npos, std::string(chars.begin(), chars.end()).find('x'));
        }
    }
    _scratch_free(&S);
}
