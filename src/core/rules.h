// The rules an analysis runs under: the two thresholds, the delta-delta
// threshold test in force, and whether "md" ends with its row-pair flag
// line.  Each program fixes its own rules (src/cli/program_*.cpp); -s, -w
// and, where the program allows them, -t and -T change them before any
// analysis starts.  Plain data, passed by value or const reference.
#pragma once
#include <cmath>

namespace rp {

struct rules_t {
    float rd_threshold;        // RD_THRESHOLD: rank-difference threshold
    float dd_threshold;        // DD_THRESHOLD: difference-of-differences threshold
    bool strong;               // -s: the strong test; otherwise the weak one
    bool flag_line;            // UNINFORMATIVE_GENES_IDENTIFICATION
};

// |d2 - d1| > DD_THRESHOLD.
inline bool _dd_threshold_weak(const rules_t &r, float d1, float d2)
{
    return std::fabs(d2 - d1) > r.dd_threshold;
}

// The weak test, then |d1| > RD_THRESHOLD, then |d2| > RD_THRESHOLD, in
// that order.
inline bool _dd_threshold_strong(const rules_t &r, float d1, float d2)
{
    return std::fabs(d2 - d1) > r.dd_threshold
        && std::fabs(d1) > r.rd_threshold
        && std::fabs(d2) > r.rd_threshold;
}

// The test selected by -w / -s (weak by default).  d1 is the first group's
// mean difference, d2 the second's.
inline bool _dd_threshold_test(const rules_t &r, float d1, float d2)
{
    return r.strong ? _dd_threshold_strong(r, d1, d2) : _dd_threshold_weak(r, d1, d2);
}

inline const char *_dd_threshold_name(const rules_t &r) { return r.strong ? "strong" : "weak"; }

} // namespace rp
