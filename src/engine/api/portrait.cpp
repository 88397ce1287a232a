// portrait(): one row pair's delta-delta per group pair.
#include "engine/api/call.h"

namespace rankpair {

// The engine is called directly on the calling thread, not through detail::run(), so this function
// does not poll the cancel and progress callbacks itself.
result<portrait_result> portrait(const matrix_view &m, const options &o, uint32_t a, uint32_t b)
{
    try {
        detail::engine_matrix em;
        rp::engine::options_t eo;
        const outcome ready = detail::prepare(m, o, em, eo);
        if (!ready.ok())
            return detail::with<portrait_result>(ready);
        // If both rows are out of range the message names a. With 10 rows, a = 3 and b = 10 it
        // names row 10, as the indices start at 0.
        if (a >= m.rows || b >= m.rows)
            return detail::with<portrait_result>(detail::invalid(
                "row " + std::to_string(a >= m.rows ? a : b) + " is not one of the " + std::to_string(m.rows) + " rows"));
        if (a == b)
            return detail::with<portrait_result>(detail::invalid("the portrait needs two different rows"));
        result<portrait_result> r;
        const size_t G = em.m.groups;
        r.value.groups = (uint32_t)G;
        // Both arrays need their full G * G entries before the call, which receives bare pointers:
        // 4 groups make 16 entries each.
        r.value.dd.resize(G * G);
        r.value.counted.resize(G * G);
        rp::engine::_portrait_values(&em.m, eo.rules, a, b, r.value.dd.data(), r.value.counted.data());
        return r;
    } catch (const std::bad_alloc &) {
        return detail::with<portrait_result>(detail::failure());
    }
}

} // namespace rankpair
