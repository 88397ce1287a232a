// The R functions' native side: each converts its input into plain C++
// values on R's thread, runs the library (whose threads never touch R), and
// builds R values from the results on R's thread again.
#include <cpp11.hpp>
#include <R_ext/Utils.h>

#include "rankpair/rankpair.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <queue>
#include <string>
#include <vector>

namespace {

// ------------------------------------------------------------- interrupts

void check_interrupt(void *) { R_CheckUserInterrupt(); }

// True once the user pressed Ctrl-C.  R_CheckUserInterrupt jumps out when
// it finds an interrupt; R_ToplevelExec catches the jump, so the library's
// call returns and frees its memory before R hears of it.  Only ever called
// from R's thread (the library polls `cancel` from the calling thread).
bool interrupted() { return R_ToplevelExec(check_interrupt, nullptr) == FALSE; }

rankpair::options options_of(double rd_threshold, double dd_threshold, bool strong, int threads)
{
    rankpair::options o;
    o.rules.rd_threshold = (float)rd_threshold;
    o.rules.dd_threshold = (float)dd_threshold;
    o.rules.dd_test = strong ? rankpair::test::strong : rankpair::test::weak;
    o.threads = threads;
    o.cancel = [] { return interrupted(); };
    return o;
}

// An R error with the library's message, once the call has returned.
template <class Outcome>
void check(const Outcome &r)
{
    if (r.status == rankpair::status::cancelled)
        cpp11::stop("interrupted");
    if (r.status == rankpair::status::out_of_memory)
        cpp11::stop("out of memory: %s", r.message.c_str());
    if (!r.ok())
        cpp11::stop("%s", r.message.c_str());
}

std::vector<std::string> strings_of(SEXP s)
{
    std::vector<std::string> v;
    if (s == R_NilValue)
        return v;
    cpp11::strings names(s);
    v.reserve(names.size());
    for (R_xlen_t i = 0; i < names.size(); i++)
        v.push_back(std::string(names[i]));
    return v;
}

// ------------------------------------------------------------- the input

// The rank matrix of one call with its groups, owned.
struct ranked {
    uint32_t genes = 0;
    std::vector<uint32_t> sizes;
    std::vector<float> values;

    rankpair::matrix_view view() const
    {
        rankpair::matrix_view m;
        m.rows = genes;
        m.columns = (uint32_t)(genes ? values.size() / genes : 0);
        m.values = values.data();
        m.group_sizes = sizes;
        return m;
    }
};

// `input` is the list the R side assembles: the values (`dense`, a double
// matrix, or the dgCMatrix slots `p`, `i`, `x`), their shape, the 0-based
// columns in group order, the group sizes and the names for messages.
ranked rank_input(cpp11::list input, const rankpair::options &o)
{
    ranked out;
    const uint32_t genes = (uint32_t)cpp11::as_cpp<int>(input["genes"]);
    const uint32_t samples = (uint32_t)cpp11::as_cpp<int>(input["samples"]);
    std::vector<uint32_t> order;
    for (int c : cpp11::integers(input["order"]))
        order.push_back((uint32_t)c);
    for (int s : cpp11::integers(input["sizes"]))
        out.sizes.push_back((uint32_t)s);
    const std::vector<std::string> gene_names = strings_of(input["gene_names"]);
    const std::vector<std::string> sample_names = strings_of(input["sample_names"]);
    rankpair::names n{gene_names, sample_names};

    rankpair::result<std::vector<float>> r;
    SEXP dense = input["dense"];
    if (dense != R_NilValue) {
        rankpair::dense_values<double> x;
        x.genes = genes;
        x.samples = samples;
        x.values = REAL(dense);
        x.gene_stride = 1;
        x.sample_stride = genes;
        r = rankpair::rank_matrix(x, order, o, n);
    } else {
        rankpair::sparse_values<double, int32_t, int32_t> x;
        x.genes = genes;
        x.samples = samples;
        x.indptr = INTEGER(input["p"]);
        x.indices = INTEGER(input["i"]);
        x.values = REAL(input["x"]);
        r = rankpair::rank_matrix(x, order, o, n);
    }
    check(r);
    out.genes = genes;
    out.values = std::move(r.value);
    return out;
}

// -------------------------------------------------------- the reversals

// The order of the strongest reversals, as the kit lists them: larger
// |delta-delta| first, then the earlier row pair.
bool stronger(const rankpair::reversal &x, const rankpair::reversal &y)
{
    const float ax = std::fabs(x.dd), ay = std::fabs(y.dd);
    if (ax != ay)
        return ax > ay;
    return x.row_a != y.row_a ? x.row_a < y.row_a : x.row_b < y.row_b;
}

using heap = std::priority_queue<rankpair::reversal, std::vector<rankpair::reversal>, decltype(&stronger)>;

// The `top` strongest of each group pair, group pair by group pair,
// strongest first.
std::vector<rankpair::reversal> strongest(std::vector<heap> &heaps)
{
    std::vector<rankpair::reversal> all;
    for (heap &h : heaps) {
        const size_t start = all.size();
        for (; !h.empty(); h.pop())
            all.push_back(h.top());
        std::reverse(all.begin() + (long)start, all.end());
    }
    return all;
}

cpp11::writable::list reversal_columns(const std::vector<rankpair::reversal> &v)
{
    const R_xlen_t n = (R_xlen_t)v.size();
    cpp11::writable::integers a(n), b(n), g1(n), g2(n);
    cpp11::writable::doubles d1(n), d2(n), dd(n);
    for (R_xlen_t i = 0; i < n; i++) {
        const rankpair::reversal &r = v[(size_t)i];
        a[i] = (int)r.row_a + 1;
        b[i] = (int)r.row_b + 1;
        g1[i] = (int)r.group_1 + 1;
        g2[i] = (int)r.group_2 + 1;
        d1[i] = r.d1;
        d2[i] = r.d2;
        dd[i] = r.dd;
    }
    using namespace cpp11::literals;
    return cpp11::writable::list({"gene_a"_nm = a, "gene_b"_nm = b, "group_1"_nm = g1, "group_2"_nm = g2,
                                  "mean_diff_1"_nm = d1, "mean_diff_2"_nm = d2, "delta_delta"_nm = dd});
}

} // namespace

