// The exact tests and false discovery rates of significance.h, over the
// engine: the strict q from dd's totals, the permutation check by sign
// pattern (or dd's totals with a group-pair mask), the relaxed tests in two
// passes.
#include "engine/api/call.h"
#include "engine/significance/relaxed.h"
#include "engine/significance/splits.h"
#include "core/primitives.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <numeric>

namespace rankpair {
namespace {

using detail::invalid;

// The mask over group pairs, one byte each; an empty request keeps all NP. A wrong length is
// reported through why, yet the wrong-sized vector is still returned, so the caller must check why
// before indexing it.
std::vector<uint8_t> kept_pairs(const std::vector<uint8_t> &asked, size_t NP, outcome &why)
{
    if (asked.empty())
        return std::vector<uint8_t>(NP, 1);
    if (asked.size() != NP)
        why = invalid("group_pairs: " + std::to_string(asked.size()) + " entries for " + std::to_string(NP) +
                      " group pairs");
    return asked;
}

// One permutation's uniform draws: a counter-based generator keyed by
// (seed, group pair, permutation), so that permutation b is the same
// whichever thread makes it and whatever was drawn before.
struct draws {
    uint64_t key, counter = 0;
    // Each step, a xor with a right shift or a product with an odd constant, can be undone in 64
    // bits, so two different inputs never mix to the same value.
    static uint64_t mix(uint64_t x)
    {
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ull;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebull;
        x ^= x >> 31;
        return x;
    }
    // The + 1 on pair and b keeps their products from being 0 at index 0, so the first pair and
    // the first permutation alter the key too.
    draws(uint64_t seed, uint64_t pair, uint64_t b)
        : key(mix(mix(mix(seed + 0x9e3779b97f4a7c15ull) ^ (pair + 1) * 0xd1b54a32d192ed03ull) ^
                  (b + 1) * 0x8cb92ba72f3d8dd7ull))
    {
    }
    uint64_t next() { return mix(key + ++counter * 0x9e3779b97f4a7c15ull); }
    // Uniform in [0, n), without bias (Lemire's multiply and reject).
    uint32_t below(uint32_t n)
    {
        for (;;) {
            const uint64_t x = next() >> 32;
            const uint64_t p = x * n;
            // The remainder is 2^32 mod n, and a product whose low half falls below it is redrawn.
            // For n = 6 it is 4, so low halves 0 to 3 are rejected; for a power of two it is 0 and
            // nothing is. n must be at least 1, or this divides by zero.
            if ((uint32_t)p >= (uint32_t)(-n) % n)
                return (uint32_t)(p >> 32);
        }
    }
};

// Takes its own copy, since it sorts and the caller's counts must stay in permutation order. The
// quantile interpolates between neighbours: for 10, 20, 30, 40 and prob 0.95, h = 2.85, lo = 2, hi
// = 3 and the result is 30 + 0.85 * 10 = 38.5.
double quantile7(std::vector<int64_t> v, double prob)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const double h = (double)(v.size() - 1) * prob;
    const size_t lo = (size_t)std::floor(h);
    // With one value, or prob = 1, lo is already the last index and hi must not pass it.
    const size_t hi = std::min(lo + 1, v.size() - 1);
    return (double)v[lo] + (h - (double)lo) * (double)(v[hi] - v[lo]);
}

// The groups of every group pair, by index.
void pair_groups(uint32_t G, std::vector<uint32_t> &g1, std::vector<uint32_t> &g2)
{
    // The order must match the running k of the loops below: G = 3 gives (0,1), (0,2), (1,2) for k
    // = 0, 1, 2.
    for (uint32_t a = 0; a < G; a++)
        for (uint32_t b = a + 1; b < G; b++) {
            g1.push_back(a);
            g2.push_back(b);
        }
}

// The counted reversals of group pair k's permutations [b0, b1) by dd:
// each permutation two groups of one matrix, only those group pairs
// counted.
outcome dd_permutations(const matrix_view &v, const options &o, const std::vector<size_t> &cols, uint32_t n1,
                        uint64_t seed, uint64_t k, uint32_t b0, uint32_t b1, std::vector<int64_t> &counts)
{
    const uint32_t n = (uint32_t)cols.size(), Q = b1 - b0;
    // A row_stride of 0 means that the rows are packed, with no gap between them.
    const size_t stride = v.row_stride ? v.row_stride : v.columns;
    std::vector<float> sub((size_t)v.rows * n * Q);
    std::vector<uint32_t> sizes;
    for (uint32_t q = 0; q < Q; q++) {
        // Keyed by b0 + q, not q, so that the batch size does not change which permutations are
        // drawn.
        const std::vector<uint32_t> perm = permutation_order(seed, k, b0 + q, n);
        // The Q copies of a row lie side by side, n values each. With n = 5 and Q = 2, value 2 of
        // permutation 1 in row 3 goes to (3 * 2 + 1) * 5 + 2 = 37.
        for (uint32_t r = 0; r < v.rows; r++)
            for (uint32_t c = 0; c < n; c++)
                sub[((size_t)r * Q + q) * n + c] = v.values[r * stride + cols[perm[c]]];
        sizes.push_back(n1);
        sizes.push_back(n - n1);
    }
    dd_request req;
    req.group_pairs.assign((size_t)rp::_nchoose2(2 * Q), 0);
    // Permutation q owns groups 2q and 2q + 1, from the two sizes pushed above. With Q = 2 there
    // are 6 group pairs, and only (0,1) and (2,3) are marked; the others would mix two
    // permutations.
    for (uint32_t q = 0; q < Q; q++)
        req.group_pairs[group_pair_index(2 * Q, 2 * q, 2 * q + 1)] = 1;
    auto d = dd(matrix_view{v.rows, n * Q, sub.data(), 0, sizes}, o, req);
    if (!d.ok())
        return outcome{d.status, d.message};
    for (uint32_t q = 0; q < Q; q++)
        counts[b0 + q] = d.value.totals[group_pair_index(2 * Q, 2 * q, 2 * q + 1)];
    return {};
}

} // namespace

