// rankpair._core: the library's calls on numpy arrays.
//
// Every call releases the GIL while the engine works.  The engine polls
// options::cancel from this thread, which takes the GIL back for a moment
// to run Python's signal handlers: Ctrl-C raises KeyboardInterrupt there,
// the engine stops, and the exception goes up.  The progress callback, a
// Python callable, runs the same way.  Results come back as plain arrays;
// the Python layer names them.
#include "rankpair/rankpair.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <new>
#include <queue>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// What a call runs with, as the Python layer passes it.
struct run_args {
    int threads = 0;
    float rd_threshold = 0.0f;
    float dd_threshold = 1.0f;
    bool strong = false;
    std::string simd;
    py::object progress = py::none();
};

// The state shared between the callbacks and the call: set with the GIL
// held, read after the call.
struct python_state {
    bool raised = false;   // a Python exception is pending (Ctrl-C or from progress)
};

rankpair::options options_of(const run_args &a, python_state &state)
{
    rankpair::options o;
    o.threads = a.threads;
    o.simd = a.simd;
    o.rules.rd_threshold = a.rd_threshold;
    o.rules.dd_threshold = a.dd_threshold;
    o.rules.dd_test = a.strong ? rankpair::test::strong : rankpair::test::weak;
    o.cancel = [&state] {
        py::gil_scoped_acquire gil;
        if (!state.raised && PyErr_CheckSignals() != 0)
            state.raised = true;
        return state.raised;
    };
    if (!a.progress.is_none()) {
        // By address: copying the callback (the library may) must not
        // touch a Python reference count without the GIL.
        const py::object *progress = &a.progress;
        o.progress = [&state, progress](double done) {
            py::gil_scoped_acquire gil;
            if (state.raised)
                return;
            try {
                (*progress)(done);
            } catch (py::error_already_set &e) {
                e.restore();
                state.raised = true;
            }
        };
    }
    return o;
}

// Raises what a status other than ok means in Python.
void raise_for(rankpair::status s, const std::string &message, const python_state &state)
{
    using rankpair::status;
    // A Python exception raised in a callback goes up even when the call
    // ended before it noticed.
    if (state.raised)
        throw py::error_already_set();
    if (s == status::ok)
        return;
    switch (s) {
    case status::invalid_input:
        throw py::value_error(message);
    case status::out_of_memory:
        throw std::bad_alloc();
    case status::cancelled:
        PyErr_SetString(PyExc_KeyboardInterrupt, message.c_str());
        throw py::error_already_set();
    default:
        throw std::runtime_error(message);
    }
}

// Runs call(options) without the GIL and raises for its status.
template <class F>
auto run(const run_args &a, F call)
{
    python_state state;
    rankpair::options o = options_of(a, state);
    decltype(call(o)) r;
    {
        py::gil_scoped_release release;
        r = call(o);
    }
    raise_for(r.status, r.message, state);
    return r;
}

using ranks_array = py::array_t<float, py::array::c_style>;

// The rank matrix in place: a C-contiguous float32 genes x samples array
// and its group sizes, which the Python layer has checked.
struct matrix_arg {
    ranks_array ranks;
    std::vector<uint32_t> sizes;
    rankpair::matrix_view view() const
    {
        return {(uint32_t)ranks.shape(0), (uint32_t)ranks.shape(1), ranks.data(), (size_t)ranks.shape(1), sizes};
    }
};

matrix_arg matrix_of(const py::array &ranks, std::vector<uint32_t> sizes)
{
    if (!py::isinstance<ranks_array>(ranks) || ranks.ndim() != 2 ||
        !(ranks.flags() & py::array::c_style))
        throw py::type_error("the rank matrix must be a C-contiguous 2-D float32 array");
    if ((uint64_t)ranks.shape(0) > UINT32_MAX || (uint64_t)ranks.shape(1) > UINT32_MAX)
        throw py::value_error("the rank matrix is too large");
    return {py::reinterpret_borrow<ranks_array>(ranks), std::move(sizes)};
}