// ------------------------------------------------------------- the calls

[[cpp11::register]]
cpp11::doubles rp_ranks(cpp11::list input, int threads)
{
    const rankpair::options o = options_of(0, 1, false, threads);
    const ranked r = rank_input(input, o);
    const size_t columns = r.genes ? r.values.size() / r.genes : 0;
    cpp11::writable::doubles out((R_xlen_t)r.values.size());
    // Row-major floats into R's column-major doubles.
    for (size_t g = 0; g < r.genes; g++)
        for (size_t c = 0; c < columns; c++)
            out[(R_xlen_t)(c * r.genes + g)] = r.values[g * columns + c];
    return out;
}

[[cpp11::register]]
cpp11::doubles rp_fixed_pairs(cpp11::list input, double rd_threshold, int threads)
{
    const rankpair::options o = options_of(rd_threshold, 1, false, threads);
    const ranked r = rank_input(input, o);
    const auto fp = rankpair::fixed_pairs(r.view(), o);
    check(fp);
    cpp11::writable::doubles out((R_xlen_t)fp.value.size());
    for (size_t g = 0; g < fp.value.size(); g++)
        out[(R_xlen_t)g] = (double)fp.value[g];
    return out;
}

[[cpp11::register]]
cpp11::list rp_md(cpp11::list input, double rd_threshold, int threads)
{
    const rankpair::options o = options_of(rd_threshold, 1, false, threads);
    const ranked r = rank_input(input, o);
    rankpair::md_request request;
    request.flags = true;
    const auto md = rankpair::md(r.view(), o, request);
    check(md);
    const size_t G = md.value.bins.size();
    cpp11::writable::doubles bins((R_xlen_t)(5 * G));
    for (size_t g = 0; g < G; g++)
        for (size_t k = 0; k < 5; k++)
            bins[(R_xlen_t)(g * 5 + k)] = (double)md.value.bins[g][k];
    using namespace cpp11::literals;
    return cpp11::writable::list({"bins"_nm = bins, "uninformative"_nm = (double)md.value.uninformative});
}

