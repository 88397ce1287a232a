// The exact tests and false discovery rates of significance.h, over the
// engine: the strict q from the dd totals, the permutation check through
// dd's count-only path, the relaxed tests in two passes.
#include "rankpair/rankpair.h"
#include "engine/significance/relaxed.h"
#include "engine/significance/splits.h"
#include "engine/engine.h"
#include "engine/dispatch.h"
#include "core/primitives.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <numeric>
#include <omp.h>

namespace rankpair {
namespace {

// The matrix as the engine reads it: in place, or a packed copy where the
// rows are strided.
struct engine_matrix {
    std::vector<float> copy;
    std::vector<uint32_t> sizes;
    rp::rank_matrix_t m{};

    explicit engine_matrix(const matrix_view &v)
    {
        sizes.assign(v.group_sizes.begin(), v.group_sizes.end());
        const size_t stride = v.row_stride ? v.row_stride : v.columns;
        float *data = const_cast<float *>(v.values);
        if (stride != v.columns) {
            copy.resize((size_t)v.rows * v.columns);
            for (uint32_t r = 0; r < v.rows; r++)
                std::copy(v.values + r * stride, v.values + r * stride + v.columns, copy.begin() + (size_t)r * v.columns);
            data = copy.data();
        }
        m = rp::rank_matrix_t{v.rows, v.columns, (uint32_t)sizes.size(), data, sizes.data()};
    }
};

// The number of threads for one call, restored after it.
struct thread_scope {
    int before;
    explicit thread_scope(int threads) : before(omp_get_max_threads())
    {
        if (threads > 0)
            omp_set_num_threads(threads);
    }
    ~thread_scope() { omp_set_num_threads(before); }
};

template <class T>
result<T> failure(status s, std::string message)
{
    result<T> r;
    r.status = s;
    r.message = std::move(message);
    return r;
}

// The engine's options for a call, or why there are none.
bool engine_options(const options &o, rp::engine::options_t &eo, std::string &why)
{
    eo.rules = rp::rules_t{o.rules.rd_threshold, o.rules.dd_threshold, o.rules.dd_test == test::strong, false};
    eo.simd = 0;
    if (!o.simd.empty()) {
        eo.simd = rp::engine::_target_from_name(o.simd.c_str());
        if (!eo.simd) {
            why = "options.simd: '" + o.simd + "' is not an instruction set of this processor (" +
                  rp::engine::_target_names() + ")";
            return false;
        }
    }
    return true;
}

std::vector<uint8_t> kept_pairs(const std::vector<uint8_t> &asked, size_t NP, std::string &why)
{
    if (asked.empty())
        return std::vector<uint8_t>(NP, 1);
    if (asked.size() != NP) {
        why = "group_pairs: " + std::to_string(asked.size()) + " entries for " + std::to_string(NP) +
              " group pairs";
        return {};
    }
    return asked;
}

// The counted reversals of every group pair, no text.
std::vector<int64_t> count_reversals(const rp::rank_matrix_t &m, const rp::engine::options_t &eo)
{
    rp::engine::part_t part;
    int64_t bytes = 0;
    part.first = 0;
    part.last = m.rows;
    part.text_bytes = &bytes;
    rp::engine::options_t o = eo;
    o.part = &part;
    rp::engine::deltadelta_by_row_pairs(&m, o, false, nullptr);
    return part.totals;
}

// One permutation's uniform draws: a counter-based generator keyed by
// (seed, group pair, permutation), so that permutation b is the same
// whichever thread makes it and whatever was drawn before.
struct draws {
    uint64_t key, counter = 0;
    static uint64_t mix(uint64_t x)
    {
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ull;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebull;
        x ^= x >> 31;
        return x;
    }
    draws(uint64_t seed, uint64_t pair, uint64_t b)
        : key(mix(mix(mix(seed + 0x9e3779b97f4a7c15ull) ^ (pair + 1) * 0xd1b54a32d192ed03ull) ^ (b + 1) * 0x8cb92ba72f3d8dd7ull))
    {
    }
    uint64_t next() { return mix(key + ++counter * 0x9e3779b97f4a7c15ull); }
    // Uniform in [0, n), without bias (Lemire's multiply and reject).
    uint32_t below(uint32_t n)
    {
        for (;;) {
            const uint64_t x = next() >> 32;
            const uint64_t p = x * n;
            if ((uint32_t)p >= (uint32_t)(-n) % n)
                return (uint32_t)(p >> 32);
        }
    }
};

double quantile7(std::vector<int64_t> v, double prob)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const double h = (double)(v.size() - 1) * prob;
    const size_t lo = (size_t)std::floor(h);
    const size_t hi = std::min(lo + 1, v.size() - 1);
    return (double)v[lo] + (h - (double)lo) * (double)(v[hi] - v[lo]);
}

// A call's common start: validated shape, the engine's matrix and options.
std::string check(const matrix_view &m)
{
    if (!m.values && m.rows && m.columns)
        return "matrix_view: no values";
    uint64_t total = 0;
    for (uint32_t s : m.group_sizes) {
        if (s == 0)
            return "matrix_view: an empty group";
        total += s;
    }
    if (total != m.columns)
        return "matrix_view: the group sizes sum to " + std::to_string(total) + ", not the " +
               std::to_string(m.columns) + " columns";
    if (m.row_stride && m.row_stride < m.columns)
        return "matrix_view: row_stride is below the column count";
    const size_t stride = m.row_stride ? m.row_stride : m.columns;
    for (uint32_t r = 0; r < m.rows; r++)
        for (uint32_t c = 0; c < m.columns; c++) {
            const float v = m.values[r * stride + c];
            if (!(v > 0.0f && v <= 1.0f))
                return "matrix_view: the value of row " + std::to_string(r) + ", column " + std::to_string(c) +
                       " is not in (0, 1]";
        }
    return {};
}

template <class T, class F>
result<T> guarded(F &&f)
{
    try {
        return f();
    } catch (const std::bad_alloc &) {
        return failure<T>(status::out_of_memory, "out of memory");
    }
}

} // namespace

