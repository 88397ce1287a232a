// rankpair::rank_matrix: the ranks rankpair-kit prep writes, scaled as
// rankpair -r scales them, from dense values held either way round and from
// sparse samples, with the same bytes on any number of threads.
#include "rankpair/rankpair.h"

#include "kit/kit_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <thread>

namespace {

using ::testing::HasSubstr;
using rankpair::dense_values;
using rankpair::sparse_values;
using rankpair::status;

// Bad inputs for the error cases below, where each has to be refused with a message naming its
// gene and sample.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Leaves the other options at their defaults, so the thread count is the one setting these tests
// vary.
rankpair::options threads(int n)
{
    rankpair::options o;
    o.threads = n;
    return o;
}

// The scaled rank of rank r among `genes`, as rankpair -r makes it.
float scaled(uint32_t r, uint32_t genes) { return (float)r / (float)genes; }

// One sample's ranks from the library, unscaled again (exact: r / genes
// times genes rounds back to r for every genes below 2^24).
std::vector<uint32_t> ranks_of(const std::vector<double> &column)
{
    // After the gene and sample counts and the data pointer come two steps: the distance from one
    // gene to the next, then from one sample to the next. A single column has its genes 1 apart,
    // and the sample step is never needed to reach a second sample.
    dense_values<double> x{(uint32_t)column.size(), 1, column.data(), 1, column.size()};
    auto r = rankpair::rank_matrix(x, {}, threads(1));
    // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and so
    // compile only in functions returning void.
    EXPECT_TRUE(r.ok()) << r.message;
    std::vector<uint32_t> out;
    // Example with five genes: rank 3 comes back as 3 / 5 = 0.6f, times 5 is about 3, and lround
    // takes away whatever rounding error is left.
    for (float v : r.value)
        out.push_back((uint32_t)std::lround(v * (float)column.size()));
    return out;
}

TEST(RankMatrix, TiesShareTheSmallestRankAndNegativesComeFirst)
{
    // Ranks count from 1, and a tie takes the smallest rank of its run while still using up the
    // places behind it: in {2, 1, 2, 1, 3} both 1s get rank 1, both 2s get 3, and the 3 gets 5.
    // The two zeros tie whatever their sign. The entries of 1e-300 would collapse into those zeros
    // if the values were narrowed to float before ranking.
    struct {
        std::vector<double> values;
        std::vector<uint32_t> ranks;
    } cases[] = {
        {{3, 1, 2}, {3, 1, 2}},
        {{5, 5, 5}, {1, 1, 1}},
        {{2, 1, 2, 1, 3}, {3, 1, 3, 1, 5}},
        {{0.0, -0.0, -1e-300, 1e-300}, {2, 2, 1, 4}},
        {{-2, 0, -3, 0, 7, -2}, {2, 4, 1, 4, 6, 2}},
        {{1e308, -1e308, 0}, {3, 1, 2}},
        // Distinct doubles that are equal as floats keep distinct ranks.
        {{1.0, 1.0 + 1e-15, 1.0 + 2e-15}, {1, 2, 3}},
        {{42}, {1}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ranks_of(c.values), c.ranks) << ::testing::PrintToString(c.values);
}

// A genes x samples matrix of doubles with many ties, zeros and negatives.
struct table_t {
    uint32_t genes, samples;
    // The gene varies slowest: the value of gene g in sample s is at g * samples + s.
    std::vector<double> v;   // genes x samples, row-major
    // The cast widens g first, so the product is formed in size_t and not in 32 bits.
    double at(uint32_t g, uint32_t s) const { return v[(size_t)g * samples + s]; }
};

// The seed fixes the table for a given standard library. The distributions may draw differently
// elsewhere, which does no harm because the expected ranks are worked out from the table itself.
table_t random_table(uint32_t genes, uint32_t samples, unsigned seed)
{
    std::mt19937 rng(seed);
    // About half the values are 0.0, a tenth are -0.0 and the rest are quarters from -1.0 to 3.0.
    // Quarters are exact in float as well, so the float layouts have the same ties and the same
    // order as the double ones.
    std::uniform_int_distribution<int> kind(0, 9), level(-4, 12);
    table_t t{genes, samples, std::vector<double>((size_t)genes * samples)};
    for (double &x : t.v) {
        const int k = kind(rng);
        x = k < 5 ? 0.0 : k == 5 ? -0.0 : level(rng) * 0.25;
    }
    return t;
}

// The scaled ranks of every sample, by sorting, as the definition says.
std::vector<float> expected_ranks(const table_t &t, const std::vector<uint32_t> &order)
{
    std::vector<float> out((size_t)t.genes * order.size());
    for (size_t j = 0; j < order.size(); ++j)
        for (uint32_t g = 0; g < t.genes; ++g) {
            // Counts the genes strictly below g, each comparison adding 0 or 1. Ties add nothing,
            // so equal values share below + 1: for {2, 1, 2} the 2s have one value below them and
            // rank 2. This takes quadratic time in genes, which keeps it independent of any
            // sorting but suits small tables only.
            uint32_t below = 0;
            for (uint32_t h = 0; h < t.genes; ++h)
                below += t.at(h, order[j]) < t.at(g, order[j]);
            out[(size_t)g * order.size() + j] = scaled(below + 1, t.genes);
        }
    return out;
}

// Turns the table round to samples x genes, so that one sample's values lie next to each other.
std::vector<float> transposed_floats(const table_t &t)
{
    std::vector<float> f((size_t)t.genes * t.samples);
    for (uint32_t g = 0; g < t.genes; ++g)
        for (uint32_t s = 0; s < t.samples; ++s)
            f[(size_t)s * t.genes + g] = (float)t.at(g, s);
    return f;
}

// Compressed by sample, the zeros left out except every fifth (a stored
// zero ties with the others), indices in reverse within a sample.
template <class V, class P>
struct csr_t {
    // Starts with the single 0 that opens the first sample, so the number of samples is
    // indptr.size() - 1 even before any is added. Sample s owns the entries from indptr[s] up to,
    // not including, indptr[s + 1].
    std::vector<P> indptr{0};
    std::vector<int32_t> indices;
    std::vector<V> values;
    // Passes on bare pointers into the three vectors, so the csr_t has to outlive the view and
    // must not grow while it is in use.
    sparse_values<V, P, int32_t> view(uint32_t genes) const
    {
        return {genes, (uint32_t)(indptr.size() - 1), indptr.data(), indices.data(), values.data()};
    }
};

template <class V, class P>
csr_t<V, P> to_csr(const table_t &t)
{
    csr_t<V, P> c;
    // Runs on across samples and counts zeros only, because || skips the increment for other
    // values. The zeros numbered 0, 5, 10 and so on are stored; -0.0 compares equal to 0 and is
    // counted with them.
    size_t kept_zero = 0;
    for (uint32_t s = 0; s < t.samples; ++s) {
        // Tests before it decrements, so the unsigned g runs from genes - 1 down to 0 and the loop
        // ends without using a wrapped value.
        for (uint32_t g = t.genes; g-- > 0;)
            if (t.at(g, s) != 0 || kept_zero++ % 5 == 0) {
                c.indices.push_back((int32_t)g);
                c.values.push_back((V)t.at(g, s));
            }
        // Written after the sample's entries: the end of sample s is also the start of s + 1. A
        // sample that stored nothing repeats the previous value.
        c.indptr.push_back((P)c.indices.size());
    }
    return c;
}

// The size check comes first, since memcmp reads a.size() floats from both sides. Comparing bytes
// allows no tolerance, so a result off by one unit in the last place fails.
void expect_same_bytes(const std::vector<float> &a, const std::vector<float> &b, const char *what)
{
    ASSERT_EQ(a.size(), b.size()) << what;
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0) << what;
}

TEST(RankMatrix, EveryLayoutSparseOrDenseGivesTheSameBytes)
{
    const table_t t = random_table(203, 37, 7);
    // 19 of the 37 columns' worth of output: sample 5 appears twice, the last sample comes first,
    // and many samples are left out. The result must follow the order's length, not the table's.
    const std::vector<uint32_t> order{36, 0, 5, 5, 17, 2, 30, 31, 32, 33, 34, 35, 1, 3, 4, 6, 7, 8, 9};
    const std::vector<float> want = expected_ranks(t, order);
    const std::vector<float> by_sample = transposed_floats(t);
    const auto csr32 = to_csr<double, int32_t>(t);
    const auto csr64 = to_csr<double, int64_t>(t);
    const auto csrf = to_csr<float, int32_t>(t);
    const auto csrf64 = to_csr<float, int64_t>(t);
    for (int n : {1, 3, 8}) {
        const auto o = threads(n);
        // genes x samples doubles: a gene's values are a row.
        dense_values<double> rows{t.genes, t.samples, t.v.data(), t.samples, 1};
        // samples x genes floats (AnnData's X): a sample's values are a row.
        dense_values<float> cols{t.genes, t.samples, by_sample.data(), 1, t.genes};
        // The five rankings run while the array is being initialised; the loop after it only
        // compares them, all against the one expected matrix.
        struct {
            const char *what;
            rankpair::result<std::vector<float>> r;
        } runs[] = {
            {"dense double, genes x samples", rankpair::rank_matrix(rows, order, o)},
            {"dense float, samples x genes", rankpair::rank_matrix(cols, order, o)},
            {"sparse double, 32-bit", rankpair::rank_matrix(csr32.view(t.genes), order, o)},
            {"sparse double, 64-bit", rankpair::rank_matrix(csr64.view(t.genes), order, o)},
            {"sparse float, 32-bit", rankpair::rank_matrix(csrf.view(t.genes), order, o)},
            {"sparse float, 64-bit", rankpair::rank_matrix(csrf64.view(t.genes), order, o)},
        };
        for (auto &run : runs) {
            ASSERT_TRUE(run.r.ok()) << run.what << ": " << run.r.message;
            expect_same_bytes(run.r.value, want, run.what);
        }
    }
}

TEST(RankMatrix, EmptyOrderRanksEverySampleInTurn)
{
    const table_t t = random_table(40, 21, 3);
    // The library gets an empty order, but expected_ranks needs the samples spelled out, so this
    // lists 0 to 20.
    std::vector<uint32_t> all(t.samples);
    for (uint32_t s = 0; s < t.samples; ++s)
        all[s] = s;
    const auto csr = to_csr<double, int32_t>(t);
    auto r = rankpair::rank_matrix(csr.view(t.genes), {}, threads(4));
    ASSERT_TRUE(r.ok()) << r.message;
    expect_same_bytes(r.value, expected_ranks(t, all), "sparse, every sample");
}

TEST(RankMatrix, SparseSampleWithNothingStoredIsAllTies)
{
    csr_t<double, int32_t> c;
    // Replaces the default {0}. The first sample's range, 0 to 0, is empty, and the second owns
    // both entries.
    c.indptr = {0, 0, 2};
    c.indices = {1, 3};
    c.values = {-1.0, 2.0};
    auto r = rankpair::rank_matrix(c.view(4), {}, threads(2));
    ASSERT_TRUE(r.ok()) << r.message;
    // Sample 1 is all zeros; in sample 2: 0, -1, 0, 2 -> 2, 1, 2, 4.
    const std::vector<float> want{scaled(1, 4), scaled(2, 4), scaled(1, 4), scaled(1, 4),
                                  scaled(1, 4), scaled(2, 4), scaled(1, 4), scaled(4, 4)};
    expect_same_bytes(r.value, want, "empty sample");
}

// What cannot be ranked: the status and the message naming where.
TEST(RankMatrix, ErrorsNameTheGeneAndTheSample)
{
    const std::vector<std::string> genes{"g1", "g2", "g3"}, samples{"s1", "s2"};
    const rankpair::names named{genes, samples};
    // Messages are matched as substrings. Where names are given the message quotes them, otherwise
    // it counts from 1: -Inf at index 1 of the row-major values is row 0, column 1, hence "gene 1
    // of sample 2". An order entry is also reported from 1, so index 2 becomes "sample 3 of 2".
    struct dense_case {
        const char *what;
        std::vector<double> v;   // 3 genes x 2 samples, row-major
        std::vector<uint32_t> order;
        rankpair::names n;
        const char *message;
    } dense[] = {
        {"NaN", {1, 2, 3, kNaN, 5, 6}, {}, named, "gene 'g2' of sample 's2' is NaN"},
        {"Inf", {1, 2, 3, 4, kInf, 6}, {}, named, "gene 'g3' of sample 's1' is Inf"},
        {"-Inf unnamed", {1, -kInf, 3, 4, 5, 6}, {}, {}, "gene 1 of sample 2 is -Inf"},
        // The first bad value in output order: sample 2 comes first here.
        {"first in output order", {kNaN, 2, 3, kInf, 5, 6}, {1, 0}, named, "gene 'g2' of sample 's2' is Inf"},
        {"order out of range", {1, 2, 3, 4, 5, 6}, {0, 2}, named, "the order names sample 3 of 2"},
        {"gene names", {1, 2, 3, 4, 5, 6}, {}, {std::span(genes).first(2), {}}, "2 gene names for 3 genes"},
        {"sample names", {1, 2, 3, 4, 5, 6}, {}, {{}, std::span(samples).first(1)}, "1 sample names for 2 samples"},
    };
    for (const auto &c : dense) {
        dense_values<double> x{3, 2, c.v.data(), 2, 1};
        // The same message is expected from one thread and from four, so which bad value is
        // reported must not depend on which thread meets one first.
        for (int n : {1, 4}) {
            auto r = rankpair::rank_matrix(x, c.order, threads(n), c.n);
            EXPECT_EQ(r.status, status::invalid_input) << c.what;
            EXPECT_THAT(r.message, HasSubstr(c.message)) << c.what;
            EXPECT_TRUE(r.value.empty()) << c.what;
        }
    }

    // Indices count from 0, so with 3 genes the valid ones are 0 to 2, and the range messages
    // quote the index as given. Four entries in a sample of three genes must repeat one, here gene
    // 0. In {0, 2, 1} the second sample would end before it starts. The case below 0 has no
    // entries at all, so the pointers must be refused before anything is read through them.
    struct sparse_case {
        const char *what;
        std::vector<int32_t> indptr, indices;
        std::vector<double> values;
        const char *message;
    } sparse[] = {
        {"NaN", {0, 1, 2}, {0, 2}, {1, kNaN}, "gene 'g3' of sample 's2' is NaN"},
        {"gene twice", {0, 0, 2}, {1, 1}, {1, 2}, "sample 's2' stores gene 'g2' twice"},
        {"more values than genes", {0, 4, 4}, {0, 1, 2, 0}, {1, 2, 3, 4}, "sample 's1' stores gene 'g1' twice"},
        {"index out of range", {0, 1, 1}, {3}, {1}, "gene index 3, outside the 3 genes"},
        {"negative index", {0, 1, 1}, {-1}, {1}, "gene index -1, outside the 3 genes"},
        {"decreasing pointers", {0, 2, 1}, {0, 1}, {1, 2}, "decrease at sample 's2'"},
        {"pointers below 0", {-1, 0, 0}, {}, {}, "start below 0"},
    };
    for (const auto &c : sparse) {
        sparse_values<double, int32_t, int32_t> x{3, 2, c.indptr.data(), c.indices.data(), c.values.data()};
        for (int n : {1, 4}) {
            auto r = rankpair::rank_matrix(x, {}, threads(n), named);
            EXPECT_EQ(r.status, status::invalid_input) << c.what;
            EXPECT_THAT(r.message, HasSubstr(c.message)) << c.what;
        }
    }

    // No genes means no rank to scale by, and the null data pointer must not be read: the call
    // reports invalid input.
    dense_values<double> none{0, 2, nullptr, 1, 0};
    EXPECT_EQ(rankpair::rank_matrix(none, {}, threads(1)).status, status::invalid_input);
}

// The same sample listed twice in the order ranks the same twice, sparse
// included (its marks of stored genes must not carry over).
TEST(RankMatrix, ASampleOrderedTwiceRanksTheSame)
{
    csr_t<double, int32_t> c;
    c.indptr = {0, 2};
    c.indices = {0, 2};
    c.values = {3.0, -1.0};
    // Parentheses, not braces: forty entries that are all sample 0, giving forty output columns.
    // With one thread they are ranked by the same worker.
    const std::vector<uint32_t> order(40, 0);
    auto r = rankpair::rank_matrix(c.view(3), order, threads(1));
    ASSERT_TRUE(r.ok()) << r.message;
    for (size_t j = 0; j < order.size(); ++j) {
        // The column is 3, 0, -1 with the middle zero not stored, so genes 0, 1 and 2 rank 3, 2
        // and 1. Each gene's row is order.size() floats long.
        EXPECT_EQ(r.value[j], scaled(3, 3));
        EXPECT_EQ(r.value[order.size() + j], scaled(2, 3));
        EXPECT_EQ(r.value[2 * order.size() + j], scaled(1, 3));
    }
}

// Empty fields between tabs are kept, but an empty one after a final tab is dropped, and an empty
// line gives no fields. Callers read field 0, so they need lines with content.
std::vector<std::string> split_tabs(const std::string &line)
{
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string x; std::getline(ss, x, '\t');)
        f.push_back(x);
    return f;
}

