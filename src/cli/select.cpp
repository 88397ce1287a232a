// Analysis selection: the analysis string, matched against the rules in
// order (ASCII letter case ignored), picks one engine analysis.
#include <cstring>
#include <strings.h>

#include "cli/driver.h"
#include "cli/write.h"
#include "engine/engine.h"

namespace rp {

// Turns the analysis string into an enum value and uses that value to choose the engine writer. A
// string that fits no rule becomes unknown, which reports on stderr and returns normally with
// nothing written to out.
analysis_t _analysis_named(const char *a)
{
    const size_t len = strlen(a);
    if (len == 2 && strcasecmp(a, "dd") == 0)
        return analysis_t::dd;
    if (strncasecmp(a, "mdd", 3) == 0)
        return analysis_t::mdd;
    // A prefix test, since the gene indices follow: "dd(3,7)" is too long for the "dd" rule above
    // and lands here.
    if (strncasecmp(a, "dd(", 3) == 0)
        return analysis_t::portrait;
    if (len == 2 && strcasecmp(a, "md") == 0)
        return analysis_t::md;
    if (strcasecmp(a, "fp") == 0)
        return analysis_t::fp;
    return analysis_t::unknown;
}

void _run_analysis(const run_settings_t *s, const rank_matrix_t *m, FILE *out, engine::part_t *part)
{
    engine::options_t opt{s->rules};
    opt.simd = s->simd;
    opt.part = part;
    switch (_analysis_named(s->analysis)) {
    case analysis_t::dd: engine::deltadelta_by_row_pairs(m, opt, s->exhaustive, out); break;
    case analysis_t::mdd: engine::gene_participation(m, opt, out); break;
    // The whole string goes along because the name alone does not carry the two indices.
    case analysis_t::portrait: engine::gene_pair_portrait(m, opt, s->analysis, out); break;
    case analysis_t::md: engine::delta_by_column_group(m, opt, true, out); break;
    case analysis_t::fp: engine::count_fixed_pairs_by_column_group(m, opt, out); break;
    case analysis_t::unknown: fprintf(stderr, "\"%s\" analysis is unknown\n", s->analysis); break;
    }
}

} // namespace rp