// `keep`: per group pair, whether it counts (empty: all); `top`: the
// strongest per group pair only (0: every reversal in row-pair order).
[[cpp11::register]]
cpp11::list rp_reversals(cpp11::list input, double rd_threshold, double dd_threshold, bool strong, int threads,
                         cpp11::logicals keep, int top)
{
    const rankpair::options o = options_of(rd_threshold, dd_threshold, strong, threads);
    const ranked r = rank_input(input, o);
    std::vector<uint8_t> pairs;
    for (R_xlen_t k = 0; k < keep.size(); k++)
        pairs.push_back(keep[k] == TRUE ? 1 : 0);
    const size_t G = r.sizes.size(), NP = G * (G - 1) / 2;

    // The sink runs on the library's threads, one call at a time: plain
    // C++ only, no R.
    std::vector<rankpair::reversal> all;
    std::vector<heap> heaps;
    if (top > 0)
        heaps.assign(NP, heap(&stronger));
    auto sink = [&](std::span<const rankpair::reversal> batch) {
        try {
            for (const rankpair::reversal &x : batch) {
                if (top <= 0) {
                    all.push_back(x);
                    continue;
                }
                heap &h = heaps[x.group_pair];
                if ((int)h.size() < top) {
                    h.push(x);
                } else if (stronger(x, h.top())) {
                    h.pop();
                    h.push(x);
                }
            }
        } catch (const std::bad_alloc &) {
            return false;
        }
        return true;
    };
    const rankpair::outcome done = rankpair::each_reversal(r.view(), o, sink, pairs);
    if (done.status == rankpair::status::stopped)
        cpp11::stop("out of memory: too many reversals to hold; give top= or a higher dd_threshold");
    check(done);
    if (top > 0)
        all = strongest(heaps);
    return reversal_columns(all);
}

// Per gene and group pair: partners, the strongest delta-delta and its
// partner (1-based, NA without one); `all` keeps the cells without a
// partner too, else only those with one.
[[cpp11::register]]
cpp11::list rp_participation(cpp11::list input, double rd_threshold, double dd_threshold, bool strong,
                             int threads, bool all)
{
    const rankpair::options o = options_of(rd_threshold, dd_threshold, strong, threads);
    const ranked r = rank_input(input, o);
    const size_t G = r.sizes.size(), NP = G * (G - 1) / 2;
    std::vector<rankpair::participation_cell> cells;
    rankpair::stream<rankpair::participation_batch> rows;
    bool no_memory = false;
    rows.each = [&](const rankpair::participation_batch &b) {
        try {
            if (cells.empty())
                cells.resize((size_t)r.genes * NP);
        } catch (const std::bad_alloc &) {
            no_memory = true;
            return false;
        }
        std::copy(b.cells, b.cells + (size_t)b.rows * b.group_pairs, cells.begin() + (long)((size_t)b.first_row * NP));
        return true;
    };
    const rankpair::outcome done = rankpair::participation_each(r.view(), o, rows);
    if (no_memory)
        cpp11::stop("out of memory");
    check(done);

    std::vector<uint32_t> g1_of, g2_of;
    for (uint32_t g1 = 0; g1 < G; g1++)
        for (uint32_t g2 = g1 + 1; g2 < G; g2++) {
            g1_of.push_back(g1);
            g2_of.push_back(g2);
        }
    size_t n = 0;
    for (const auto &c : cells)
        n += all || c.partners > 0;
    cpp11::writable::integers gene((R_xlen_t)n), g1((R_xlen_t)n), g2((R_xlen_t)n), partners((R_xlen_t)n),
        partner((R_xlen_t)n);
    cpp11::writable::doubles strongest((R_xlen_t)n);
    R_xlen_t i = 0;
    for (size_t cell = 0; cell < cells.size(); cell++) {
        const rankpair::participation_cell &c = cells[cell];
        if (!all && c.partners == 0)
            continue;
        const size_t k = cell % NP;
        gene[i] = (int)(cell / NP) + 1;
        g1[i] = (int)g1_of[k] + 1;
        g2[i] = (int)g2_of[k] + 1;
        partners[i] = c.partners;
        strongest[i] = c.strongest;
        partner[i] = c.partner < 0 ? NA_INTEGER : (int)c.partner + 1;
        i++;
    }
    using namespace cpp11::literals;
    return cpp11::writable::list({"gene"_nm = gene, "group_1"_nm = g1, "group_2"_nm = g2, "partners"_nm = partners,
                                  "strongest_dd"_nm = strongest, "partner"_nm = partner});
}

