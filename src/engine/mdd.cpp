// "mdd": gene participation, on every core.
//
// Fixed rows go in blocks (inside one tile); a unit of work is a block
// against a run of partner tiles, taken in order.  For each tile the
// direction bitsets of every group give the reversing partners of each
// group pair as word operations (a partner below the fixed row in the
// first group and above it in the second, or the other way round); only
// for those are the mean differences used, each computed once per fixed
// row, group and run of 64 partners, in the literal order.  A word's
// records are updated as the literal loop does partner by partner in
// ascending order (ties go to the lowest partner), and a block's parts are
// put together in partner order the same way.
//
// Memory: a block's bitsets and mean differences per thread, sized so
// that all threads stay within a fixed budget (fewer rows per block with
// many groups, and fewer threads when even one row needs more); the
// records and text of the blocks in flight in slots, which go out in order
// through sequence.h.
#include "engine/engine.h"
#include "engine/alloc.h"
#include "engine/control.h"
#include "engine/directions.h"
#include "engine/mdd_wide.h"
#include "engine/format.h"
#include "engine/output.h"
#include "engine/prepared.h"
#include "engine/progress.h"
#include "engine/sequence.h"
#include "engine/blocks.h"
#include "engine/walk.h"
#include "core/primitives.h"
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <omp.h>
#include <vector>

namespace rp::engine {

namespace {

// What every block reads: the columns, the rules and what follows from them.
struct records_run_t : pruning_t {
    const columns_t *C = nullptr;
    const kernel_rules_t *t = nullptr;
    gap_scale_t levels;
    int G = 0;
    int64_t NK = 0;
};

// One thread's working memory, in one block: a block's direction sets for
// one partner tile, a row's means (walk.h) and its gaps' levels (G x
// stride x 64 bytes).
struct scratch_t : walk_arrays_t {
    buffer_t<unsigned char> block;
    uint8_t *levels = nullptr;

    static constexpr int AT = N + 1;
    scratch_t(const columns_t &C, int G, uint32_t nA)
    {
        size_t at[AT];
        const size_t bytes = plan(C, G, nA, at);
        block = buffer_t<unsigned char>(bytes, "the working memory of \"mdd\"");
        unsigned char *p = block;
        _small_pages(p, bytes);
        carve(p, at);
        levels = p + at[N];
    }

    // The bytes of one for blocks of nA rows, and where each array starts.
    static size_t plan(const columns_t &C, int G, uint32_t nA, size_t *at)
    {
        layout_t L;
        const size_t G1 = G ? (size_t)G : 1;
        walk_arrays_t::plan(L, C, (size_t)G * nA * C.stride, G1, C.tile, at);
        at[N] = L.add<uint8_t>(G1 * C.stride * 64);
        return L.bytes;
    }
};

// The walk's visitor of "mdd": the record of the group pair in registers
// while its partners pass.  A word's partners that pass the test are
// counted together; the strongest of them (the first of equals) replaces
// the record only when stronger, which is the partner-by-partner update in
// ascending order (ties go to the lowest partner).  With the pruning
// bound, only the partners whose bound is above it and that could beat the
// record need their means: a partner that surely passes and cannot beat
// the record as it stood before the word cannot beat it after either.
struct record_updater_t {
    const records_run_t &run;
    const dir_ops_t &ops;
    row_means_t &rm;
    const uint8_t *levels;  // the row's gaps' levels, with the pruning bound
    size_t S;
    stats_t *row;          // the fixed row's records
    stats_t r{};

