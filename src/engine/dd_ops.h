// The word loops of "dd"'s counting that look at 64 partners' floats at
// once: the pruning bound's decision and the delta-delta test over the
// reversing partners of one group pair and word.  Compiled for every
// instruction set like the bitsets' table (directions.h) and chosen with
// it: the table of the same target.
#pragma once
#include <cstdint>

namespace rp::engine {

struct dd_ops_t {
    int64_t target;
    // For 64 lanes of the bound's gaps e1, e2: s = e1[l] + e2[l] (in
    // float); bit l of *pass where `sure` and s >= sure_bound, of the
    // return where s > bound and not passed.
    uint64_t (*prune)(const float *e1, const float *e2, float bound, float sure_bound, bool sure, uint64_t *pass);
};

// The table compiled for `target` (a dir_ops_t's), or the portable one.
const dd_ops_t &_dd_ops(int64_t target);

} // namespace rp::engine