// A Fisher-Yates shuffle from the top down, depending on nothing but its four arguments. Both
// routes of permutation_check call it, so permutation b is the same in each.
std::vector<uint32_t> permutation_order(uint64_t seed, uint64_t group_pair, uint32_t b, uint32_t n)
{
    std::vector<uint32_t> perm(n);
    std::iota(perm.begin(), perm.end(), 0u);
    draws d(seed, group_pair, b);
    // For n = 3 the swaps are at i = 2 and i = 1, drawing from 0..2 and 0..1. With n of 0 or 1 the
    // test fails at once and nothing is drawn.
    for (uint32_t i = n; i-- > 1;)
        std::swap(perm[i], perm[d.below(i + 1)]);
    return perm;
}

result<std::vector<strict_row>> strict_significance(const matrix_view &v, const options &o)
{
    using R = std::vector<strict_row>;
    try {
        options so = o;
        // Set on a copy: the caller's thresholds and test do not reach these totals, while the
        // other options still apply.
        so.rules = rules{0.0f, 0.0f, test::weak};
        auto d = dd(v, so, {});
        if (!d.ok())
            return detail::with<R>(outcome{d.status, d.message});
        const uint32_t G = (uint32_t)v.group_sizes.size();
        const double m = (double)rp::_nchoose2(v.rows);
        result<R> out;
        for (uint32_t g1 = 0, k = 0; g1 < G; g1++)
            for (uint32_t g2 = g1 + 1; g2 < G; g2++, k++) {
                strict_row row{g1, g2, k, d.value.totals[k], strict_p(v.group_sizes[g1], v.group_sizes[g2]), 1.0};
                // The expected number of chance reversals over the number seen, capped at 1. With
                // 1000 rows m = 499500, so p = 1e-6 and 50 reversals give 0.4995 / 50 = 0.00999.
                // Without a reversal q stays 1.
                if (row.reversals > 0)
                    row.q = std::min(1.0, row.p * m / (double)row.reversals);
                out.value.push_back(row);
            }
        return out;
    } catch (const std::bad_alloc &) {
        // Only a failed allocation becomes a result here; any other exception passes on to the
        // caller.
        return detail::with<R>(detail::failure());
    }
}

