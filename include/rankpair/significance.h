// rankpair: how sure a reversal is.  Exact tests and false discovery rates
// over every row pair, per group pair (included by rankpair.h).
//
// Notation for a row pair (a, b), a < b, and a group g of n_g columns:
// k_g = the columns of g where a is strictly lower than b, l_g = those
// where b is strictly lower (ties count in neither).
//
// - Strict reversals: a pair in consistent order in both groups, the orders
//   opposite, is the most extreme 2 x 2 table [[n1, 0], [0, n2]]; under
//   exchangeable labels its two-sided Fisher p-value depends only on the
//   sizes, p = (1 + [n1 = n2]) / C(n1 + n2, n1), and Benjamini-Hochberg
//   over the m = C(rows, 2) pairs gives q = min(1, p m / R) for the R strict
//   reversals of the group pair (dd threshold 0).
// - The permutation check: the labels of g1 u g2 permuted B times, the
//   counted reversals under the caller's rules recounted each time.
// - Relaxed orders: a is consistently below b in g when k_g >= kappa_g =
//   min{k : P(Binomial(n_g, 1/2) >= k) <= alpha} (b below a with l_g); a
//   pair reverses when consistently ordered one way in g1 and the other way
//   in g2.  Every pair gets the two-sided Fisher p of [[k1, n1 - k1],
//   [k2, n2 - k2]] as R's fisher.test computes it, BH runs over the m pairs
//   of the group pair, and the reversing pairs with q <= fdr are listed.
#pragma once
#include "rankpair/rankpair.h"
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace rankpair {

// ------------------------------------------------------------ formulas

// kappa = min{k : P(Binomial(n, 1/2) >= k) <= alpha}, or n + 1 when even
// k = n is too likely (2^-n > alpha: no order is ever consistent).
RANKPAIR_API uint32_t binomial_threshold(uint32_t n, double alpha);

// p = (1 + [n1 = n2]) / C(n1 + n2, n1): the two-sided Fisher p-value of a
// strict reversal between groups of n1 and n2 columns.
RANKPAIR_API double strict_p(uint32_t n1, uint32_t n2);

// The two-sided Fisher p-values of every table [[k1, n1 - k1], [k2, n2 - k2]]
// as R's fisher.test computes them (the sum of the hypergeometric
// probabilities of the tables with the same margins that are at most
// 1 + 1e-7 times as likely), held as natural logarithms so that they do not
// underflow: log_p[k1 * (n2 + 1) + k2].
struct fisher_table {
    uint32_t n1 = 0, n2 = 0;
    std::vector<double> log_p;
    double log_at(uint32_t k1, uint32_t k2) const { return log_p[(size_t)k1 * (n2 + 1) + k2]; }
};
RANKPAIR_API fisher_table fisher_p_table(uint32_t n1, uint32_t n2);

// Benjamini-Hochberg as R's p.adjust(method = "BH") over m p-values given
// as distinct values (log p, any order) and how many of the m take each
// (count; the counts sum to at most m, the rest are taken as p = 1).
// Returns log q per value, q = min(1, min over ranks j >= this value's last
// rank of p_(j) m / j).
RANKPAIR_API std::vector<double> bh_log_q(std::span<const double> log_p, std::span<const int64_t> count, int64_t m);

// ------------------------------------------------------------ analyses

// Strict reversals per group pair: their count R (dd threshold 0, the weak
// test; rd_threshold and the caller's dd rules play no part), p and q.
struct strict_row {
    uint32_t group_1, group_2;
    uint64_t group_pair;
    int64_t reversals;     // R
    double p;              // strict_p(n1, n2)
    double q;              // min(1, p m / R); 1 when R = 0
};
RANKPAIR_API result<std::vector<strict_row>> strict_significance(const matrix_view &m, const options &o);

// The permutation check: per group pair, the labels of its two groups'
// columns permuted `permutations` times and the counted reversals under
// o.rules recounted each time (the count-only path of dd).  Permutation b
// of group pair k depends only on (seed, k, b): the same for a seed at any
// thread count.
struct permutation_request {
    uint32_t permutations = 200;
    uint64_t seed = 1;
    std::vector<uint8_t> group_pairs;   // by index; empty: all
};
struct permutation_row {
    uint32_t group_1, group_2;
    uint64_t group_pair;
    int64_t observed;            // counted reversals of the data as labelled
    double mean;                 // over the permuted counts
    double p95;                  // their 95th percentile (R's quantile type 7)
    double fdr;                  // mean / observed; NaN when observed = 0
    std::vector<int64_t> counts; // each permutation's count, b = 0, 1, ...
};
// Permutation b of group pair k's n = n1 + n2 columns, numbered 0 .. n - 1
// (group_1's, then group_2's): the first n1 entries are the columns the
// permuted group_1 takes, the rest group_2's.  Fisher-Yates driven by a
// counter-based generator keyed by (seed, k, b).
RANKPAIR_API std::vector<uint32_t> permutation_order(uint64_t seed, uint64_t group_pair, uint32_t b, uint32_t n);
RANKPAIR_API result<std::vector<permutation_row>> permutation_check(const matrix_view &m, const options &o,
                                                       const permutation_request &request);

// Relaxed reversals with exact tests.
struct relaxed_reversal {
    uint32_t row_a, row_b;       // row_a < row_b
    uint32_t group_1, group_2;
    uint64_t group_pair;
    uint32_t k1, l1, k2, l2;     // k: columns where row_a is strictly lower; l: row_b
    float d1, d2, dd;            // mean of row_b - row_a over each group (as dd computes it), d2 - d1
    double p, q;
};
struct relaxed_group {
    uint32_t size;
    uint32_t kappa;              // binomial_threshold(size, alpha)
    bool reachable;              // kappa <= size
};
struct relaxed_pair {
    uint32_t group_1, group_2;
    uint64_t group_pair;
    int64_t reversing;           // relaxed reversals, any q
    int64_t selected;            // of those, q <= fdr
    double min_q;                // the smallest q of a reversing pair; 1 when none
};
struct relaxed_result {
    std::vector<relaxed_group> groups;
    std::vector<relaxed_pair> pairs;    // one per group pair asked for, in index order
};
struct relaxed_request {
    double alpha = 0.01;         // in (0, 0.5)
    double fdr = 0.05;           // in (0, 1]
    std::vector<uint8_t> group_pairs;   // by index; empty: all
    // The selected pairs in row-pair order, within a pair in group-pair
    // order, in batches, one call at a time; false stops the run.
    // Optional: without it only the counts are made (one pass).
    std::function<bool(std::span<const relaxed_reversal>)> sink;
};
RANKPAIR_API result<relaxed_result> relaxed(const matrix_view &m, const options &o, const relaxed_request &request);

} // namespace rankpair