// The group x group delta-delta matrix of genes a and b (1-based), in R's
// column-major order.
[[cpp11::register]]
cpp11::doubles rp_portrait(cpp11::list input, double rd_threshold, double dd_threshold, bool strong, int threads,
                           int a, int b)
{
    const rankpair::options o = options_of(rd_threshold, dd_threshold, strong, threads);
    const ranked r = rank_input(input, o);
    const auto p = rankpair::portrait(r.view(), o, (uint32_t)(a - 1), (uint32_t)(b - 1));
    check(p);
    const size_t G = p.value.groups;
    cpp11::writable::doubles out((R_xlen_t)(G * G));
    for (size_t g1 = 0; g1 < G; g1++)
        for (size_t g2 = 0; g2 < G; g2++)
            out[(R_xlen_t)(g2 * G + g1)] = p.value.dd[g1 * G + g2];
    return out;
}

[[cpp11::register]]
cpp11::r_string rp_version() { return rankpair::version(); }

// ----------------------------------------------------------- significance

namespace {

std::vector<uint8_t> mask_of(cpp11::logicals keep)
{
    std::vector<uint8_t> pairs;
    for (R_xlen_t k = 0; k < keep.size(); k++)
        pairs.push_back(keep[k] == TRUE ? 1 : 0);
    return pairs;
}

template <class T>
cpp11::writable::doubles doubles_of(const std::vector<T> &v)
{
    cpp11::writable::doubles out((R_xlen_t)v.size());
    for (size_t i = 0; i < v.size(); i++)
        out[(R_xlen_t)i] = (double)v[i];
    return out;
}

template <class T>
cpp11::writable::integers groups_of(const std::vector<T> &rows, uint32_t T::*group)
{
    cpp11::writable::integers out((R_xlen_t)rows.size());
    for (size_t i = 0; i < rows.size(); i++)
        out[(R_xlen_t)i] = (int)(rows[i].*group) + 1;
    return out;
}

} // namespace

// Strict reversals per group pair, every group pair in the library's order.
[[cpp11::register]]
cpp11::list rp_strict(cpp11::list input, int threads)
{
    const rankpair::options o = options_of(0, 1, false, threads);
    const ranked r = rank_input(input, o);
    const auto s = rankpair::strict_significance(r.view(), o);
    check(s);
    std::vector<double> reversals, p, q;
    for (const rankpair::strict_row &x : s.value) {
        reversals.push_back((double)x.reversals);
        p.push_back(x.p);
        q.push_back(x.q);
    }
    using namespace cpp11::literals;
    return cpp11::writable::list({"group_1"_nm = groups_of(s.value, &rankpair::strict_row::group_1),
                                  "group_2"_nm = groups_of(s.value, &rankpair::strict_row::group_2),
                                  "strict_reversals"_nm = doubles_of(reversals), "strict_p"_nm = doubles_of(p),
                                  "strict_q"_nm = doubles_of(q)});
}

// The permutation check of the group pairs `keep` selects (empty: all);
// `counts` holds every permuted count, group pair after group pair.
[[cpp11::register]]
cpp11::list rp_permutations(cpp11::list input, double rd_threshold, double dd_threshold, bool strong, int threads,
                            cpp11::logicals keep, int permutations, double seed)
{
    const rankpair::options o = options_of(rd_threshold, dd_threshold, strong, threads);
    const ranked r = rank_input(input, o);
    rankpair::permutation_request request;
    request.permutations = (uint32_t)permutations;
    request.seed = (uint64_t)seed;
    request.group_pairs = mask_of(keep);
    const auto pc = rankpair::permutation_check(r.view(), o, request);
    check(pc);
    std::vector<double> observed, mean, p95, fdr, counts;
    for (const rankpair::permutation_row &x : pc.value) {
        observed.push_back((double)x.observed);
        mean.push_back(x.mean);
        p95.push_back(x.p95);
        fdr.push_back(x.fdr);
        counts.insert(counts.end(), x.counts.begin(), x.counts.end());
    }
    using namespace cpp11::literals;
    return cpp11::writable::list({"group_1"_nm = groups_of(pc.value, &rankpair::permutation_row::group_1),
                                  "group_2"_nm = groups_of(pc.value, &rankpair::permutation_row::group_2),
                                  "counted_reversals"_nm = doubles_of(observed), "permuted_mean"_nm = doubles_of(mean),
                                  "permuted_p95"_nm = doubles_of(p95), "permutation_fdr"_nm = doubles_of(fdr),
                                  "counts"_nm = doubles_of(counts)});
}