// For each kept group pair, the observed total under the caller's rules is set against the totals
// of the same columns with their group labels shuffled. The mean shuffled total over the observed
// one is the pair's fdr.
result<std::vector<permutation_row>> permutation_check(const matrix_view &v, const options &o,
                                                       const permutation_request &request)
{
    using R = std::vector<permutation_row>;
    try {
        detail::engine_matrix em;
        rp::engine::options_t eo;
        outcome ready = detail::prepare(v, o, em, eo);
        const uint32_t G = (uint32_t)v.group_sizes.size();
        std::vector<uint8_t> keep;
        if (ready.ok())
            keep = kept_pairs(request.group_pairs, (size_t)rp::_nchoose2(G), ready);
        if (!ready.ok())
            return detail::with<R>(ready);
        auto observed = dd(v, o, {});
        if (!observed.ok())
            return detail::with<R>(outcome{observed.status, observed.message});
        // The first column of each group: sizes 3, 4, 5 give 0, 3, 7.
        std::vector<size_t> first(G, 0);
        for (uint32_t g = 1; g < G; g++)
            first[g] = first[g - 1] + v.group_sizes[g - 1];
        result<R> out;
        for (uint32_t g1 = 0, k = 0; g1 < G; g1++)
            for (uint32_t g2 = g1 + 1; g2 < G; g2++, k++) {
                // The loop header still advances k, which stays the pair's index into keep and the
                // totals.
                if (!keep[k])
                    continue;
                const uint32_t n1 = v.group_sizes[g1], n2 = v.group_sizes[g2], n = n1 + n2;
                // The columns of g1, then those of g2. A permutation indexes this list, and its
                // first n1 entries play the part of g1.
                std::vector<size_t> cols(n);
                for (uint32_t i = 0; i < n1; i++)
                    cols[i] = first[g1] + i;
                for (uint32_t i = 0; i < n2; i++)
                    cols[n1 + i] = first[g2] + i;
                // The three NANs are mean, p95 and fdr. They remain when no permutations are asked
                // for, and fdr also when nothing was observed.
                permutation_row row{g1, g2, k, observed.value.totals[k], NAN, NAN, NAN, {}};
                row.counts.assign(request.permutations, 0);
                outcome x;
                if (n <= 64) {
                    // Each pair's sign pattern once; a permutation's count
                    // is then a lookup.
                    x = detail::run(o, [&](rp::engine::control_t &ctl) {
                        // The splits depend on the columns and n1 but not on b, so they are built
                        // once and serve every permutation.
                        std::vector<uint32_t> mc(cols.begin(), cols.end());
                        rp::engine::splits_t splits;
                        rp::engine::_make_splits(&em.m, eo.rules, mc, n1, splits);
                        for (uint32_t b = 0; b < request.permutations && !ctl.stopped(); b++)
                            row.counts[b] = rp::engine::_split_count(&em.m, eo.rules, splits,
                                                                     permutation_order(request.seed, k, b, n).data());
                    });
                } else {
                    // dd's totals, a batch of permutations per call within
                    // about 64 MB of copies.
                    const uint32_t Q = (uint32_t)std::clamp<uint64_t>(
                        ((uint64_t)64 << 20) / ((uint64_t)v.rows * n * sizeof(float) + 1), 1, 32);
                    // Q is 8 for 20000 rows and n = 100 (67108864 / 8000001) and at most 32 for
                    // small inputs. The last batch is cut at the number of permutations, and a
                    // failed batch ends the loop.
                    for (uint32_t b0 = 0; b0 < request.permutations && x.ok(); b0 += Q)
                        x = dd_permutations(v, o, cols, n1, request.seed, k, b0,
                                            std::min(request.permutations, b0 + Q), row.counts);
                }
                if (!x.ok())
                    return detail::with<R>(x);
                if (!row.counts.empty()) {
                    // The int64_t start value sets the type of the sum; a plain 0 would add up in
                    // int.
                    row.mean = (double)std::accumulate(row.counts.begin(), row.counts.end(), (int64_t)0) /
                               (double)row.counts.size();
                    row.p95 = quantile7(row.counts, 0.95);
                }
                // Not capped: a mean of 12.5 against 250 observed gives 0.05, but a mean above the
                // observed total gives more than 1.
                if (row.observed > 0)
                    row.fdr = row.mean / (double)row.observed;
                out.value.push_back(std::move(row));
            }
        return out;
    } catch (const std::bad_alloc &) {
        return detail::with<R>(detail::failure());
    }
}

