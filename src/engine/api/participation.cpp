// participation_each() and participation(): gene participation per row and
// group pair.
#include "engine/api/call.h"

namespace rankpair {

// The stream is the only way out for the cells, so unlike the optional streams of dd() and md() a
// missing one is an error here.
outcome participation_each(const matrix_view &m, const options &o, const stream<participation_batch> &rows)
{
    using rp::engine::participation_rows_t;
    try {
        detail::engine_matrix em;
        rp::engine::options_t eo;
        outcome ready = detail::prepare(m, o, em, eo);
        if (ready.ok())
            ready = detail::check(rows, "participation_each's stream");
        if (ready.ok() && !detail::given(rows))
            ready = detail::invalid("participation_each needs `each`, or `render` and `write`");
        if (!ready.ok())
            return ready;
        return detail::run(o, [&](rp::engine::control_t &ctl) {
            detail::relay<participation_batch> out{rows, ctl, {}, {}};
            std::vector<std::vector<participation_cell>> cells;
            rp::engine::sink_t<participation_rows_t> sink;
            sink.open = [&](int64_t slots) {
                out.open(slots);
                cells.resize((size_t)slots);
            };
            sink.render = [&](const participation_rows_t &b, int64_t slot) {
                std::vector<participation_cell> &c = cells[(size_t)slot];
                // A batch is a full table, rows by group pairs: 3 rows with 6 group pairs take 18
                // cells, and the cell of row r and pair k sits at r * 6 + k.
                const size_t n = (size_t)b.rows * (size_t)b.group_pairs;
                c.resize(n);
                for (size_t i = 0; i < n; i++)
                    c[i] = participation_cell{b.cells[i].partners, b.cells[i].strongest, b.cells[i].partner};
                // c.data() is taken after the resize, which may move the storage. The pointer
                // holds until the slot is rendered again.
                out.batches[(size_t)slot] = participation_batch{b.first, b.rows, (uint64_t)b.group_pairs, c.data()};
                out.render(slot);
            };
            sink.write = [&](const participation_rows_t &, int64_t slot) { out.write(slot); };
            rp::engine::_participation_values(&em.m, eo, ctl, sink);
        });
    } catch (const std::bad_alloc &) {
        return detail::failure();
    }
}

// Collects the stream of participation_each() into one list, leaving the checks of the view and
// options to that call.
result<std::vector<participation_record>> participation(const matrix_view &m, const options &o)
{
    try {
        std::vector<participation_record> records;
        std::vector<uint32_t> g1, g2;
        const uint32_t G = (uint32_t)m.group_sizes.size();
        // Lists the group pairs with a < b in the order in which k counts them. With 4 groups, k =
        // 0 to 5 stands for (0,1), (0,2), (0,3), (1,2), (1,3), (2,3). Fewer than two groups leave
        // both tables empty.
        for (uint32_t a = 0; a < G; a++)
            for (uint32_t b = a + 1; b < G; b++) {
                g1.push_back(a);
                g2.push_back(b);
            }
        stream<participation_batch> rows;
        // Batches arrive in order, one call at a time, so appending needs no lock and the records
        // come out by row, then by k.
        rows.each = [&](const participation_batch &b) {
            for (uint32_t r = 0; r < b.rows; r++)
                for (uint64_t k = 0; k < b.group_pairs; k++) {
                    const participation_cell &c = b.cells[(size_t)r * b.group_pairs + k];
                    // Cells without partners are left out, so a row may have fewer records than
                    // there are group pairs, or none.
                    if (c.partners > 0)
                        records.push_back(participation_record{b.first_row + r, g1[k], g2[k], k, c.partners, c.strongest,
                                                               c.partner});
                }
            return true;
        };
        const outcome x = participation_each(m, o, rows);
        result<std::vector<participation_record>> r = detail::with<std::vector<participation_record>>(x);
        // Records gathered before a cancel or failure are dropped rather than returned as a
        // partial list.
        if (x.ok())
            r.value = std::move(records);
        return r;
    } catch (const std::bad_alloc &) {
        return detail::with<std::vector<participation_record>>(detail::failure());
    }
}

} // namespace rankpair
