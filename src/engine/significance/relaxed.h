// Relaxed orders over every row pair: per group, how many columns hold
// each order (k and l), counted from the per-column direction sweeps into
// bit-sliced counters, and the reversals they give between two groups.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>
#include "core/matrix.h"
#include "engine/engine.h"
#include "engine/control.h"

namespace rp::engine {

// One relaxed reversal: rows ra < rb, group pair k (groups g1 < g2), the
// counts of each group and the mean differences over them.
struct relaxed_hit_t {
    uint32_t ra, rb, k;
    uint32_t k1, l1, k2, l2;
    float d1, d2;
};

struct relaxed_plan_t {
    std::vector<uint32_t> kappa;       // per group; above its size: never consistent
    std::vector<uint8_t> keep;         // per group pair: counted at all
    // The second pass only: per kept group pair, per table cell
    // k1 * (n2 + 1) + k2, whether its pairs are written.
    std::vector<std::vector<uint8_t>> select;
};

// The first pass: per group pair k, the pairs of each table cell
// k1 * (n2 + 1) + k2 (cells[k], (n1 + 1)(n2 + 1) counts), and of those the
// relaxed reversals (reversing[k], the same cells); both empty for a group
// pair not kept or with a group that is never consistent.
void relaxed_counts(const rank_matrix_t *m, const options_t &opt, const relaxed_plan_t &plan,
                    std::vector<std::vector<int64_t>> &cells, std::vector<std::vector<int64_t>> &reversing,
                    control_t *ctl = nullptr);

// The second pass: the reversals in selected cells, in row-pair order and
// within a pair in group-pair order, in batches, one call at a time.  The
// sink returns false to stop (the rest of the work is skipped).  With a
// control, both passes stop between blocks once it is stopped (a cancel)
// and count their blocks as its progress.
using relaxed_sink_t = std::function<bool(const relaxed_hit_t *, size_t)>;
void relaxed_select(const rank_matrix_t *m, const options_t &opt, const relaxed_plan_t &plan,
                    const relaxed_sink_t &sink, control_t *ctl = nullptr);

} // namespace rp::engine