// The first pass counts row pairs per cell of each group pair, from which come the q values and
// the cells to select. The second runs only with a sink, and passes it the reversals in the
// selected cells.
result<relaxed_result> relaxed(const matrix_view &v, const options &o, const relaxed_request &request)
{
    using R = relaxed_result;
    try {
        detail::engine_matrix em;
        rp::engine::options_t eo;
        outcome ready = detail::prepare(v, o, em, eo);
        // Written as a negated range so that a NaN is refused too; the fdr test below does the
        // same.
        if (ready.ok() && !(request.alpha > 0.0 && request.alpha < 0.5))
            ready = invalid("relaxed: alpha must lie in (0, 0.5)");
        if (ready.ok() && !(request.fdr > 0.0 && request.fdr <= 1.0))
            ready = invalid("relaxed: fdr must lie in (0, 1]");
        for (uint32_t s : v.group_sizes)
            if (ready.ok() && s > 65535)
                ready = invalid("relaxed: a group of more than 65535 columns");
        const uint32_t G = (uint32_t)v.group_sizes.size();
        const size_t NP = (size_t)rp::_nchoose2(G);
        rp::engine::relaxed_plan_t plan;
        if (ready.ok())
            plan.keep = kept_pairs(request.group_pairs, NP, ready);
        if (!ready.ok())
            return detail::with<R>(ready);
        result<R> out;
        for (uint32_t g = 0; g < G; g++) {
            const uint32_t n = v.group_sizes[g], kappa = binomial_threshold(n, request.alpha);
            plan.kappa.push_back(kappa);
            out.value.groups.push_back(relaxed_group{n, kappa, kappa <= n});
        }
        std::vector<std::vector<int64_t>> cells, reversing;
        outcome x = detail::run(o, [&](rp::engine::control_t &ctl) {
            rp::engine::relaxed_counts(&em.m, eo, plan, cells, reversing, &ctl);
        });
        if (!x.ok())
            return detail::with<R>(x);
        // Every row pair counts as a test, whether or not it reverses.
        const int64_t m = rp::_nchoose2(v.rows);
        // Both are indexed by group pair and kept past this loop, because the second pass looks up
        // p and q in them for each hit.
        std::vector<fisher_table> tables(NP);
        std::vector<std::vector<double>> log_q(NP);
        plan.select.assign(NP, {});
        for (uint32_t g1 = 0, k = 0; g1 < G; g1++)
            for (uint32_t g2 = g1 + 1; g2 < G; g2++, k++) {
                if (!plan.keep[k])
                    continue;
                relaxed_pair row{g1, g2, k, 0, 0, 1.0};
                // A kept pair without cells still gets its row, with zero counts and min_q = 1.
                if (!cells[k].empty()) {
                    tables[k] = fisher_p_table(v.group_sizes[g1], v.group_sizes[g2]);
                    log_q[k] = bh_log_q(tables[k].log_p, cells[k], m);
                    plan.select[k].assign(cells[k].size(), 0);
                    for (size_t c = 0; c < cells[k].size(); c++) {
                        const double q = std::exp(log_q[k][c]);
                        plan.select[k][c] = q <= request.fdr;
                        // Cells without a reversal keep their select flag but touch no summary. At
                        // fdr 0.05, cells with q of 0.001, 0.01, 0.2 and 0, 5, 7 reversals give
                        // reversing = 12, selected = 5, min_q = 0.01.
                        if (!reversing[k][c])
                            continue;
                        row.reversing += reversing[k][c];
                        row.min_q = std::min(row.min_q, q);
                        if (plan.select[k][c])
                            row.selected += reversing[k][c];
                    }
                }
                out.value.pairs.push_back(row);
            }
        if (!request.sink)
            return out;
        // The second pass counts only for the group pairs with a pair to write.
        bool any = false;
        for (const relaxed_pair &row : out.value.pairs) {
            plan.keep[row.group_pair] = row.selected > 0;
            any = any || row.selected > 0;
        }
        if (!any)
            return out;
        std::vector<uint32_t> pg1, pg2;
        pair_groups(G, pg1, pg2);
        std::vector<relaxed_reversal> batch;   // one call at a time
        x = detail::run(o, [&](rp::engine::control_t &ctl) {
            rp::engine::relaxed_select(&em.m, eo, plan, [&](const rp::engine::relaxed_hit_t *h, size_t n) {
                batch.resize(n);
                for (size_t i = 0; i < n; i++) {
                    const fisher_table &t = tables[h[i].k];
                    // Cells run row by row, n2 + 1 to a row because k2 goes from 0 to n2: with n2
                    // = 4, k1 = 2 and k2 = 3 the cell is 2 * 5 + 3 = 13.
                    const size_t cell = (size_t)h[i].k1 * (t.n2 + 1) + h[i].k2;
                    batch[i] = relaxed_reversal{h[i].ra, h[i].rb, pg1[h[i].k], pg2[h[i].k], h[i].k,
                                                h[i].k1, h[i].l1, h[i].k2, h[i].l2,
                                                h[i].d1, h[i].d2, h[i].d2 - h[i].d1,
                                                std::exp(t.log_p[cell]), std::exp(log_q[h[i].k][cell])};
                }
                if (request.sink(batch))
                    return true;
                // Recorded as a halt, not a failure: the stop flag is raised for all threads and
                // no exception is kept.
                ctl.halt();
                return false;
            }, &ctl);
        });
        if (!x.ok())
            return detail::with<R>(x);
        return out;
    } catch (const std::bad_alloc &) {
        return detail::with<R>(detail::failure());
    }
}

} // namespace rankpair