std::vector<uint32_t> permutation_order(uint64_t seed, uint64_t group_pair, uint32_t b, uint32_t n)
{
    std::vector<uint32_t> perm(n);
    std::iota(perm.begin(), perm.end(), 0u);
    draws d(seed, group_pair, b);
    for (uint32_t i = n; i-- > 1;)
        std::swap(perm[i], perm[d.below(i + 1)]);
    return perm;
}

result<std::vector<strict_row>> strict_significance(const matrix_view &v, const options &o)
{
    using R = std::vector<strict_row>;
    return guarded<R>([&]() -> result<R> {
        if (std::string why = check(v); !why.empty())
            return failure<R>(status::invalid_input, why);
        rp::engine::options_t eo;
        std::string why;
        if (!engine_options(o, eo, why))
            return failure<R>(status::invalid_input, why);
        eo.rules = rp::rules_t{0.0f, 0.0f, false, false};
        thread_scope threads(o.threads);
        engine_matrix em(v);
        const uint32_t G = (uint32_t)v.group_sizes.size();
        const std::vector<int64_t> totals = count_reversals(em.m, eo);
        const double m = (double)rp::_nchoose2(v.rows);
        result<R> out;
        for (uint32_t g1 = 0, k = 0; g1 < G; g1++)
            for (uint32_t g2 = g1 + 1; g2 < G; g2++, k++) {
                strict_row row{g1, g2, k, totals[k], strict_p(v.group_sizes[g1], v.group_sizes[g2]), 1.0};
                if (row.reversals > 0)
                    row.q = std::min(1.0, row.p * m / (double)row.reversals);
                out.value.push_back(row);
            }
        return out;
    });
}

