// The permutation check's counts by sign pattern.
//
// Between two groups of n1 and n2 columns (n = n1 + n2 <= 64), a row pair
// with no tie among the n columns reverses under a relabelling exactly when
// the columns where row a is lower are the new first group, or the new
// second group: its sign pattern decides, and then its mean differences are
// fixed up to the order of summation.  So each pair is looked at once: the
// counted ones are tallied by the first group they need, and a relabelling's
// count is a lookup.  Pairs whose threshold test is too close to call under
// another order of summation are kept and tested in each relabelling's own
// column order, the way the engine would.
#pragma once
#include <cstdint>
#include <vector>
#include "core/matrix.h"
#include "core/rules.h"

namespace rp::engine {

struct splits_t {
    uint32_t n1 = 0, n2 = 0;
    std::vector<uint32_t> cols;       // the n columns of the matrix: group 1's, then group 2's
    std::vector<uint64_t> keys;       // sorted first-group column sets (bit i: cols[i])
    std::vector<int64_t> counts;      // counted pairs per key
    struct near_t {
        uint64_t key;
        uint32_t a, b;
    };
    std::vector<near_t> near;         // sorted by key: decided per relabelling
};

// The splits of columns `cols` (group 1 the first n1) of m under `rules`;
// n1 + n2 <= 64.
void _make_splits(const rank_matrix_t *m, const rules_t &rules, const std::vector<uint32_t> &cols, uint32_t n1,
                  splits_t &out);

// The counted reversals when group 1 is made of cols[perm[0]], ...,
// cols[perm[n1 - 1]] in that order and group 2 of the rest in order.
int64_t _split_count(const rank_matrix_t *m, const rules_t &rules, const splits_t &s, const uint32_t *perm);

} // namespace rp::engine
