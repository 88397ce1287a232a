// Analysis selection: the analysis string, matched against the rules in
// order (ASCII letter case ignored), picks one engine analysis.
#include <cstring>
#include <strings.h>

#include "cli/driver.h"
#include "engine/engine.h"

namespace rp {

void _run_analysis(const run_settings_t *s, const rank_matrix_t *m, FILE *out)
{
    engine::options_t opt{s->rules};
    opt.simd = s->simd;
    const char *a = s->analysis;
    const size_t len = strlen(a);
    if (len == 2 && strcasecmp(a, "dd") == 0)
        engine::deltadelta_by_row_pairs(m, opt, s->exhaustive, out);
    else if (strncasecmp(a, "mdd", 3) == 0)
        engine::gene_participation(m, opt, out);
    else if (strncasecmp(a, "dd(", 3) == 0)
        engine::gene_pair_portrait(m, opt, a, out);
    else if (len == 2 && strcasecmp(a, "md") == 0)
        engine::delta_by_column_group(m, opt, true, out);
    else if (strcasecmp(a, "fp") == 0)
        engine::count_fixed_pairs_by_column_group(m, opt, out);
    else
        fprintf(stderr, "\"%s\" analysis is unknown\n", a);
}

} // namespace rp
