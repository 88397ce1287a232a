// "fp" as text: the engine's count of each group on one line.
#include "cli/write.h"
#include "engine/control.h"
#include "engine/format.h"
#include "engine/output.h"
#include "engine/parts.h"
#include "engine/prepared.h"
#include "cli/progress_line.h"
#include "cli/fail.h"
#include <string>
#include <vector>

namespace rp::engine {

// Counts through the engine first, then either hands the totals to the MPI part or writes them as
// one line.
void count_fixed_pairs_by_column_group(const rank_matrix_t *m, const options_t &opt, FILE *out)
{
    const int G = (int)m->groups;
    control_t ctl;
    // Work is counted in row pairs times groups: 6 pairs and 3 groups make 18 units, shown as 6.
    progress_line_t line("fp", (_pairs_before(m->rows, _last_row(opt, m->rows)) - _pairs_before(m->rows, _first_row(opt))) * G, G);
    ctl.progress = &line;
    std::vector<int64_t> total;
    _guarded(ctl, [&] { total = _fixed_pair_counts(m, opt, ctl); });
    // Must precede any use of total, which a failed run leaves empty.
    _stop_on_failure(ctl);
    if (opt.part) {
        opt.part->totals = total;
        return;
    }
    const std::string line_text = _fp_line(total.data(), G);
    _put(out, line_text.data(), line_text.size());
}

} // namespace rp::engine