// The bundled table through rankpair-kit prep (columns ordered by cell
// type) and through rank_matrix with that order: the same floats as
// rankpair -r makes of prep's ranks.bin.
TEST(RankMatrix, MatchesKitPrepOnTheBundledTable)
{
    kit_test::scratch_t dir;
    const std::string ex = std::string(KIT_SOURCE_DIR) + "/examples/table/";
    // Prep writes into "d" under the scratch directory, and both files read back below come from
    // there.
    auto run = dir.run(kit_test::kit_bin(), {"prep", ex + "expression.tsv", "-s", ex + "samples.tsv",
                                             "--group-column", "cell_type", "-o", "d"});
    ASSERT_EQ(run.status, 0) << run.err;

    std::ifstream table(ex + "expression.tsv");
    std::string line;
    std::getline(table, line);
    const std::vector<std::string> header = split_tabs(line);
    // The first header cell stands over the gene names and is not a sample.
    const std::vector<std::string> samples(header.begin() + 1, header.end());
    std::vector<std::string> genes;
    std::vector<double> values;   // genes x samples
    while (std::getline(table, line)) {
        auto f = split_tabs(line);
        genes.push_back(f[0]);
        for (size_t i = 1; i < f.size(); ++i)
            values.push_back(std::stod(f[i]));
    }
    std::ifstream sheet(dir.path("d/samples.tsv"));
    std::getline(sheet, line);
    std::vector<uint32_t> order;
    while (std::getline(sheet, line)) {
        const std::string id = split_tabs(line)[0];
        // Looks up each sample of prep's sheet in the original header, giving the column that prep
        // moved to this place. An id that is not found gives samples.size(), an index rank_matrix
        // refuses as out of range.
        order.push_back((uint32_t)(std::find(samples.begin(), samples.end(), id) - samples.begin()));
    }
    ASSERT_EQ(order.size(), samples.size());

    const std::string bin = dir.read("d/ranks.bin");
    const uint32_t G = (uint32_t)genes.size();
    // Four bytes per rank, genes x samples; checked before the loop below reads that far.
    ASSERT_EQ(bin.size(), (size_t)G * order.size() * 4);
    std::vector<float> want(bin.size() / 4);
    for (size_t i = 0; i < want.size(); ++i) {
        uint32_t r;
        // memcpy, because the string's bytes need not be aligned for a uint32_t. The ranks are
        // taken in the machine's own byte order.
        std::memcpy(&r, bin.data() + 4 * i, 4);
        want[i] = scaled(r, G);
    }
    dense_values<double> x{G, (uint32_t)samples.size(), values.data(), samples.size(), 1};
    auto r = rankpair::rank_matrix(x, order, threads(3), {genes, samples});
    ASSERT_TRUE(r.ok()) << r.message;
    expect_same_bytes(r.value, want, "the bundled table");
}