template <class T>
py::array_t<T> to_array(const std::vector<T> &v)
{
    py::array_t<T> a((py::ssize_t)v.size());
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

// ------------------------------------------------------------ ranking

py::array_t<float> ranks_2d(std::vector<float> &&v, size_t genes, size_t columns)
{
    // The vector moves into a capsule that the array owns: no copy.
    auto *owned = new std::vector<float>(std::move(v));
    py::capsule free_when_done(owned, [](void *p) { delete static_cast<std::vector<float> *>(p); });
    return py::array_t<float>({(py::ssize_t)genes, (py::ssize_t)columns}, owned->data(), free_when_done);
}

rankpair::names names_of(const std::vector<std::string> &genes, const std::vector<std::string> &samples)
{
    return {genes, samples};
}

// Dense values: gene i of sample s at byte offset s * sample_stride +
// i * gene_stride (strides in elements, from the array's own).
template <class V>
py::array_t<float> rank_dense_as(const py::array &values, int gene_axis, const std::vector<uint32_t> &order,
                                 const run_args &a, const std::vector<std::string> &genes,
                                 const std::vector<std::string> &samples)
{
    auto arr = py::reinterpret_borrow<py::array_t<V>>(values);
    const int sample_axis = 1 - gene_axis;
    for (int axis : {0, 1})
        if (arr.strides(axis) < 0 || arr.strides(axis) % (py::ssize_t)sizeof(V))
            throw py::value_error("the values' strides are not whole positive elements");
    rankpair::dense_values<V> x;
    x.genes = (uint32_t)arr.shape(gene_axis);
    x.samples = (uint32_t)arr.shape(sample_axis);
    x.values = arr.data();
    x.gene_stride = (size_t)(arr.strides(gene_axis) / (py::ssize_t)sizeof(V));
    x.sample_stride = (size_t)(arr.strides(sample_axis) / (py::ssize_t)sizeof(V));
    const size_t columns = order.empty() ? x.samples : order.size();
    const rankpair::names n = names_of(genes, samples);
    auto r = run(a, [&](const rankpair::options &o) { return rankpair::rank_matrix(x, order, o, n); });
    return ranks_2d(std::move(r.value), x.genes, columns);
}

py::array_t<float> rank_dense(const py::array &values, int gene_axis, const std::vector<uint32_t> &order,
                              const run_args &a, const std::vector<std::string> &genes,
                              const std::vector<std::string> &samples)
{
    if (values.ndim() != 2 || (gene_axis != 0 && gene_axis != 1))
        throw py::value_error("the values must be a 2-D array");
    if ((uint64_t)values.shape(0) > UINT32_MAX || (uint64_t)values.shape(1) > UINT32_MAX)
        throw py::value_error("the values are too large");
    if (py::isinstance<py::array_t<double>>(values))
        return rank_dense_as<double>(values, gene_axis, order, a, genes, samples);
    if (py::isinstance<py::array_t<float>>(values))
        return rank_dense_as<float>(values, gene_axis, order, a, genes, samples);
    throw py::type_error("the values must be float32 or float64");
}

// A sparse matrix compressed by sample, as the Python layer hands it over.
struct sparse_input {
    uint32_t genes, samples;
    py::array indptr, indices, data;
};

template <class V, class P>
py::array_t<float> rank_sparse_as(const sparse_input &in, const std::vector<uint32_t> &order, const run_args &a,
                                  const rankpair::names &n)
{
    auto p = py::reinterpret_borrow<py::array_t<P>>(in.indptr);
    auto i = py::reinterpret_borrow<py::array_t<int32_t>>(in.indices);
    auto v = py::reinterpret_borrow<py::array_t<V>>(in.data);
    if (p.size() != (py::ssize_t)in.samples + 1)
        throw py::value_error("the sparse index pointers are not one per sample and one more");
    const P stored = p.data()[in.samples];
    if (stored > 0 && (i.size() < (py::ssize_t)stored || v.size() < (py::ssize_t)stored))
        throw py::value_error("the sparse index pointers point past the stored values");
    rankpair::sparse_values<V, P, int32_t> x{in.genes, in.samples, p.data(), i.data(), v.data()};
    const size_t columns = order.empty() ? in.samples : order.size();
    auto r = run(a, [&](const rankpair::options &o) { return rankpair::rank_matrix(x, order, o, n); });
    return ranks_2d(std::move(r.value), in.genes, columns);
}

// Sparse values compressed by sample; every array C-contiguous, indices
// int32, indptr int32 or int64, data float32 or float64.
py::array_t<float> rank_sparse(uint32_t genes, uint32_t samples, const py::array &indptr, const py::array &indices,
                               const py::array &data, const std::vector<uint32_t> &order, const run_args &a,
                               const std::vector<std::string> &gene_names,
                               const std::vector<std::string> &sample_names)
{
    auto contiguous = [](const py::array &x) { return x.ndim() == 1 && (x.flags() & py::array::c_style); };
    if (!contiguous(indptr) || !contiguous(indices) || !contiguous(data))
        throw py::value_error("the sparse arrays must be 1-D and contiguous");
    if (!py::isinstance<py::array_t<int32_t>>(indices))
        throw py::type_error("the sparse indices must be int32");
    const bool p64 = py::isinstance<py::array_t<int64_t>>(indptr);
    if (!p64 && !py::isinstance<py::array_t<int32_t>>(indptr))
        throw py::type_error("the sparse index pointers must be int32 or int64");
    const bool f64 = py::isinstance<py::array_t<double>>(data);
    if (!f64 && !py::isinstance<py::array_t<float>>(data))
        throw py::type_error("the sparse values must be float32 or float64");
    const sparse_input in{genes, samples, indptr, indices, data};
    const rankpair::names n = names_of(gene_names, sample_names);
    if (f64)
        return p64 ? rank_sparse_as<double, int64_t>(in, order, a, n)
                   : rank_sparse_as<double, int32_t>(in, order, a, n);
    return p64 ? rank_sparse_as<float, int64_t>(in, order, a, n) : rank_sparse_as<float, int32_t>(in, order, a, n);
}

// ----------------------------------------------------------- analyses

py::array_t<int64_t> fixed_pairs(const py::array &ranks, std::vector<uint32_t> sizes, const run_args &a)
{
    const matrix_arg m = matrix_of(ranks, std::move(sizes));
    auto r = run(a, [&](const rankpair::options &o) { return rankpair::fixed_pairs(m.view(), o); });
    return to_array(r.value);
}

// The five bins' counts per group (groups x 5) and the pairs informative
// in no group.
py::tuple md(const py::array &ranks, std::vector<uint32_t> sizes, const run_args &a)
{
    const matrix_arg m = matrix_of(ranks, std::move(sizes));
    rankpair::md_request request;
    request.flags = true;
    auto r = run(a, [&](const rankpair::options &o) { return rankpair::md(m.view(), o, request); });
    py::array_t<int64_t> bins({(py::ssize_t)r.value.bins.size(), (py::ssize_t)5});
    for (size_t g = 0; g < r.value.bins.size(); ++g)
        std::copy(r.value.bins[g].begin(), r.value.bins[g].end(), bins.mutable_data((py::ssize_t)g, 0));
    return py::make_tuple(bins, r.value.uninformative);
}

// Reversals as columns.
struct reversal_columns {
    std::vector<uint32_t> row_a, row_b, group_1, group_2;
    std::vector<float> d1, d2, dd;
    void add(const rankpair::reversal &r)
    {
        row_a.push_back(r.row_a);
        row_b.push_back(r.row_b);
        group_1.push_back(r.group_1);
        group_2.push_back(r.group_2);
        d1.push_back(r.d1);
        d2.push_back(r.d2);
        dd.push_back(r.dd);
    }
    py::dict arrays() const
    {
        py::dict d;
        d["row_a"] = to_array(row_a);
        d["row_b"] = to_array(row_b);
        d["group_1"] = to_array(group_1);
        d["group_2"] = to_array(group_2);
        d["mean_diff_1"] = to_array(d1);
        d["mean_diff_2"] = to_array(d2);
        d["delta_delta"] = to_array(dd);
        return d;
    }
};

// The order of the strongest reversals: larger |delta-delta| first, then
// the earlier row pair (rankpair-kit reversals --top).
bool stronger(const rankpair::reversal &x, const rankpair::reversal &y)
{
    const float ax = std::fabs(x.dd), ay = std::fabs(y.dd);
    if (ax != ay)
        return ax > ay;
    return x.row_a != y.row_a ? x.row_a < y.row_a : x.row_b < y.row_b;
}

// Every counted reversal of the selected group pairs (a mask by group-pair
// index; empty: all), in row-pair order; with top > 0 the `top` strongest
// of each group pair, group pair by group pair, strongest first.
py::dict reversals(const py::array &ranks, std::vector<uint32_t> sizes, const run_args &a,
                   std::vector<uint8_t> group_pairs, int64_t top)
{
    const matrix_arg m = matrix_of(ranks, std::move(sizes));
    const size_t G = m.sizes.size(), NP = G * (G - 1) / 2;
    using heap_t = std::priority_queue<rankpair::reversal, std::vector<rankpair::reversal>, decltype(&stronger)>;
    std::vector<heap_t> heaps;
    if (top > 0)
        heaps.assign(NP, heap_t(&stronger));
    reversal_columns all;
    bool no_memory = false;
    auto sink = [&](std::span<const rankpair::reversal> batch) {
        try {
            for (const rankpair::reversal &r : batch) {
                if (heaps.empty()) {
                    all.add(r);
                    continue;
                }
                heap_t &h = heaps[r.group_pair];
                if ((int64_t)h.size() < top) {
                    h.push(r);
                } else if (stronger(r, h.top())) {
                    h.pop();
                    h.push(r);
                }
            }
            return true;
        } catch (const std::bad_alloc &) {
            no_memory = true;
            return false;
        }
    };
    python_state state;
    rankpair::options o = options_of(a, state);
    rankpair::outcome r;
    {
        py::gil_scoped_release release;
        r = rankpair::each_reversal(m.view(), o, sink, group_pairs);
    }
    if (no_memory)
        throw std::bad_alloc();
    raise_for(r.status, r.message, state);
    for (heap_t &h : heaps) {
        std::vector<rankpair::reversal> v;
        for (; !h.empty(); h.pop())
            v.push_back(h.top());
        std::for_each(v.rbegin(), v.rend(), [&](const rankpair::reversal &x) { all.add(x); });
    }
    return all.arrays();
}

py::dict participation(const py::array &ranks, std::vector<uint32_t> sizes, const run_args &a)
{
    const matrix_arg m = matrix_of(ranks, std::move(sizes));
    auto r = run(a, [&](const rankpair::options &o) { return rankpair::participation(m.view(), o); });
    const size_t n = r.value.size();
    py::array_t<uint32_t> gene((py::ssize_t)n), g1((py::ssize_t)n), g2((py::ssize_t)n);
    py::array_t<int32_t> partners((py::ssize_t)n);
    py::array_t<float> strongest((py::ssize_t)n);
    py::array_t<int64_t> partner((py::ssize_t)n);
    for (size_t k = 0; k < n; ++k) {
        const rankpair::participation_record &p = r.value[k];
        gene.mutable_data()[k] = p.gene;
        g1.mutable_data()[k] = p.group_1;
        g2.mutable_data()[k] = p.group_2;
        partners.mutable_data()[k] = p.partners;
        strongest.mutable_data()[k] = p.strongest;
        partner.mutable_data()[k] = p.partner;
    }
    py::dict d;
    d["gene"] = gene;
    d["group_1"] = g1;
    d["group_2"] = g2;
    d["partners"] = partners;
    d["strongest_dd"] = strongest;
    d["partner"] = partner;
    return d;
}

// The groups x groups delta-delta of rows a and b and which cells count.
py::tuple portrait(const py::array &ranks, std::vector<uint32_t> sizes, const run_args &a, uint32_t row_a,
                   uint32_t row_b)
{
    const matrix_arg m = matrix_of(ranks, std::move(sizes));
    auto r = run(a, [&](const rankpair::options &o) { return rankpair::portrait(m.view(), o, row_a, row_b); });
    const py::ssize_t G = r.value.groups;
    py::array_t<float> dd({G, G});
    py::array_t<bool> counted({G, G});
    for (py::ssize_t k = 0; k < G * G; ++k) {
        dd.mutable_data()[k] = r.value.dd[(size_t)k];
        counted.mutable_data()[k] = r.value.counted[(size_t)k] != 0;
    }
    return py::make_tuple(dd, counted);
}

// ------------------------------------------------------- significance

// A vector handed to numpy without a copy: the array owns it.
template <class T>
py::array_t<T> owned_array(std::vector<T> &&v)
{
    auto *owned = new std::vector<T>(std::move(v));
    py::capsule free_when_done(owned, [](void *p) { delete static_cast<std::vector<T> *>(p); });
    return py::array_t<T>((py::ssize_t)owned->size(), owned->data(), free_when_done);
}

// Strict reversals per group pair (every group pair, in index order): R, p, q.
py::dict strict_significance(const py::array &ranks, std::vector<uint32_t> sizes, const run_args &a)
{
    const matrix_arg m = matrix_of(ranks, std::move(sizes));
    auto r = run(a, [&](const rankpair::options &o) { return rankpair::strict_significance(m.view(), o); });
    std::vector<uint32_t> g1, g2;
    std::vector<int64_t> reversals;
    std::vector<double> p, q;
    for (const rankpair::strict_row &x : r.value) {
        g1.push_back(x.group_1);
        g2.push_back(x.group_2);
        reversals.push_back(x.reversals);
        p.push_back(x.p);
        q.push_back(x.q);
    }
    py::dict d;
    d["group_1"] = to_array(g1);
    d["group_2"] = to_array(g2);
    d["strict_reversals"] = to_array(reversals);
    d["strict_p"] = to_array(p);
    d["strict_q"] = to_array(q);
    return d;
}

// The permutation check of the selected group pairs (a mask by index;
// empty: all): per group pair the observed count, the permuted counts'
// mean, 95th percentile and mean / observed, and every permuted count
// (group pairs x permutations).
py::dict permutation_check(const py::array &ranks, std::vector<uint32_t> sizes, const run_args &a,
                           std::vector<uint8_t> group_pairs, uint32_t permutations, uint64_t seed)
{
    const matrix_arg m = matrix_of(ranks, std::move(sizes));
    rankpair::permutation_request request;
    request.permutations = permutations;
    request.seed = seed;
    request.group_pairs = std::move(group_pairs);
    auto r = run(a, [&](const rankpair::options &o) { return rankpair::permutation_check(m.view(), o, request); });
    const size_t n = r.value.size();
    std::vector<uint32_t> g1, g2;
    std::vector<int64_t> observed;
    std::vector<double> mean, p95, fdr;
    py::array_t<int64_t> counts({(py::ssize_t)n, (py::ssize_t)permutations});
    for (size_t k = 0; k < n; ++k) {
        const rankpair::permutation_row &x = r.value[k];
        g1.push_back(x.group_1);
        g2.push_back(x.group_2);
        observed.push_back(x.observed);
        mean.push_back(x.mean);
        p95.push_back(x.p95);
        fdr.push_back(x.fdr);
        std::copy(x.counts.begin(), x.counts.end(), counts.mutable_data((py::ssize_t)k, 0));
    }
    py::dict d;
    d["group_1"] = to_array(g1);
    d["group_2"] = to_array(g2);
    d["counted_reversals"] = to_array(observed);
    d["permuted_mean"] = to_array(mean);
    d["permuted_p95"] = to_array(p95);
    d["permutation_fdr"] = to_array(fdr);
    d["counts"] = counts;
    return d;
}

// Relaxed reversals as columns, gathered by the sink (one call at a time,
// on any of the library's threads: no Python here).
struct relaxed_columns {
    std::vector<uint32_t> row_a, row_b, group_1, group_2, k1, l1, k2, l2;
    std::vector<float> d1, d2, dd;
    std::vector<double> p, q;
    void add(const rankpair::relaxed_reversal &r)
    {
        row_a.push_back(r.row_a);
        row_b.push_back(r.row_b);
        group_1.push_back(r.group_1);
        group_2.push_back(r.group_2);
        k1.push_back(r.k1);
        l1.push_back(r.l1);
        k2.push_back(r.k2);
        l2.push_back(r.l2);
        d1.push_back(r.d1);
        d2.push_back(r.d2);
        dd.push_back(r.dd);
        p.push_back(r.p);
        q.push_back(r.q);
    }
    py::dict arrays()
    {
        py::dict d;
        d["row_a"] = owned_array(std::move(row_a));
        d["row_b"] = owned_array(std::move(row_b));
        d["group_1"] = owned_array(std::move(group_1));
        d["group_2"] = owned_array(std::move(group_2));
        d["k_1"] = owned_array(std::move(k1));
        d["l_1"] = owned_array(std::move(l1));
        d["k_2"] = owned_array(std::move(k2));
        d["l_2"] = owned_array(std::move(l2));
        d["mean_diff_1"] = owned_array(std::move(d1));
        d["mean_diff_2"] = owned_array(std::move(d2));
        d["delta_delta"] = owned_array(std::move(dd));
        d["p"] = owned_array(std::move(p));
        d["q"] = owned_array(std::move(q));
        return d;
    }
};

// Relaxed reversals with exact tests on the selected group pairs: per
// group its kappa and whether it is reachable, per group pair the counts
// and the smallest q, and with `list` the pairs at q <= fdr (else one pass,
// counts only).
py::dict relaxed(const py::array &ranks, std::vector<uint32_t> sizes, const run_args &a,
                 std::vector<uint8_t> group_pairs, double alpha, double fdr, bool list)
{
    const matrix_arg m = matrix_of(ranks, std::move(sizes));
    rankpair::relaxed_request request;
    request.alpha = alpha;
    request.fdr = fdr;
    request.group_pairs = std::move(group_pairs);
    relaxed_columns pairs;
    bool no_memory = false;
    if (list)
        request.sink = [&](std::span<const rankpair::relaxed_reversal> batch) {
            try {
                for (const rankpair::relaxed_reversal &r : batch)
                    pairs.add(r);
                return true;
            } catch (const std::bad_alloc &) {
                no_memory = true;
                return false;
            }
        };
    python_state state;
    rankpair::options o = options_of(a, state);
    rankpair::result<rankpair::relaxed_result> r;
    {
        py::gil_scoped_release release;
        r = rankpair::relaxed(m.view(), o, request);
    }
    if (no_memory)
        throw std::bad_alloc();
    raise_for(r.status, r.message, state);
    std::vector<uint32_t> kappa;
    std::vector<uint8_t> reachable;
    for (const rankpair::relaxed_group &g : r.value.groups) {
        kappa.push_back(g.kappa);
        reachable.push_back(g.reachable);
    }
    std::vector<uint32_t> g1, g2;
    std::vector<int64_t> reversing, selected;
    std::vector<double> min_q;
    for (const rankpair::relaxed_pair &x : r.value.pairs) {
        g1.push_back(x.group_1);
        g2.push_back(x.group_2);
        reversing.push_back(x.reversing);
        selected.push_back(x.selected);
        min_q.push_back(x.min_q);
    }
    py::dict summary;
    summary["group_1"] = to_array(g1);
    summary["group_2"] = to_array(g2);
    summary["relaxed_reversals"] = to_array(reversing);
    summary["relaxed_at_fdr"] = to_array(selected);
    summary["relaxed_min_q"] = to_array(min_q);
    py::dict d;
    d["kappa"] = to_array(kappa);
    d["reachable"] = to_array(reachable).attr("astype")("bool");
    d["summary"] = summary;
    if (list)
        d["pairs"] = pairs.arrays();
    return d;
}

// Checks a matrix as every analysis does; None when it passes, else the
// message.
py::object validate(const py::array &ranks, std::vector<uint32_t> sizes)
{
    const matrix_arg m = matrix_of(ranks, std::move(sizes));
    rankpair::outcome r;
    {
        py::gil_scoped_release release;
        r = rankpair::validate(m.view());
    }
    if (r.ok())
        return py::none();
    return py::str(r.message);
}

} // namespace

PYBIND11_MODULE(_core, mod)
{
    mod.doc() = "rankpair's engine on numpy arrays (use the functions of the rankpair package)";
    py::class_<run_args>(mod, "RunArgs")
        .def(py::init<>())
        .def_readwrite("threads", &run_args::threads)
        .def_readwrite("rd_threshold", &run_args::rd_threshold)
        .def_readwrite("dd_threshold", &run_args::dd_threshold)
        .def_readwrite("strong", &run_args::strong)
        .def_readwrite("simd", &run_args::simd)
        .def_readwrite("progress", &run_args::progress);
    mod.def("version", [] { return std::string(rankpair::version()); });
    mod.def("supported_simd", &rankpair::supported_simd);
    mod.def("rank_dense", &rank_dense);
    mod.def("rank_sparse", &rank_sparse);
    mod.def("validate", &validate);
    mod.def("fixed_pairs", &fixed_pairs);
    mod.def("md", &md);
    mod.def("reversals", &reversals);
    mod.def("participation", &participation);
    mod.def("portrait", &portrait);
    mod.def("strict_significance", &strict_significance);
    mod.def("permutation_check", &permutation_check);
    mod.def("relaxed", &relaxed);
    mod.def("permutation_order", &rankpair::permutation_order);
}