// Relaxed reversals with exact tests on the group pairs `keep` selects:
// per group kappa and whether it is reachable, per group pair the counts,
// and with `list` the pairs at q <= fdr (1-based rows and groups).
[[cpp11::register]]
cpp11::list rp_relaxed(cpp11::list input, int threads, cpp11::logicals keep, double alpha, double fdr, bool list)
{
    const rankpair::options o = options_of(0, 1, false, threads);
    const ranked r = rank_input(input, o);
    rankpair::relaxed_request request;
    request.alpha = alpha;
    request.fdr = fdr;
    request.group_pairs = mask_of(keep);
    // The sink runs on the library's threads, one call at a time: plain
    // C++ only, no R.
    std::vector<rankpair::relaxed_reversal> pairs;
    bool no_memory = false;
    if (list)
        request.sink = [&](std::span<const rankpair::relaxed_reversal> batch) {
            try {
                pairs.insert(pairs.end(), batch.begin(), batch.end());
                return true;
            } catch (const std::bad_alloc &) {
                no_memory = true;
                return false;
            }
        };
    const auto x = rankpair::relaxed(r.view(), o, request);
    if (no_memory)
        cpp11::stop("out of memory: too many relaxed reversals to hold; give a smaller fdr");
    check(x);

    std::vector<double> kappa;
    cpp11::writable::logicals reachable((R_xlen_t)x.value.groups.size());
    for (size_t g = 0; g < x.value.groups.size(); g++) {
        kappa.push_back(x.value.groups[g].kappa);
        reachable[(R_xlen_t)g] = x.value.groups[g].reachable ? TRUE : FALSE;
    }
    std::vector<double> reversing, selected, min_q;
    for (const rankpair::relaxed_pair &p : x.value.pairs) {
        reversing.push_back((double)p.reversing);
        selected.push_back((double)p.selected);
        min_q.push_back(p.min_q);
    }
    using namespace cpp11::literals;
    cpp11::writable::list summary({"group_1"_nm = groups_of(x.value.pairs, &rankpair::relaxed_pair::group_1),
                                   "group_2"_nm = groups_of(x.value.pairs, &rankpair::relaxed_pair::group_2),
                                   "relaxed_reversals"_nm = doubles_of(reversing),
                                   "relaxed_at_fdr"_nm = doubles_of(selected), "relaxed_min_q"_nm = doubles_of(min_q)});

    const R_xlen_t n = (R_xlen_t)pairs.size();
    cpp11::writable::integers a(n), b(n), g1(n), g2(n), k1(n), l1(n), k2(n), l2(n);
    cpp11::writable::doubles d1(n), d2(n), dd(n), p(n), q(n);
    for (R_xlen_t i = 0; i < n; i++) {
        const rankpair::relaxed_reversal &v = pairs[(size_t)i];
        a[i] = (int)v.row_a + 1;
        b[i] = (int)v.row_b + 1;
        g1[i] = (int)v.group_1 + 1;
        g2[i] = (int)v.group_2 + 1;
        k1[i] = (int)v.k1;
        l1[i] = (int)v.l1;
        k2[i] = (int)v.k2;
        l2[i] = (int)v.l2;
        d1[i] = v.d1;
        d2[i] = v.d2;
        dd[i] = v.dd;
        p[i] = v.p;
        q[i] = v.q;
    }
    cpp11::writable::list listed({"gene_a"_nm = a, "gene_b"_nm = b, "group_1"_nm = g1, "group_2"_nm = g2,
                                  "k_1"_nm = k1, "l_1"_nm = l1, "k_2"_nm = k2, "l_2"_nm = l2, "mean_diff_1"_nm = d1,
                                  "mean_diff_2"_nm = d2, "delta_delta"_nm = dd, "p"_nm = p, "q"_nm = q});
    return cpp11::writable::list({"kappa"_nm = doubles_of(kappa), "reachable"_nm = reachable,
                                  "summary"_nm = summary, "pairs"_nm = listed});
}
