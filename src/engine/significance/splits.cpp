// The permutation check's counts by sign pattern (splits.h).
#include "engine/significance/splits.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <exception>
#include <omp.h>

namespace rp::engine {
namespace {

// The mean of b - a over the columns list[0..k), in the engine's literal
// order: the first difference, each further one added to it, then the
// division.
float literal_mean(const rank_matrix_t *m, uint32_t a, uint32_t b, const uint32_t *list, uint32_t k)
{
    // k must be at least 1, since list[0] is read before the loop. Float addition is not
    // associative, so the order of list is part of the result.
    const float *pa = _row_ptr(m, (int)a), *pb = _row_ptr(m, (int)b);
    float s = pb[list[0]] - pa[list[0]];
    for (uint32_t i = 1; i < k; i++)
        s = (pb[list[i]] - pa[list[i]]) + s;
    return s / (float)(int)k;
}

// Whether a test on x against t could go the other way for a value within
// `e` of x.
bool close(float x, float t, float e) { return std::fabs(x - t) <= e; }

} // namespace

// Threads first gather, per row pair, the first groups that would reverse it; the lists are then
// merged, sorted and tallied, so the result doesn't depend on which thread took which row.
void _make_splits(const rank_matrix_t *m, const rules_t &rules, const std::vector<uint32_t> &cols, uint32_t n1,
                  splits_t &out)
{
    const uint32_t R = m->rows, n = (uint32_t)cols.size(), n2 = n - n1;
    out = splits_t{};
    out.n1 = n1;
    out.n2 = n2;
    out.cols = cols;
    // The n columns by column: partners side by side.
    std::vector<float> cv((size_t)n * R + 64, 2.0f);
    for (uint32_t r = 0; r < R; r++) {
        const float *p = _row_ptr(m, (int)r);
        for (uint32_t c = 0; c < n; c++)
            cv[(size_t)c * R + r] = p[cols[c]];
    }
    // A shift by 64 is undefined, hence the separate case; n = 6 gives 0x3f.
    const uint64_t all = n == 64 ? ~(uint64_t)0 : ((uint64_t)1 << n) - 1;
    const int T = omp_get_max_threads();
    // One list per thread lets the loop append without a lock; they are merged after the parallel
    // region.
    std::vector<std::vector<uint64_t>> counted((size_t)T);
    std::vector<std::vector<splits_t::near_t>> near((size_t)T);
    std::exception_ptr failure;
#pragma omp parallel
    {
        try {
            std::vector<uint64_t> &mine = counted[(size_t)omp_get_thread_num()];
            std::vector<splits_t::near_t> &close_ones = near[(size_t)omp_get_thread_num()];
            std::vector<uint32_t> g1(n), g2(n);
            uint8_t lt[64], eq[64];
#pragma omp for schedule(dynamic, 16)
            // Row a has R - 1 - a partners, so early rows cost more: of 1000 rows, row 0 has 999
            // partners and row 990 has 9. Small dynamic chunks even this out.
            for (uint32_t a = 0; a < R; a++) {
                for (uint32_t b0 = a + 1; b0 < R; b0 += 64) {
                    const uint32_t len = std::min<uint32_t>(64, R - b0);
                    for (int j = 0; j < 64; j++)
                        lt[j] = eq[j] = 0;
                    // Per partner: the columns where a is lower, and any tie.
                    for (uint32_t c = 0; c < n; c++) {
                        const float xa = cv[(size_t)c * R + a];
                        const float *p = cv.data() + (size_t)c * R + b0;
                        // All 64 lanes are read whatever len is. Past the last partner they run
                        // into the next column, or after the last column into cv's 64 spare
                        // floats; lanes from len on are ignored below.
                        for (int j = 0; j < 64; j++) {
                            lt[j] += p[j] > xa;
                            eq[j] |= p[j] == xa;
                        }
                    }
                    for (uint32_t j = 0; j < len; j++) {
                        // A cheap filter before the pattern is built: with n1 = 3 and n2 = 4, a
                        // partner above a in 3 or 4 columns goes on, one above it in 5 cannot
                        // reverse.
                        if (eq[j] || (lt[j] != n1 && lt[j] != n2))
                            continue;
                        const uint32_t b = b0 + j;
                        uint64_t P = 0;
                        for (uint32_t c = 0; c < n; c++)
                            P |= (uint64_t)(cv[(size_t)c * R + b] > cv[(size_t)c * R + a]) << c;
                        // The first groups this pair reverses under: P (a
                        // lower in all of group 1) or its complement.
                        for (uint64_t key : {P, ~P & all}) {
                            // With n1 = 3, n2 = 4 and a lower in 4 columns, P has 4 bits and is
                            // skipped, while its complement has 3 and is used. When n1 == n2 both
                            // pass, and the pair is entered under two keys.
                            if ((uint32_t)std::popcount(key) != n1)
                                continue;
                            uint32_t k1 = 0, k2 = 0;
                            // The popcount test above ensures that g1 gets exactly n1 columns and
                            // g2 the other n2. They stand in the order of cols, which a
                            // relabelling may not share.
                            for (uint32_t c = 0; c < n; c++) {
                                if (key >> c & 1)
                                    g1[k1++] = cols[c];
                                else
                                    g2[k2++] = cols[c];
                            }
                            const float d1 = literal_mean(m, a, b, g1.data(), n1);
                            const float d2 = literal_mean(m, a, b, g2.data(), n2);
                            // Each mean sums terms of one sign: another order
                            // moves it by less than n ulps of its value.
                            const float e = 4.0f * (float)n * 0x1p-24f * (std::fabs(d1) + std::fabs(d2)) + 0x1p-120f;
                            // For n = 6 and |d1| + |d2| = 0.5, e is about 7.2e-7. The rd_threshold
                            // matters under the strong test alone, so the weak test doesn't send
                            // pairs to the near list for it.
                            const bool unsure = close(std::fabs(d2 - d1), rules.dd_threshold, e) ||
                                                (rules.strong && (close(std::fabs(d1), rules.rd_threshold, e) ||
                                                                  close(std::fabs(d2), rules.rd_threshold, e)));
                            // A pair goes to one list or the other for a given key, never both, so
                            // _split_count can add the two parts without counting it twice.
                            if (unsure)
                                close_ones.push_back(splits_t::near_t{key, a, b});
                            else if (_dd_threshold_test(rules, d1, d2))
                                mine.push_back(key);
                        }
                    }
                }
            }
        } catch (...) {
#pragma omp critical(rp_splits_failure)
            failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    std::vector<uint64_t> keys;
    for (auto &v : counted) {
        keys.insert(keys.end(), v.begin(), v.end());
        // Swapping with an empty vector releases the thread's memory at once, where clear() would
        // keep it.
        std::vector<uint64_t>().swap(v);
    }
    std::sort(keys.begin(), keys.end());
    // Equal keys are adjacent after the sort, so each run becomes one entry: 5, 5, 9 gives keys 5,
    // 9 and counts 2, 1.
    for (size_t i = 0; i < keys.size();) {
        size_t j = i;
        while (j < keys.size() && keys[j] == keys[i])
            j++;
        out.keys.push_back(keys[i]);
        out.counts.push_back((int64_t)(j - i));
        i = j;
    }
    for (auto &v : near)
        out.near.insert(out.near.end(), v.begin(), v.end());
    // The lookup needs the order by key; a and b break ties so that the list comes out the same in
    // every run.
    std::sort(out.near.begin(), out.near.end(), [](const splits_t::near_t &x, const splits_t::near_t &y) {
        return x.key != y.key ? x.key < y.key : x.a != y.a ? x.a < y.a : x.b < y.b;
    });
}

int64_t _split_count(const rank_matrix_t *m, const rules_t &rules, const splits_t &s, const uint32_t *perm)
{
    // The set of columns decides the key, not their order: perm starting 0, 2, 5 with n1 = 3 gives
    // 1 + 4 + 32 = 37. The entries must be distinct and below 64.
    uint64_t key = 0;
    for (uint32_t i = 0; i < s.n1; i++)
        key |= (uint64_t)1 << perm[i];
    int64_t n = 0;
    auto it = std::lower_bound(s.keys.begin(), s.keys.end(), key);
    if (it != s.keys.end() && *it == key)
        n += s.counts[(size_t)(it - s.keys.begin())];
    auto lo = std::lower_bound(s.near.begin(), s.near.end(), key,
                               [](const splits_t::near_t &x, uint64_t k) { return x.key < k; });
    // Without near pairs for this key the column lists are not needed, and the tally is the whole
    // answer.
    if (lo == s.near.end() || lo->key != key)
        return n;
    const uint32_t N = s.n1 + s.n2;
    std::vector<uint32_t> g1(s.n1), g2(s.n2);
    for (uint32_t i = 0; i < s.n1; i++)
        g1[i] = s.cols[perm[i]];
    for (uint32_t i = s.n1; i < N; i++)
        g2[i - s.n1] = s.cols[perm[i]];
    // These pairs are already known to reverse under this key, so just the threshold test is left,
    // on means summed in perm's own order.
    for (; lo != s.near.end() && lo->key == key; ++lo) {
        const float d1 = literal_mean(m, lo->a, lo->b, g1.data(), s.n1);
        const float d2 = literal_mean(m, lo->a, lo->b, g2.data(), s.n2);
        n += _dd_threshold_test(rules, d1, d2);
    }
    return n;
}

} // namespace rp::engine
