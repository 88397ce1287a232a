// The exact tests' formulas: binomial thresholds, Fisher p-values of 2 x 2
// tables (in log space), Benjamini-Hochberg over counted values.
#include "rankpair/rankpair.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace rankpair {
namespace {

double log_choose(uint32_t n, uint32_t k)
{
    return std::lgamma((double)n + 1) - std::lgamma((double)k + 1) - std::lgamma((double)(n - k) + 1);
}

// log(exp(x) + exp(y)).
double log_add(double x, double y)
{
    if (x == -INFINITY)
        return y;
    if (y == -INFINITY)
        return x;
    const double hi = std::max(x, y), lo = std::min(x, y);
    return hi + std::log1p(std::exp(lo - hi));
}

} // namespace

uint32_t binomial_threshold(uint32_t n, double alpha)
{
    // The upper tail P(X >= k) from k = n down, in log space:
    // log C(n, i) - n log 2 per term.
    const double log_half_n = -(double)n * std::log(2.0);
    double tail = -INFINITY;
    uint32_t kappa = n + 1;
    const double log_alpha = std::log(alpha);
    for (uint32_t k = n + 1; k-- > 0;) {
        tail = log_add(tail, log_choose(n, k) + log_half_n);
        if (tail > log_alpha)
            break;
        kappa = k;
    }
    return kappa;
}

double strict_p(uint32_t n1, uint32_t n2)
{
    // C(n1 + n2, n1) by the product, exact while it fits a double's
    // mantissa; in log space where it would overflow.
    const uint32_t lo = std::min(n1, n2), hi = std::max(n1, n2);
    if (log_choose(n1 + n2, lo) > 700.0)
        return (n1 == n2 ? 2.0 : 1.0) * std::exp(-log_choose(n1 + n2, lo));
    double c = 1.0;
    for (uint32_t i = 1; i <= lo; i++)
        c = c * (double)(hi + i) / (double)i;
    return (n1 == n2 ? 2.0 : 1.0) / c;
}

fisher_table fisher_p_table(uint32_t n1, uint32_t n2)
{
    fisher_table t;
    t.n1 = n1;
    t.n2 = n2;
    t.log_p.assign((size_t)(n1 + 1) * (n2 + 1), 0.0);
    const uint32_t N = n1 + n2;
    // R's relative tolerance: tables at most 1 + 1e-7 times as likely as
    // the observed one count as at least as extreme.
    const double log_rel = std::log1p(1e-7);
    std::vector<double> logd(std::min(n1, n2) + 1);
    std::vector<uint32_t> order(logd.size());
    std::vector<double> prefix(logd.size() + 1);
    for (uint32_t s = 0; s <= N; s++) {
        // Tables with k1 + k2 = s: k1 from lo to hi, hypergeometric.
        const uint32_t lo = s > n2 ? s - n2 : 0, hi = std::min(s, n1);
        const uint32_t n = hi - lo + 1;
        double total = -INFINITY;
        for (uint32_t i = 0; i < n; i++) {
            const uint32_t x = lo + i;
            logd[i] = log_choose(n1, x) + log_choose(n2, s - x);
            total = log_add(total, logd[i]);
        }
        // p(x) = the sum of the probabilities of the tables no more likely
        // (within the tolerance): sort once, sum from the least likely.
        std::iota(order.begin(), order.begin() + n, 0u);
        std::sort(order.begin(), order.begin() + n, [&](uint32_t a, uint32_t b) { return logd[a] < logd[b]; });
        prefix[0] = -INFINITY;
        for (uint32_t j = 0; j < n; j++)
            prefix[j + 1] = log_add(prefix[j], logd[order[j]]);
        for (uint32_t i = 0; i < n; i++) {
            const double limit = logd[i] + log_rel;
            // The tables with logd <= limit are a prefix of the order.
            const uint32_t upto = (uint32_t)(std::upper_bound(order.begin(), order.begin() + n, limit,
                                                              [&](double v, uint32_t b) { return v < logd[b]; }) -
                                             order.begin());
            const uint32_t x = lo + i;
            t.log_p[(size_t)x * (n2 + 1) + (s - x)] = std::min(0.0, prefix[upto] - total);
        }
    }
    return t;
}

std::vector<double> bh_log_q(std::span<const double> log_p, std::span<const int64_t> count, int64_t m)
{
    const size_t n = log_p.size();
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), (size_t)0);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return log_p[a] < log_p[b]; });
    std::vector<double> q(n, 0.0);
    // The last rank of each value, then the running minimum from the top.
    std::vector<int64_t> last(n);
    int64_t rank = 0;
    for (size_t j = 0; j < n; j++) {
        rank += count[order[j]];
        last[j] = rank;
    }
    const double log_m = std::log((double)m);
    double best = 0.0;   // q <= 1; the values past the last are p = 1
    for (size_t j = n; j-- > 0;) {
        const size_t i = order[j];
        if (count[i] > 0)
            best = std::min(best, log_p[i] + log_m - std::log((double)last[j]));
        q[i] = best;
    }
    return q;
}

} // namespace rankpair
