// Expression values to the analyses' matrix: ranks within each sample.
//
// Samples are ranked in blocks of consecutive output columns, one block per
// thread at a time: each sample of the block is gathered into a contiguous
// column of doubles, ranked by rp::rank_min, and the block is written back
// row by row (a few contiguous floats per gene).  A value that cannot be
// ranked only raises a flag on the worker threads; the message is found
// afterwards by one scan in output order, so it names the same gene and
// sample whatever the number of threads.  The calling thread polls
// options::cancel and reports options::progress between its blocks.
#include "rankpair/rankpair.h"

#include "core/rank.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <new>
#include <optional>

namespace rankpair {
namespace {

constexpr size_t kBlock = 16;

std::string quoted_or_number(std::span<const std::string> names, uint64_t i)
{
    if (i < names.size())
        return "'" + names[i] + "'";
    return std::to_string(i + 1);
}

std::string where(const names &n, uint64_t gene, uint64_t sample)
{
    return "gene " + quoted_or_number(n.genes, gene) + " of sample " + quoted_or_number(n.samples, sample);
}

std::string number_text(double v)
{
    if (std::isnan(v))
        return "NaN";
    return v > 0 ? "Inf" : "-Inf";
}

std::string not_finite(const names &n, uint64_t gene, uint64_t sample, double v)
{
    return where(n, gene, sample) + " is " + number_text(v) + ": every value must be a finite number";
}

int thread_count(const options &o)
{
    return o.threads > 0 ? o.threads : omp_get_max_threads();
}

// The checks every input shares: the order and the names' lengths.
std::optional<std::string> check_common(uint32_t genes, uint32_t samples, std::span<const uint32_t> order,
                                        const names &n)
{
    if (genes == 0)
        return "the values hold no gene";
    if (!n.genes.empty() && n.genes.size() != genes)
        return std::to_string(n.genes.size()) + " gene names for " + std::to_string(genes) + " genes";
    if (!n.samples.empty() && n.samples.size() != samples)
        return std::to_string(n.samples.size()) + " sample names for " + std::to_string(samples) + " samples";
    for (uint32_t s : order)
        if (s >= samples)
            return "the order names sample " + std::to_string((uint64_t)s + 1) + " of " + std::to_string(samples);
    return std::nullopt;
}

// What one thread keeps from one sample to the next.
struct worker {
    rp::rank_scratch_t scratch;
    std::vector<double> column;
    std::vector<uint32_t> ranks;        // kBlock columns of genes ranks
    std::vector<double> stored;         // sparse: the stored values of a sample
    std::vector<uint32_t> stored_ranks;
    std::vector<uint64_t> seen;         // sparse: per gene, the last visit that stored it
    uint64_t visit = 0;                 // sparse: samples this thread has ranked
};

// Ranks the samples `order` lists (every sample when empty) with
// rank_one(sample, ranks, worker) -> false where a sample cannot be ranked;
// then explain(sample) says why, for the first such sample in output order.
template <class RankOne, class Explain>
result<std::vector<float>> rank_samples(uint32_t genes, uint32_t samples, std::span<const uint32_t> order,
                                        const options &o, RankOne rank_one, Explain explain)
{
    result<std::vector<float>> r;
    const size_t ncols = order.empty() ? samples : order.size();
    auto sample_of = [&](size_t j) -> uint32_t { return order.empty() ? (uint32_t)j : order[j]; };
    try {
        r.value.resize((size_t)genes * ncols);
    } catch (const std::bad_alloc &) {
        r.status = status::out_of_memory;
        r.message = "out of memory for a matrix of " + std::to_string(genes) + " x " + std::to_string(ncols) + " ranks";
        return r;
    }
    float *out = r.value.data();
    const float scale = (float)genes;
    const long nblocks = (long)((ncols + kBlock - 1) / kBlock);
    std::atomic<bool> bad{false}, no_memory{false}, cancelled{false};
    std::atomic<long> done{0};
    // The calling thread (thread 0 of the team) polls the callbacks between
    // its blocks, at most every 50 ms.
    std::chrono::steady_clock::time_point last{};
    auto poll = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (now - last < std::chrono::milliseconds(50))
            return;
        last = now;
        if (o.cancel && o.cancel())
            cancelled = true;
        else if (o.progress)
            o.progress((double)done.load() / (double)nblocks);
    };
    // Poll once up front: a run cancelled before it starts does nothing,
    // whichever thread takes the blocks.
    last = std::chrono::steady_clock::now();
    if (o.cancel && o.cancel())
        cancelled = true;
    // The blocks are handed out by a counter rather than a worksharing loop:
    // a thread whose scratch cannot be allocated leaves at once, and no
    // other thread waits for it at a barrier.
    std::atomic<long> next{0};
#pragma omp parallel num_threads(thread_count(o))
    {
        try {
            worker w;
            w.ranks.resize(kBlock * (size_t)genes);
            for (long blk; !cancelled.load(std::memory_order_relaxed) && (blk = next.fetch_add(1)) < nblocks;) {
                if (omp_get_thread_num() == 0)
                    poll();
                if (bad.load(std::memory_order_relaxed) || no_memory.load(std::memory_order_relaxed) ||
                    cancelled.load(std::memory_order_relaxed))
                    break;
                const size_t j0 = (size_t)blk * kBlock, nb = std::min(kBlock, ncols - j0);
                bool ok = true;
                for (size_t jb = 0; jb < nb && ok; ++jb)
                    ok = rank_one(sample_of(j0 + jb), w.ranks.data() + jb * genes, w);
                if (!ok) {
                    bad = true;
                    break;
                }
                for (size_t i = 0; i < genes; ++i) {
                    float *row = out + i * ncols + j0;
                    for (size_t jb = 0; jb < nb; ++jb)
                        row[jb] = (float)w.ranks[jb * genes + i] / scale;
                }
                done.fetch_add(1, std::memory_order_relaxed);
            }
        } catch (const std::bad_alloc &) {
            no_memory = true;
        }
    }
    if (no_memory) {
        r = {};
        r.status = status::out_of_memory;
        r.message = "out of memory while ranking " + std::to_string(ncols) + " samples of " +
                    std::to_string(genes) + " genes";
        return r;
    }
    if (!bad && !cancelled && o.progress)
        o.progress(1.0);
    if (cancelled) {
        r = {};
        r.status = status::cancelled;
        r.message = "cancelled while ranking";
        return r;
    }
    if (bad) {
        r = {};
        r.status = status::invalid_input;
        for (size_t j = 0; j < ncols; ++j)
            if (std::optional<std::string> why = explain(sample_of(j))) {
                r.message = *why;
                break;
            }
    }
    return r;
}

template <class V>
result<std::vector<float>> rank_dense(const dense_values<V> &x, std::span<const uint32_t> order, const options &o,
                                      const names &n)
{
    if (std::optional<std::string> why = check_common(x.genes, x.samples, order, n))
        return {status::invalid_input, *why, {}};
    if (!x.values && x.samples)
        return {status::invalid_input, "the values are missing", {}};
    auto value = [&](uint32_t s, size_t i) -> double {
        return (double)x.values[(size_t)s * x.sample_stride + i * x.gene_stride];
    };
    auto rank_one = [&](uint32_t s, uint32_t *ranks, worker &w) {
        w.column.resize(x.genes);
        for (size_t i = 0; i < x.genes; ++i) {
            w.column[i] = value(s, i);
            if (!std::isfinite(w.column[i]))
                return false;
        }
        rp::rank_min(w.column.data(), x.genes, ranks, w.scratch);
        return true;
    };
    auto explain = [&](uint32_t s) -> std::optional<std::string> {
        for (size_t i = 0; i < x.genes; ++i)
            if (!std::isfinite(value(s, i)))
                return not_finite(n, i, s, value(s, i));
        return std::nullopt;
    };
    return rank_samples(x.genes, x.samples, order, o, rank_one, explain);
}

// A sample's stored values are ranked among themselves; the genes it does
// not store are zeros, which all tie.  Below the zeros come the negative
// values, whose ranks among the stored values are already their ranks; a
// stored zero ranks with the implicit ones; a positive value lies above
// every implicit zero as well.
template <class V, class P, class I>
result<std::vector<float>> rank_sparse(const sparse_values<V, P, I> &x, std::span<const uint32_t> order,
                                       const options &o, const names &n)
{
    if (std::optional<std::string> why = check_common(x.genes, x.samples, order, n))
        return {status::invalid_input, *why, {}};
    if (!x.indptr)
        return {status::invalid_input, "the sparse values have no index pointers", {}};
    if (x.indptr[0] < 0)
        return {status::invalid_input, "the sparse index pointers start below 0", {}};
    for (uint32_t s = 0; s < x.samples; ++s)
        if (x.indptr[s + 1] < x.indptr[s])
            return {status::invalid_input,
                    "the sparse index pointers decrease at sample " + quoted_or_number(n.samples, s), {}};
    if (x.indptr[x.samples] > x.indptr[0] && (!x.indices || !x.values))
        return {status::invalid_input, "the sparse values or their indices are missing", {}};

    auto rank_one = [&](uint32_t s, uint32_t *ranks, worker &w) {
        const size_t b = (size_t)x.indptr[s], nnz = (size_t)x.indptr[s + 1] - b;
        if (nnz > x.genes)
            return false;
        w.seen.resize(x.genes, 0);
        const uint64_t visit = ++w.visit;
        w.stored.resize(nnz);
        w.stored_ranks.resize(nnz);
        uint32_t negative = 0;
        for (size_t k = 0; k < nnz; ++k) {
            const I g = x.indices[b + k];
            const double v = (double)x.values[b + k];
            if (g < 0 || (uint64_t)g >= x.genes || w.seen[(size_t)g] == visit || !std::isfinite(v))
                return false;
            w.seen[(size_t)g] = visit;
            w.stored[k] = v;
            negative += v < 0;
        }
        rp::rank_min(w.stored.data(), nnz, w.stored_ranks.data(), w.scratch);
        const uint32_t implicit_zeros = x.genes - (uint32_t)nnz;
        std::fill(ranks, ranks + x.genes, negative + 1);
        for (size_t k = 0; k < nnz; ++k)
            ranks[(size_t)x.indices[b + k]] = w.stored_ranks[k] + (w.stored[k] > 0 ? implicit_zeros : 0);
        return true;
    };
    auto explain = [&](uint32_t s) -> std::optional<std::string> {
        const size_t b = (size_t)x.indptr[s], e = (size_t)x.indptr[s + 1];
        std::vector<char> seen(x.genes, 0);
        for (size_t k = b; k < e; ++k) {
            const I g = x.indices[k];
            if (g < 0 || (uint64_t)g >= x.genes)
                return "sample " + quoted_or_number(n.samples, s) + " stores a value at gene index " +
                       std::to_string((long long)g) + ", outside the " + std::to_string(x.genes) + " genes";
            if (seen[(size_t)g])
                return "sample " + quoted_or_number(n.samples, s) + " stores gene " +
                       quoted_or_number(n.genes, (uint64_t)g) + " twice";
            seen[(size_t)g] = 1;
            if (!std::isfinite((double)x.values[k]))
                return not_finite(n, (uint64_t)g, s, (double)x.values[k]);
        }
        return std::nullopt;
    };
    return rank_samples(x.genes, x.samples, order, o, rank_one, explain);
}

template <class F>
result<std::vector<float>> guarded(F f)
{
    try {
        return f();
    } catch (const std::bad_alloc &) {
        return {status::out_of_memory, "out of memory while ranking", {}};
    }
}

} // namespace