    void begin(int64_t kk) { r = row[kk]; }
    void end(int64_t kk) { row[kk] = r; }
    // A run's words: with the pruning bound, only the partners whose gaps'
    // levels may pass it, then the bound itself, word after word, up to
    // each word left with partners whose means decide.
    void words(int g1, int g2, size_t w0, size_t n, const uint64_t *a1, const uint64_t *b1, const uint64_t *a2,
               const uint64_t *b2, uint64_t m0)
    {
        uint64_t v[64];
        uint64_t nz = 0;
        if (run.prune)
            nz = ops.level_reversals(a1, b1, a2, b2, m0, levels + 64 * ((size_t)g1 * S + w0),
                                     levels + 64 * ((size_t)g2 * S + w0), rm.highs_at(g1, w0), rm.highs_at(g2, w0),
                                     gap_scale_t::K, n, v);
        else
            for (size_t j = 0; j < n; j++) {
                v[j] = ((b1[j] & a2[j]) | (a1[j] & b2[j])) & (j ? ~(uint64_t)0 : m0);
                nz |= (uint64_t)(v[j] != 0) << j;
            }
        if (!nz)
            return;
        if (!run.prune) {
            for (; nz; nz &= nz - 1) {
                const size_t j = (size_t)std::countr_zero(nz);
                decide(g1, g2, w0 + j, v[j]);
            }
            return;
        }
        const float *e1 = rm.gaps_at(g1, w0), *e2 = rm.gaps_at(g2, w0);
        int64_t sure = 0;
        for (size_t j = (size_t)std::countr_zero(nz);
             (j = ops.gap_run(e1, e2, v, j, n, run.bound, run.sure_bound, r.absval, run.sure, &sure)) < n; j++)
            decide(g1, g2, w0 + j, v[j]);
        r.count += (int)sure;
    }
    // The partners v of word w whose means decide.
    void decide(int g1, int g2, size_t w, uint64_t v)
    {
        const float *d1 = rm.means(g1, w, v), *d2 = rm.means(g2, w, v);
        const rules_t &rules = run.t->rules;
        uint64_t pass = v & ops.dd_passes(d1, d2, rules.dd_threshold, rules.rd_threshold, rules.strong);
        r.count += _popcount(pass);
        for (; pass; pass &= pass - 1) {
            const int l = std::countr_zero(pass);
            const float DD = d2[l] - d1[l];
            const float ABS_DD = std::fabs(DD);
            if (ABS_DD > r.absval) {
                r.absval = ABS_DD;
                r.is_neg = DD < 0;
                r.which = (int)rm.partner(w, l) + 1;
            }
        }
    }
};

// The records of block B's rows against the partners of tiles k0 <= k <
// k1, from zero, at rec (a row's NK after the other).
void block_records(const records_run_t &run, const row_block_t &B, uint32_t k0, uint32_t k1, stats_t *rec,
                   scratch_t &s)
{
    const columns_t &C = *run.C;
    const int G = run.G;
    const size_t S = C.stride;
    const uint32_t n = B.a1 - B.a0;
    const size_t rows_words = (size_t)n * S;
    memset(rec, 0, (size_t)n * (size_t)run.NK * sizeof(stats_t));
    for (uint32_t k = k0; k < k1 && run.NK; k++) {
        for (int g = 0; g < G; g++)
            _directions(C, g, B.a0, B.a1, k, s.above + g * rows_words, s.below + g * rows_words, s.seen);
        const uint32_t nt = C.tile_rows(k);
        const tile_sets_t Ts{s.above, s.below, rows_words, B.a0, k * C.tile, nt, (nt + 63) / 64};
        row_means_t rm(C, s.means, false, run.half);
        for (uint32_t a = B.a0; a < B.a1; a++) {
            rm.start(a, Ts, true, false);
            if (run.prune)
                rm.all_gaps(Ts.live, run.levels, s.levels);
            record_updater_t update{run, *C.ops, rm, s.levels, S, rec + (size_t)(a - B.a0) * run.NK};
            _walk_row(Ts, G, S, a, 0, update);
        }
    }
}

// A record over later partners after one over earlier ones: the counts
// add, and the later strongest replaces the earlier only when stronger,
// as it would have partner by partner.
void append(stats_t &r, const stats_t &later)
{
    r.count += later.count;
    if (later.absval > r.absval) {
        r.absval = later.absval;
        r.is_neg = later.is_neg;
        r.which = later.which;
    }
}

// Text of one row: three heads and newlines, and per group pair a count
// and a partner (at most the digits of R each) and a value (|DD| < 2:
// "+x.xxx"), each after a tab.
size_t row_text_bytes(uint32_t R, int64_t NK) { return 9 + (size_t)NK * (2 * (size_t)digits(R) + 9); }

// A unit of work is a block against a part of the partner tiles: at
// most 8 parts (when blocks alone are fewer than keep the threads busy, or
// large blocks cost less than many), chosen with the blocks' rows.
int64_t most_parts(const columns_t &C, int active)
{
    return std::max<int64_t>(1, std::min<int64_t>({(int64_t)C.ntiles, (int64_t)active, 8}));
}

// Blocks in flight, each in a slot: twice the threads' blocks, and with
// parts two more, for the parts of the oldest ones still out.
int64_t window_of(int64_t P, int active)
{
    return P == 1 ? 2 * (int64_t)active : 2 * (((int64_t)active + P - 1) / P) + 2;
}

// The slots' bytes per row of a block, all slots together, with P parts:
// each slot's records of every part, its results, and the programs' text
// of it (with where each row's ends).
size_t slot_bytes(int64_t P, int active, int64_t NK, uint32_t R)
{
    return (size_t)window_of(P, active) * ((size_t)NK * (sizeof(participation_t) + (size_t)P * sizeof(stats_t)) +
                                           row_text_bytes(R, NK) + sizeof(size_t));
}

// What a block costs whatever its rows, in rows: its sweeps of the
// partner tiles (one thread, tiles of 1,024: halving the blocks costs 140
// rows' time a block with 12,000 x 128 and 9 groups, 300 on bladder's
// 22,283 x 57 and 7 groups).
constexpr uint32_t BLOCK_OVERHEAD = 200;

// All threads' memory within 192 MB.
constexpr size_t BUDGET = (size_t)192 << 20;

} // namespace

void _participation_values(const rank_matrix_t *m, const options_t &opt, control_t &ctl,
                           const sink_t<participation_rows_t> &sink)
{
    const int G = (int)m->groups;
    const int64_t NK = _nchoose2(G);
    const uint32_t R = m->rows;
    // The columns are laid out here and prepared by the run's threads
    // (below); the row means are allocated whenever the rules may prune
    // (as they would with no tiny value) and computed when they do.
    columns_t C;
    const columns_owner_t own(&C);
    _plan_columns(m, _tile_rows(opt.tuning), &C, opt.simd);
    if (_rules(opt.rules, 1.0f, m->group_size, G).prune)
        _plan_row_means(&C, (size_t)128 << 20);
    kernel_rules_t t{};
    records_run_t run;
    run.C = &C;
    run.t = &t;
    run.G = G;
    run.NK = NK;

    // Per fixed row and thread: its bitsets for one tile, and its share
    // of the slots (with the parts that take the most).  Per thread: the
    // mean differences of one row against one tile.  Many small groups
    // (mdd_wide.h): a row's records and text, and the partner sets of a
    // thread.
    const bool wide = _mdd_wide(m, opt.tuning);
    const uint32_t lanes = wide ? _mdd_wide_lanes(G, R, opt.tuning.wide_lanes) : 0;
    const int threads = omp_get_max_threads();
    size_t slots_row = 0;
    for (int64_t p = 1; !wide && p <= most_parts(C, threads); p++)
        slots_row = std::max(slots_row, slot_bytes(p, threads, NK, R));
    const size_t row_bytes = wide ? (size_t)NK * sizeof(participation_t) + 2 * row_text_bytes(R, NK)
                                  : (size_t)G * C.stride * 16 + (slots_row + (size_t)threads - 1) / (size_t)threads;
    size_t at[scratch_t::AT];
    const size_t fixed_bytes = wide ? _mdd_wide_bytes(G, lanes) : scratch_t::plan(C, G, 0, at);
    const size_t share = BUDGET / (size_t)threads;
    uint32_t most = C.tile;
    if (opt.tuning.mdd_block && opt.tuning.mdd_block < most)
        most = opt.tuning.mdd_block;
    const uint32_t first = _first_row(opt), last = _last_row(opt, R);
    // Blocks as large as the memory allows, as small as keeps the threads
    // busy to the end with the blocks' parts, of 64 rows or more.  The last
    // part of a block done puts its records together, part after part.
    const split_t split = _quickest_split(C, first, last,
                                          _block_rows(row_bytes, share > fixed_bytes ? share - fixed_bytes : 0, most),
                                          threads, 64, BLOCK_OVERHEAD, wide ? 1 : most_parts(C, threads));
    const uint32_t nA = split.rows;
    const int64_t P = split.parts;
    const int active = _threads_within((size_t)nA * row_bytes + fixed_bytes, BUDGET, threads);

    const std::vector<row_block_t> blocks = _row_blocks(C, first, last, nA);
    const int64_t nb = (int64_t)blocks.size();
    const int64_t units = nb * P;

    // Many small groups: a block's records are tens of megabytes, one slot
    // a thread.
    const int64_t window = wide ? active : window_of(P, active);
    const size_t slot_cells = (size_t)nA * (size_t)NK;
    const buffer_t<participation_t> cells((size_t)window * slot_cells + 1, "the group-pair records of \"mdd\"");
    const buffer_t<stats_t> parts(wide ? 1 : (size_t)window * (size_t)P * slot_cells + 1,
                                  "the group-pair records of \"mdd\"");
    std::vector<std::atomic<int>> parts_done((size_t)window);
    for (std::atomic<int> &d : parts_done)
        d.store(0);
    std::atomic<int64_t> next_unit{0};
    auto batch = [&](int64_t I) {
        const row_block_t &B = blocks[(size_t)I];
        return participation_rows_t{B.a0, B.a1 - B.a0, NK, cells + (size_t)(I % window) * slot_cells};
    };
    if (sink.open)
        sink.open(window);
    sequence_t seq(nb, window, &ctl.stop);
    auto write = [&](int64_t I) {
        if (sink.write)
            sink.write(batch(I), I % window);
    };
    std::vector<scratch_t> scratch;
    std::vector<mdd_wide_scratch_t> wide_scratch;
    scratch.reserve((size_t)active);
    for (int i = 0; i < active; i++)
        if (wide)
            wide_scratch.push_back(_mdd_wide_scratch(G, lanes));
        else
            scratch.emplace_back(C, G, nA);
    column_pieces_t pieces(m, &C, active);
    std::atomic<uint64_t> next_piece{0};
    auto take_units = [&](int me) {
        _guarded(ctl, [&] {
            for (int64_t u; !seq.stopped() && (u = next_unit.fetch_add(1)) < units;) {
                const int64_t I = u / P, p = u % P;
                if (!seq.wait_slot(I))
                    break;
                const row_block_t &B = blocks[(size_t)I];
                const uint32_t n = B.a1 - B.a0;
                if (wide) {
                    _records_wide(m, t, *C.ops, B.a0, B.a1, cells + (size_t)(I % window) * slot_cells,
                                  wide_scratch[(size_t)me]);
                    if (sink.render)
                        sink.render(batch(I), I % window);
                    seq.finish(I, write);
                    ctl.add((int64_t)n * (m->rows - 1));
                    continue;
                }
                scratch_t &s = scratch[(size_t)me];
                stats_t *const rec = parts + (size_t)(I % window) * (size_t)P * slot_cells;
                block_records(run, B, (uint32_t)(p * C.ntiles / P), (uint32_t)((p + 1) * C.ntiles / P),
                              rec + (size_t)p * slot_cells, s);
                std::atomic<int> &done = parts_done[(size_t)(I % window)];
                if (done.fetch_add(1, std::memory_order_acq_rel) != P - 1)
                    continue;
                done.store(0, std::memory_order_relaxed);
                participation_t *out = cells + (size_t)(I % window) * slot_cells;
                for (size_t i = 0; i < (size_t)n * (size_t)NK; i++) {
                    stats_t r = rec[i];
                    for (int64_t q = 1; q < P; q++)
                        append(r, rec[(size_t)q * slot_cells + i]);
                    out[i] = participation_t{r.count, r.is_neg ? -r.absval : r.absval, (int64_t)r.which - 1};
                }
                if (sink.render)
                    sink.render(batch(I), I % window);
                seq.finish(I, write);
                ctl.add((int64_t)n * (m->rows - 1));
            }
        });
    };

    ctl.start((int64_t)(last > first ? last - first : 0) * (R ? R - 1 : 0));
    // One parallel region: the columns' pieces, then (after the rules that
    // follow from the smallest value) the row means, then the units.  Each
    // step waits for the last at a barrier; neither throws.
#pragma omp parallel num_threads(active)
    {
        const int me = omp_get_thread_num();
        for (uint64_t i; (i = next_piece.fetch_add(1)) < pieces.count();)
            pieces.run(i, me);
#pragma omp barrier
#pragma omp single
        {
            pieces.finish();
            t = _rules(opt.rules, C.min_value, m->group_size, G);
            static_cast<pruning_t &>(run) = _pruning(t, _can_prune(t.prune, t.dd, C));
            if (run.prune)
                run.levels = _gap_scale(run.bound);
        }
        if (t.prune) {
            const uint64_t items = _row_mean_items(C);
#pragma omp for schedule(dynamic, 1)
            for (uint64_t it = 0; it < items; it++)
                _row_mean_item(&C, it);
        }
        take_units(me);
    }
}

} // namespace rp::engine
