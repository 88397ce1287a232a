// rankpair: exact analyses of a rank matrix by pairs of genes, as a library.
//
// A rank matrix has one row per gene and one column per sample; its columns
// are partitioned, in column order, into groups (cell types).  Every value
// is a rank scaled into (0, 1].  Within a group two rows are in consistent
// order when one is strictly lower in every column; between two groups a
// row pair reverses when its consistent order flips, and the difference of
// the two mean differences is its delta-delta.
//
// Every function visits all row pairs exactly, on every core, and gives the
// same values whatever the number of threads.  Rows and groups are 0-based
// here; group pairs are numbered in the order (0,1), (0,2), ..., (0,G-1),
// (1,2), ..., (G-2,G-1) (group_pair_index below).
//
// Errors are a status and a message in the returned value; nothing here
// ends the process or throws (std::bad_alloc included, on any thread: it
// becomes status::out_of_memory, with everything freed).  The one
// exception: should a caller's callback or sink throw anything other than
// std::bad_alloc, the run stops and that exception is rethrown from the
// call, on the calling thread.  The calls share no state: two may run at
// once from two threads.
//
//     rankpair::matrix_view m{rows, columns, ranks, 0, sizes};
//     rankpair::options o;                    // weak test, dd threshold 1
//     auto fp = rankpair::fixed_pairs(m, o);  // fp.value[g]: pairs in order
//     if (!fp.ok()) std::cerr << fp.message << '\n';
#pragma once
#include "rankpair/export.h"
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace rankpair {

// The library's version, "MAJOR.MINOR.PATCH".
RANKPAIR_API const char *version();

// ---------------------------------------------------------------- inputs

// A rank matrix the caller owns, used in place: row r, column c is
// values[r * row_stride + c].  The columns of group g follow those of group
// g - 1; group_sizes sums to `columns`.  Every value must lie in (0, 1]
// (validate() says where one does not).  The view must stay valid for the
// whole call.  With row_stride equal to `columns` (or 0) the values are
// read in place; a wider stride costs one dense copy of the matrix for the
// call.
struct matrix_view {
    uint32_t rows = 0;
    uint32_t columns = 0;
    const float *values = nullptr;
    size_t row_stride = 0;                 // floats from one row to the next; 0 means `columns`
    std::span<const uint32_t> group_sizes; // in column order
};

enum class test {
    weak,    // |d2 - d1| > dd_threshold
    strong,  // the weak test, and |d1| > rd_threshold and |d2| > rd_threshold
};

// The rules a run counts by.  The defaults are those of the `rankpair`
// program; `rankpair0` has dd_threshold 0.
struct rules {
    float rd_threshold = 0.0f;   // rank-difference threshold (fixed pairs, md, the strong test)
    float dd_threshold = 1.0f;   // delta-delta threshold
    test dd_test = test::weak;
};

enum class status {
    ok,
    invalid_input,   // the matrix, the groups or an argument: the message says which and where
    out_of_memory,   // an allocation failed, on any thread; nothing is leaked
    cancelled,       // options::cancel asked to stop
    stopped,         // a sink returned false
};

// How a call runs.
struct options {
    rankpair::rules rules;
    int threads = 0;              // 0: every processor the process may use (OMP_NUM_THREADS)
    // The best instruction set the engine may use, by name ("avx512",
    // "avx2", "sse4", "neon", "scalar", ...; supported_simd() lists this
    // machine's), or empty for the best this processor runs.  The values do
    // not depend on it.
    std::string simd;
    // Called with the share of the work done, in [0, 1], a few times a
    // second (and 1 at the end of a run that completes), only from the
    // thread that made the call.
    std::function<void(double done)> progress;
    // Polled once before the run and then every ~50 ms, only from the
    // thread that made the call; returning true ends the call with
    // status::cancelled once the threads have finished their current unit
    // of work (a few milliseconds).
    std::function<bool()> cancel;
    // With either callback the analysis runs on a thread of its own (and
    // its OpenMP team) while the calling thread polls; without, on the
    // calling thread.
};

// This processor's instruction sets the engine can use, best first.
RANKPAIR_API std::vector<std::string> supported_simd();

// A value, or why there is none.
template <class T>
struct result {
    rankpair::status status = rankpair::status::ok;
    std::string message;     // empty when ok
    T value{};
    bool ok() const { return status == rankpair::status::ok; }
};

// The status and message of a call that returns no value of its own.
struct outcome {
    rankpair::status status = rankpair::status::ok;
    std::string message;
    bool ok() const { return status == rankpair::status::ok; }
};

// Checks the shape (group sizes summing to the columns, no empty group, at
// most 2^32 - 1 values) and that every value lies in (0, 1].  Every
// analysis runs this first.
RANKPAIR_API outcome validate(const matrix_view &m);

// The position of group pair (g1, g2), g1 < g2, among G groups.
inline uint64_t group_pair_index(uint32_t groups, uint32_t g1, uint32_t g2)
{
    return (uint64_t)g1 * (2 * (uint64_t)groups - g1 - 1) / 2 + (g2 - g1 - 1);
}

// ---------------------------------------------------------------- streams
//
// Long results come as batches in their fixed order.  Give `each` to get
// every batch in order, one call at a time (from any thread, never two at
// once).  Or give `render` and `write`: render turns one batch into bytes on
// the worker threads, concurrently and in any order, and write receives the
// bytes of consecutive batches in order, one call at a time; this is how the
// programs format their text on every core.  A sink that returns false
// stops the run with status::stopped.  Sinks must not throw.
template <class Batch>
struct stream {
    std::function<bool(const Batch &)> each;
    std::function<void(const Batch &, std::string &bytes)> render;   // append to bytes
    std::function<bool(const char *bytes, size_t n)> write;
};

// ------------------------------------------------------------- analyses

// Fixed pairs: per group, the row pairs in consistent order whose mean
// difference exceeds rd_threshold in absolute value.  value[g].
RANKPAIR_API result<std::vector<int64_t>> fixed_pairs(const matrix_view &m, const options &o);

// Marginalised delta: per group, the bin of every row pair (0..4 from the
// most negative mean difference to the most positive, 2 for a pair in no
// consistent order or within rd_threshold), in row-pair order.
struct md_batch {
    uint32_t group;          // the group of these bins
    uint64_t first_pair;     // row-pair index of values[0] ((0,1), (0,2), ..., (R-2,R-1))
    size_t n;
    const uint8_t *bins;     // n bins, 0..4
};
// Per row pair, 1 when the pair is informative (bin other than 2) in some
// group, in row-pair order.
struct md_flag_batch {
    uint64_t first_pair;
    size_t n;
    const uint8_t *flags;    // n values, 0 or 1
};
struct md_result {
    std::vector<std::array<int64_t, 5>> bins;   // per group, the five bins' counts
    int64_t uninformative = -1;                 // pairs informative in no group; -1 unless asked
};
struct md_request {
    stream<md_batch> bins;          // every group's bins, group after group (optional)
    bool flags = false;             // count the uninformative pairs
    stream<md_flag_batch> flag_stream;   // and stream the flags after the last group (optional)
};
RANKPAIR_API result<md_result> md(const matrix_view &m, const options &o, const md_request &request = {});

// Delta-delta of every row pair: how many group pairs count a reversal
// (opposite consistent orders, and the threshold test passes d1 and d2).
struct reversal {
    uint32_t row_a, row_b;   // row_a < row_b
    uint32_t group_1, group_2;   // group_1 < group_2
    uint64_t group_pair;     // group_pair_index(G, group_1, group_2)
    float d1, d2;            // mean of row_b - row_a over group_1 and over group_2
    float dd;                // d2 - d1
};
// A run of consecutive row pairs in row-pair order, starting at
// (row_a, first_b): (row_a, first_b), ..., (row_a, R-1), (row_a+1, row_a+2), ...
struct dd_batch {
    uint32_t row_a, first_b;
    size_t n;
    const uint32_t *counts;          // counted reversals of each pair
    // With dd_request::reversals: the counted reversals of these pairs, in
    // row-pair order and within a pair in group-pair order.
    std::span<const reversal> reversals;
};
struct dd_request {
    stream<dd_batch> pairs;          // optional: without it only the totals are computed
    bool reversals = false;          // fill dd_batch::reversals
    // Only these group pairs count and are listed: a mask indexed by
    // group_pair_index, one entry per group pair, nonzero to keep (empty:
    // all).  Counts, reversals and totals are then those of the kept pairs.
    std::vector<uint8_t> group_pairs;
};
struct dd_result {
    std::vector<int64_t> totals;     // per group pair, its counted reversals over all row pairs
};
RANKPAIR_API result<dd_result> dd(const matrix_view &m, const options &o, const dd_request &request = {});

// Every counted reversal, in row-pair order and within a pair in
// group-pair order, in batches, one call at a time (from any thread);
// returning false stops the run with status::stopped.  `group_pairs` is a
// mask as in dd_request.
RANKPAIR_API outcome each_reversal(const matrix_view &m, const options &o,
                      const std::function<bool(std::span<const reversal>)> &sink,
                      const std::vector<uint8_t> &group_pairs = {});

// Gene participation: for a row and a group pair, how many partner rows
// give a counted reversal, the strongest delta-delta among them (signed,
// with the mean differences of this row minus the partner's: for rows
// a < b, row a's value is -dd of the reversal (a, b), row b's is +dd) and
// that partner (the first in row order among equals; -1 when there is
// none).
struct participation_cell {
    int32_t partners = 0;
    float strongest = 0.0f;
    int64_t partner = -1;
};
// Rows first_row .. first_row + rows - 1, each with one cell per group pair.
// participation_each needs a stream (each, or render and write).
struct participation_batch {
    uint32_t first_row;
    uint32_t rows;
    uint64_t group_pairs;
    const participation_cell *cells;   // rows x group_pairs, row-major
};
RANKPAIR_API outcome participation_each(const matrix_view &m, const options &o, const stream<participation_batch> &rows);

// The same as flat records, only where partners > 0, by row then group pair.
struct participation_record {
    uint32_t gene;
    uint32_t group_1, group_2;
    uint64_t group_pair;
    int32_t partners;
    float strongest;
    int64_t partner;
};
RANKPAIR_API result<std::vector<participation_record>> participation(const matrix_view &m, const options &o);

// The portrait of rows a and b (a != b): per group pair the delta-delta
// (mean of b - a over group_2 minus that over group_1) where it counts a
// reversal.  dd[g1 * groups + g2], g1 < g2; `counted` says which cells hold
// one; every other cell is 0.
struct portrait_result {
    uint32_t groups = 0;
    std::vector<float> dd;
    std::vector<uint8_t> counted;
};
RANKPAIR_API result<portrait_result> portrait(const matrix_view &m, const options &o, uint32_t a, uint32_t b);

// ---------------------------------------------------------------- ranking
//
// From expression values to the matrix the analyses take, exactly as
// `rankpair-kit prep` followed by `rankpair -r` makes it: within each
// sample, 1 = the lowest value and tied values share the smallest rank of
// their run (R's rank(ties.method = "min")), compared as doubles (-0 equals
// 0); then every rank r becomes (float)r / (float)genes.
//
// The output is genes x order.size(), row-major, with the samples in the
// order `order` lists them (the columns grouped by cell type, say; empty:
// every sample in turn).  A value that is not finite is status::invalid_input,
// its message naming the gene and the sample by the names given (or by
// 1-based number where none are).
struct names {
    std::span<const std::string> genes;     // optional, for messages
    std::span<const std::string> samples;   // optional, for messages
};

// Dense values held any way: gene i of sample s is
// values[s * sample_stride + i * gene_stride] (AnnData's X: sample_stride =
// genes, gene_stride = 1; an R matrix the same; a genes x samples C array:
// sample_stride = 1, gene_stride = samples).
template <class V>
struct dense_values {
    uint32_t genes = 0, samples = 0;
    const V *values = nullptr;
    size_t gene_stride = 1, sample_stride = 0;
};

// Sparse values compressed by sample (scipy's CSR of an observations x
// genes matrix, R's dgCMatrix of genes x samples): sample s holds
// values[k] at gene indices[k] for k in [indptr[s], indptr[s + 1]); every
// other gene is 0, and all the zeros of a sample tie.  Indices need not be
// sorted; a gene may not appear twice in one sample.
template <class V, class P, class I>
struct sparse_values {
    uint32_t genes = 0, samples = 0;
    const P *indptr = nullptr;
    const I *indices = nullptr;
    const V *values = nullptr;
};

RANKPAIR_API result<std::vector<float>> rank_matrix(const dense_values<double> &x, std::span<const uint32_t> order,
                                       const options &o, const names &n = {});
RANKPAIR_API result<std::vector<float>> rank_matrix(const dense_values<float> &x, std::span<const uint32_t> order,
                                       const options &o, const names &n = {});
RANKPAIR_API result<std::vector<float>> rank_matrix(const sparse_values<double, int32_t, int32_t> &x,
                                       std::span<const uint32_t> order, const options &o, const names &n = {});
RANKPAIR_API result<std::vector<float>> rank_matrix(const sparse_values<double, int64_t, int32_t> &x,
                                       std::span<const uint32_t> order, const options &o, const names &n = {});
RANKPAIR_API result<std::vector<float>> rank_matrix(const sparse_values<float, int32_t, int32_t> &x,
                                       std::span<const uint32_t> order, const options &o, const names &n = {});
RANKPAIR_API result<std::vector<float>> rank_matrix(const sparse_values<float, int64_t, int32_t> &x,
                                       std::span<const uint32_t> order, const options &o, const names &n = {});

} // namespace rankpair
#include "rankpair/significance.h"