result<std::vector<float>> rank_matrix(const dense_values<double> &x, std::span<const uint32_t> order,
                                       const options &o, const names &n)
{
    return guarded([&] { return rank_dense(x, order, o, n); });
}

result<std::vector<float>> rank_matrix(const dense_values<float> &x, std::span<const uint32_t> order,
                                       const options &o, const names &n)
{
    return guarded([&] { return rank_dense(x, order, o, n); });
}

result<std::vector<float>> rank_matrix(const sparse_values<double, int32_t, int32_t> &x,
                                       std::span<const uint32_t> order, const options &o, const names &n)
{
    return guarded([&] { return rank_sparse(x, order, o, n); });
}

result<std::vector<float>> rank_matrix(const sparse_values<double, int64_t, int32_t> &x,
                                       std::span<const uint32_t> order, const options &o, const names &n)
{
    return guarded([&] { return rank_sparse(x, order, o, n); });
}

result<std::vector<float>> rank_matrix(const sparse_values<float, int32_t, int32_t> &x,
                                       std::span<const uint32_t> order, const options &o, const names &n)
{
    return guarded([&] { return rank_sparse(x, order, o, n); });
}

result<std::vector<float>> rank_matrix(const sparse_values<float, int64_t, int32_t> &x,
                                       std::span<const uint32_t> order, const options &o, const names &n)
{
    return guarded([&] { return rank_sparse(x, order, o, n); });
}

} // namespace rankpair
