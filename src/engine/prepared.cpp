// The rules derived for a matrix.
#include "engine/prepared.h"

namespace rp::engine {

kernel_rules_t _rules(const rules_t &rules, float min_value, const uint32_t *gsize, int groups)
{
    kernel_rules_t t;
    t.rules = rules;
    t.rd = rules.rd_threshold;
    t.dd = rules.dd_threshold;
    // A consistent pair's mean difference is at least ulp(smallest value)
    // divided by the group size (below 2^32) in magnitude: above 2^-150, so
    // never rounded to 0, once every value is at least 2^-90.
    const bool normal = min_value >= 0x1p-90f;
    t.dir_only = t.rd == 0.0f && normal;
    t.all_pass = normal && t.dd <= 0.0f && (!rules.strong || t.rd <= 0.0f);
    bool small = true;
    for (int g = 0; g < groups; g++)
        small = small && gsize[g] <= 4096;
    t.prune = normal && small && t.dd > 0.0f;
    t.dd_bound = t.dd * (1.0f - 0x1p-8f);
    return t;
}

} // namespace rp::engine