// The bladder table as written by R, against the ranks R gives on it, in
// the table's own column order; dense and sparse (every value stored).
TEST(RankMatrix, MatchesRsRanksOnTheBladderTable)
{
    const std::string d = std::string(RANKPAIR_DATA_DIR) + "/bladder-table/";
    gzFile gz = gzopen((d + "bladder_expr.tsv.gz").c_str(), "rb");
    if (!gz)
        GTEST_SKIP() << "no " << d;
    std::string text;
    char buf[1 << 16];
    // gzread returns the bytes it unpacked, 0 at the end and a negative number on error, so the
    // loop ends in both cases.
    for (int n; (n = gzread(gz, buf, sizeof buf)) > 0;)
        text.append(buf, (size_t)n);
    gzclose(gz);
    std::stringstream in(text);
    std::string line;
    std::getline(in, line);
    const uint32_t S = (uint32_t)split_tabs(line).size() - 1;
    std::vector<double> values;
    uint32_t G = 0;
    while (std::getline(in, line)) {
        // p stays on the tab in front of the next value. strtod reads from p + 1 and leaves e on
        // the following tab, which becomes the new p. This relies on each line holding S values.
        const char *p = line.c_str() + line.find('\t');
        for (uint32_t s = 0; s < S; ++s) {
            char *e;
            values.push_back(std::strtod(p + 1, &e));
            p = e;
        }
        ++G;
    }
    // Read after the table because scaling needs the final G. Extraction stops at the first thing
    // that is not a number, and the size check then shows a short read.
    std::ifstream ranks(d + "expected_ranks.tab");
    std::vector<float> want;
    for (uint32_t r; ranks >> r;)
        want.push_back(scaled(r, G));
    ASSERT_EQ(want.size(), (size_t)G * S);

    dense_values<double> x{G, S, values.data(), S, 1};
    auto dense = rankpair::rank_matrix(x, {}, threads(0));
    ASSERT_TRUE(dense.ok()) << dense.message;
    expect_same_bytes(dense.value, want, "bladder, dense");

    csr_t<double, int64_t> c;
    // Walks sample by sample, since the entries of one sample must be contiguous. Zeros are stored
    // too, and the indices ascend, where to_csr writes them in reverse.
    for (uint32_t s = 0; s < S; ++s) {
        for (uint32_t g = 0; g < G; ++g) {
            c.indices.push_back((int32_t)g);
            c.values.push_back(values[(size_t)g * S + s]);
        }
        c.indptr.push_back((int64_t)c.indices.size());
    }
    auto sparse = rankpair::rank_matrix(c.view(G), {}, threads(5));
    ASSERT_TRUE(sparse.ok()) << sparse.message;
    expect_same_bytes(sparse.value, want, "bladder, sparse");
}

} // namespace

namespace {

// Cancelling stops the ranking with status::cancelled; the callbacks run
// only on the calling thread.
TEST(RankMatrix, CancelStopsAndCallbacksStayOnTheCallingThread)
{
    const table_t t = random_table(50, 400, 11);
    dense_values<double> x{t.genes, t.samples, t.v.data(), t.samples, 1};
    const std::thread::id caller = std::this_thread::get_id();
    int calls = 0;
    bool elsewhere = false;
    rankpair::options o = threads(6);
    // Says yes on the first call only. If the library asked again it would hear no and calls would
    // reach 2, so the check for exactly 1 shows that one yes is enough and is not followed by
    // another question.
    o.cancel = [&] {
        elsewhere |= std::this_thread::get_id() != caller;
        return ++calls == 1;
    };
    auto r = rankpair::rank_matrix(x, {}, o);
    EXPECT_EQ(r.status, status::cancelled);
    EXPECT_TRUE(r.value.empty());
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(elsewhere);
}

} // namespace