result<std::vector<permutation_row>> permutation_check(const matrix_view &v, const options &o,
                                                       const permutation_request &request)
{
    using R = std::vector<permutation_row>;
    return guarded<R>([&]() -> result<R> {
        if (std::string why = check(v); !why.empty())
            return failure<R>(status::invalid_input, why);
        rp::engine::options_t eo;
        std::string why;
        if (!engine_options(o, eo, why))
            return failure<R>(status::invalid_input, why);
        const uint32_t G = (uint32_t)v.group_sizes.size();
        const size_t NP = (size_t)rp::_nchoose2(G);
        const std::vector<uint8_t> keep = kept_pairs(request.group_pairs, NP, why);
        if (!why.empty())
            return failure<R>(status::invalid_input, why);
        thread_scope threads(o.threads);
        engine_matrix em(v);
        const std::vector<int64_t> observed = count_reversals(em.m, eo);
        const size_t stride = v.row_stride ? v.row_stride : v.columns;
        std::vector<size_t> first(G, 0);
        for (uint32_t g = 1; g < G; g++)
            first[g] = first[g - 1] + v.group_sizes[g - 1];
        result<R> out;
        for (uint32_t g1 = 0, k = 0; g1 < G; g1++)
            for (uint32_t g2 = g1 + 1; g2 < G; g2++, k++) {
                if (!keep[k])
                    continue;
                if (o.cancel && o.cancel())
                    return failure<R>(status::cancelled, "cancelled");
                const uint32_t n1 = v.group_sizes[g1], n2 = v.group_sizes[g2], n = n1 + n2;
                std::vector<size_t> cols(n);
                for (uint32_t i = 0; i < n1; i++)
                    cols[i] = first[g1] + i;
                for (uint32_t i = 0; i < n2; i++)
                    cols[n1 + i] = first[g2] + i;
                permutation_row row{g1, g2, k, observed[k], 0.0, 0.0, NAN, {}};
                uint32_t sizes[2] = {n1, n2};
                row.counts.assign(request.permutations, 0);
                if (n <= 64) {
                    // Each pair's sign pattern once; a permutation's count
                    // is then a lookup.
                    std::vector<uint32_t> mc(n);
                    for (uint32_t i = 0; i < n; i++)
                        mc[i] = (uint32_t)cols[i];
                    rp::engine::splits_t splits;
                    rp::engine::_make_splits(&em.m, eo.rules, mc, n1, splits);
                    for (uint32_t b = 0; b < request.permutations; b++)
                        row.counts[b] = rp::engine::_split_count(&em.m, eo.rules, splits,
                                                                 permutation_order(request.seed, k, b, n).data());
                } else {
                    // Recounted by dd, one permutation per thread at a
                    // time: two groups are too little work for every core.
                    std::exception_ptr failed;
#pragma omp parallel
                    {
                        std::vector<float> sub;
#pragma omp for schedule(dynamic, 1)
                        for (uint32_t b = 0; b < request.permutations; b++) {
                            try {
                                const std::vector<uint32_t> perm = permutation_order(request.seed, k, b, n);
                                sub.resize((size_t)v.rows * n);
                                for (uint32_t r = 0; r < v.rows; r++)
                                    for (uint32_t c = 0; c < n; c++)
                                        sub[(size_t)r * n + c] = v.values[r * stride + cols[perm[c]]];
                                rp::rank_matrix_t pm{v.rows, n, 2, sub.data(), sizes};
                                row.counts[b] = count_reversals(pm, eo)[0];
                            } catch (...) {
#pragma omp critical(rp_permutation_failure)
                                failed = std::current_exception();
                            }
                        }
                    }
                    if (failed)
                        std::rethrow_exception(failed);
                }
                if (!row.counts.empty()) {
                    row.mean = (double)std::accumulate(row.counts.begin(), row.counts.end(), (int64_t)0) /
                               (double)row.counts.size();
                    row.p95 = quantile7(row.counts, 0.95);
                } else {
                    row.mean = row.p95 = NAN;
                }
                if (row.observed > 0)
                    row.fdr = row.mean / (double)row.observed;
                out.value.push_back(std::move(row));
            }
        return out;
    });
}

