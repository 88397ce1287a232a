// "fp": fixed pairs by column group, on every core.  For a block of rows
// and a tile of later partners, the direction bitsets of each group in
// turn: a fixed pair is a partner above or below the row in the group.
// When RD_THRESHOLD or tiny values make the magnitude test matter, the
// mean difference of each pair in consistent order decides.
#include "engine/engine.h"
#include "engine/alloc.h"
#include "engine/control.h"
#include "engine/directions.h"
#include "engine/format.h"
#include "engine/output.h"
#include "engine/parts.h"
#include "engine/prepared.h"
#include "engine/progress.h"
#include "core/primitives.h"
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <omp.h>
#include <atomic>
#include <vector>

namespace rp::engine {

namespace {

// The tile pairs (j, k) of a run's rows, j in [J0, J1) and j <= k < NT,
// in the order k, then j: (J0, J0), (J0, J0 + 1), (J0 + 1, J0 + 1), ...
// A pair's sets need only the columns of tiles up to k, which the
// preparation finishes first.
struct tile_pairs_t {
    uint32_t J0, J1, NT;

    uint32_t pairs_of(uint32_t k) const { return std::min(k + 1, J1) - J0; }
    uint64_t count() const
    {
        uint64_t n = 0;
        for (uint32_t k = J0; k < NT; k++)
            n += pairs_of(k);
        return n;
    }
    void pair(uint64_t i, uint32_t *j, uint32_t *k) const
    {
        uint32_t t = J0;
        while (i >= pairs_of(t)) {
            i -= pairs_of(t);
            t++;
        }
        *k = t;
        *j = J0 + (uint32_t)i;
    }
};

} // namespace

std::vector<int64_t> _fixed_pair_counts(const rank_matrix_t *m, const options_t &opt, control_t &ctl)
{
    const int G = (int)m->groups;
    std::vector<int64_t> total((size_t)G);
    columns_t C;
    const columns_owner_t own(&C);
    _plan_columns(m, _tile_rows(opt.tuning), &C, opt.simd);
    const int T = std::max(1, omp_get_max_threads());
    column_pieces_t pieces(m, &C, T);
    // Items: first the pieces of the column preparation, then the tile
    // pairs (j, k), j <= k, the rows of tile j (those of the run) against
    // the partners of tile k, group by group; j from the run's first tile.
    // A pair waits for its tiles' pieces, which were all handed out before
    // it; the rules that follow from the smallest value are those of the
    // two tiles' rows (a pair's means depend on its rows alone).
    const uint32_t first = _first_row(opt), last = _last_row(opt, m->rows);
    const uint32_t J0 = first < last ? first / C.tile : C.ntiles, J1 = first < last ? (last - 1) / C.tile + 1 : J0;
    const tile_pairs_t tp{J0, J1, C.ntiles};
    const uint64_t np = pieces.count(), nitems = np + tp.count() * (uint64_t)G;
    const size_t S = C.stride;
    ctl.start((_pairs_before(m->rows, last) - _pairs_before(m->rows, first)) * G);
    std::atomic<uint64_t> next{0};
    // Each thread's sets and sweep scratch, in one block on small pages
    // allocated before the threads start (no thread maps memory while the
    // others fault on theirs).
    const size_t cap = (size_t)C.tile * S, per = 2 * cap + _round4(_sweep_words(C));
    const buffer_t<uint64_t> sets((size_t)T * per, "the direction bitsets of \"fp\"");
    _small_pages(sets, (size_t)T * per * sizeof(uint64_t));
#pragma omp parallel num_threads(T)
    _guarded(ctl, [&] {
        const int me = omp_get_thread_num();
        uint64_t *const above = sets + (size_t)me * per, *const below = above + cap, *const seen = below + cap;
        for (uint64_t it; !ctl.stopped() && (it = next.fetch_add(1)) < nitems;) {
            if (it < np) {
                pieces.run(it, me);
                continue;
            }
            const int g = (int)((it - np) % (uint64_t)G);
            uint32_t j, k;
            tp.pair((it - np) / (uint64_t)G, &j, &k);
            if (!pieces.wait(j, ctl.stop) || !pieces.wait(k, ctl.stop))
                break;
            const kernel_rules_t t =
                _rules(opt.rules, std::min(pieces.lowest(j), pieces.lowest(k)), m->group_size, G);
            const uint32_t a0 = std::max(j * C.tile, first), a1 = std::min(j * C.tile + C.tile_rows(j), last);
            const uint32_t pk = k * C.tile, nt = C.tile_rows(k);
            const size_t live = (nt + 63) / 64;
            _directions(C, g, a0, a1, k, above, below, seen);
            int64_t n = 0;
            for (uint32_t a = a0; a < a1; a++) {
                const uint64_t *A = above + (size_t)(a - a0) * S, *B = below + (size_t)(a - a0) * S;
                // Partners after a only.
                const uint32_t from = j == k ? a + 1 - pk : 0;
                if (t.dir_only) {
                    n += C.ops->count_either(A, B, from / 64, live, ~(uint64_t)0 << (from % 64));
                    continue;
                }
                for (size_t w = from / 64; w < live; w++) {
                    uint64_t v = A[w] | B[w];
                    if (from > 64 * w)
                        v &= ~(uint64_t)0 << (from - 64 * w);
                    if (!v)
                        continue;
                    const int N1 = (int)m->group_size[g];
                    const float *pa = _row_ptr(m, (int)a) + C.gcol[g];
                    for (; v; v &= v - 1) {
                        const uint32_t b = pk + 64 * (uint32_t)w + (uint32_t)std::countr_zero(v);
                        float D1 = 0.0f;
                        if (_mean_difference(pa, _row_ptr(m, (int)b) + C.gcol[g], N1, &D1) != 0 &&
                            std::fabs(D1) > t.rd)
                            n++;
                    }
                }
            }
            if (n)
                __atomic_fetch_add(&total[(size_t)g], n, __ATOMIC_RELAXED);
            ctl.add(j == k ? _pairs_before(pk + nt, a1) - _pairs_before(pk + nt, a0) : (int64_t)(a1 - a0) * nt);
        }
    });
    pieces.finish();
    return total;
}

} // namespace rp::engine
