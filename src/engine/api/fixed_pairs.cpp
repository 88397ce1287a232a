// fixed_pairs(): the engine's counts per group.
#include "engine/api/call.h"

namespace rankpair {

// The counts are assigned inside the run and moved into the result only if the run ended ok; a
// cancelled or failed run returns its status and message with an empty vector. The catch covers
// allocations made outside the run.
result<std::vector<int64_t>> fixed_pairs(const matrix_view &m, const options &o)
{
    try {
        detail::engine_matrix em;
        rp::engine::options_t eo;
        const outcome ready = detail::prepare(m, o, em, eo);
        if (!ready.ok())
            return detail::with<std::vector<int64_t>>(ready);
        std::vector<int64_t> counts;
        const outcome x = detail::run(o, [&](rp::engine::control_t &ctl) { counts = rp::engine::_fixed_pair_counts(&em.m, eo, ctl); });
        result<std::vector<int64_t>> r = detail::with<std::vector<int64_t>>(x);
        if (x.ok())
            r.value = std::move(counts);
        return r;
    } catch (const std::bad_alloc &) {
        return detail::with<std::vector<int64_t>>(detail::failure());
    }
}

} // namespace rankpair
