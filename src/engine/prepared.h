// The rules of a run as the analyses apply them to one matrix: the
// thresholds and the test, and what follows from them and from the matrix's
// smallest value and group sizes (which work a pair can skip).  Plain data.
#pragma once
#include <cstdint>
#include "core/rules.h"

namespace rp::engine {

struct kernel_rules_t {
    rules_t rules;
    float rd, dd;            // RD_THRESHOLD, DD_THRESHOLD
    // "fp" and "md": |D| > rd holds for every pair in consistent order, so
    // the directions alone decide (rd is 0 and no mean can underflow to 0).
    bool dir_only;
    // "dd": the test accepts every reversal (dd <= 0, and rd <= 0 for the
    // strong test; no mean underflows to 0), so counting needs no means.
    bool all_pass;
    // A reversal whose bound on |D2 - D1| (from the rows' group means:
    // directions.h, _can_prune) is at most dd_bound fails the known tests;
    // set for them when dd > 0, no value is tiny and no group has more than
    // 4096 columns.
    bool prune;
    float dd_bound;          // dd (1 - 2^-8), for that bound
};

// The rules for a matrix whose smallest value is `min_value`, with these
// group sizes.
kernel_rules_t _rules(const rules_t &rules, float min_value, const uint32_t *gsize, int groups);

} // namespace rp::engine