result<relaxed_result> relaxed(const matrix_view &v, const options &o, const relaxed_request &request)
{
    using R = relaxed_result;
    return guarded<R>([&]() -> result<R> {
        if (std::string why = check(v); !why.empty())
            return failure<R>(status::invalid_input, why);
        if (!(request.alpha > 0.0 && request.alpha < 0.5))
            return failure<R>(status::invalid_input, "relaxed: alpha must lie in (0, 0.5)");
        if (!(request.fdr > 0.0 && request.fdr <= 1.0))
            return failure<R>(status::invalid_input, "relaxed: fdr must lie in (0, 1]");
        for (uint32_t s : v.group_sizes)
            if (s > 65535)
                return failure<R>(status::invalid_input, "relaxed: a group of more than 65535 columns");
        rp::engine::options_t eo;
        std::string why;
        if (!engine_options(o, eo, why))
            return failure<R>(status::invalid_input, why);
        const uint32_t G = (uint32_t)v.group_sizes.size();
        const size_t NP = (size_t)rp::_nchoose2(G);
        rp::engine::relaxed_plan_t plan;
        plan.keep = kept_pairs(request.group_pairs, NP, why);
        if (!why.empty())
            return failure<R>(status::invalid_input, why);
        result<R> out;
        for (uint32_t g = 0; g < G; g++) {
            const uint32_t n = v.group_sizes[g], kappa = binomial_threshold(n, request.alpha);
            plan.kappa.push_back(kappa);
            out.value.groups.push_back(relaxed_group{n, kappa, kappa <= n});
        }
        thread_scope threads(o.threads);
        engine_matrix em(v);
        std::vector<std::vector<int64_t>> cells, reversing;
        rp::engine::relaxed_counts(&em.m, eo, plan, cells, reversing);
        const int64_t m = rp::_nchoose2(v.rows);
        std::vector<fisher_table> tables(NP);
        std::vector<std::vector<double>> log_q(NP);
        plan.select.assign(NP, {});
        for (uint32_t g1 = 0, k = 0; g1 < G; g1++)
            for (uint32_t g2 = g1 + 1; g2 < G; g2++, k++) {
                if (!plan.keep[k])
                    continue;
                relaxed_pair row{g1, g2, k, 0, 0, 1.0};
                if (!cells[k].empty()) {
                    tables[k] = fisher_p_table(v.group_sizes[g1], v.group_sizes[g2]);
                    log_q[k] = bh_log_q(tables[k].log_p, cells[k], m);
                    plan.select[k].assign(cells[k].size(), 0);
                    for (size_t c = 0; c < cells[k].size(); c++) {
                        const double q = std::exp(log_q[k][c]);
                        plan.select[k][c] = q <= request.fdr;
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
        std::vector<uint32_t> pg1, pg2;
        for (uint32_t g1 = 0; g1 < G; g1++)
            for (uint32_t g2 = g1 + 1; g2 < G; g2++) {
                pg1.push_back(g1);
                pg2.push_back(g2);
            }
        bool stopped = false;
        std::vector<relaxed_reversal> batch;
        rp::engine::relaxed_select(&em.m, eo, plan, [&](const rp::engine::relaxed_hit_t *h, size_t n) {
            batch.resize(n);
            for (size_t i = 0; i < n; i++) {
                const fisher_table &t = tables[h[i].k];
                const size_t cell = (size_t)h[i].k1 * (t.n2 + 1) + h[i].k2;
                batch[i] = relaxed_reversal{h[i].ra, h[i].rb, pg1[h[i].k], pg2[h[i].k], h[i].k,
                                            h[i].k1, h[i].l1, h[i].k2, h[i].l2,
                                            h[i].d1, h[i].d2, h[i].d2 - h[i].d1,
                                            std::exp(t.log_p[cell]), std::exp(log_q[h[i].k][cell])};
            }
            if (!request.sink(batch))
                stopped = true;
            return !stopped;
        });
        if (stopped)
            return failure<R>(status::stopped, "stopped by the sink");
        return out;
    });
}

} // namespace rankpair
