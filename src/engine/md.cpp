// "md": marginalised delta by column group, on every core.  For each group
// in turn, blocks of rows get their direction bitsets against all later
// rows (partners above a row give digit 4, those below digit 0); the
// block's lines are then formatted in segments of about md_item_pairs
// digits, on any thread, into bounded slots that go out in order; the
// writer adds the group line's head and histogram.  The row-pair flags are
// kept as bits and turned into digits when written.
#include "engine/engine.h"
#include "engine/alloc.h"
#include "engine/control.h"
#include "engine/directions.h"
#include "engine/format.h"
#include "engine/output.h"
#include "engine/parts.h"
#include "engine/prepared.h"
#include "engine/progress.h"
#include "engine/sequence.h"
#include "engine/blocks.h"
#include "engine/pipeline.h"
#include "core/primitives.h"
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <omp.h>
#include <vector>

namespace rp::engine {

namespace {

// flags |= v at bit q.
inline void or_flags(uint64_t *flags, int64_t q, uint64_t v)
{
    if (!v)
        return;
    auto put = [&](int64_t w, uint64_t x) {
        if (x && (__atomic_load_n(&flags[w], __ATOMIC_RELAXED) | x) != __atomic_load_n(&flags[w], __ATOMIC_RELAXED))
            __atomic_fetch_or(&flags[w], x, __ATOMIC_RELAXED);
    };
    const int sh = (int)(q & 63);
    put(q >> 6, v << sh);
    if (sh)
        put((q >> 6) + 1, v >> (64 - sh));
}

} // namespace

namespace {

struct block_t {
    uint32_t a0, a1;              // rows, inside one tile
    int64_t seg0, segments;       // its segments: runs of rows
};

struct segment_t {
    uint32_t r0, r1;              // rows
    uint32_t block;
};

// The bitsets of the items made ahead within 64 MB, the output slots
// within 96 MB, a block's bitsets within 8 MB: with the flags and the
// copy of the matrix, within the programs' bound at any thread count.
constexpr size_t AHEAD_BYTES = (size_t)64 << 20, SLOT_BYTES = (size_t)96 << 20, BITS_BYTES = (size_t)8 << 20;

// Block b's segments (number `index`): runs of whole rows with at most
// `budget` pairs (at least one row), appended; the most pairs of one.
int64_t row_segments(uint32_t R, const block_t &b, int64_t budget, uint32_t index, std::vector<segment_t> &segs)
{
    budget = std::max<int64_t>(1, budget);
    int64_t widest = 1;
    for (uint32_t r = b.a0; r < b.a1;) {
        uint32_t e = r + 1;
        int64_t n = R - 1 - r;
        while (e < b.a1 && n + (R - 1 - e) <= budget)
            n += R - 1 - e++;
        segs.push_back(segment_t{r, e, index});
        widest = std::max(widest, n);
        r = e;
    }
    return widest;
}

// What formatting a segment reads, the same for every segment.
struct md_run_t {
    const rank_matrix_t *m = nullptr;
    const columns_t *C = nullptr;
    const kernel_rules_t *t = nullptr;
    uint32_t R = 0;
    int64_t q_first = 0;      // the run's first pair
    uint8_t digit2 = 0;       // base + 2: the digit of a pair without direction
    uint64_t *flags = nullptr;
};

// A block-group's bitsets: tile k's sets of the block's rows a0 .. a0 + n - 1
// start at ((k - j) n) stride, j the block's tile.
struct md_block_sets_t {
    const uint64_t *above, *below;
    uint32_t a0, n;
};

// The bins of pairs (a, pk + s), s from `from` on, for the run of 64 from
// s: the partners above (up), below (dn), and with the mean differences
// when the directions alone do not decide, bins 1 and 3 as well.
inline void span_bins(const md_run_t &run, int g, uint32_t a, uint32_t pk, uint32_t s, uint64_t &up, uint64_t &dn,
                      uint64_t &b1, uint64_t &b3)
{
    const rank_matrix_t *m = run.m;
    const columns_t &C = *run.C;
    const float *pa = _row_ptr(m, (int)a) + C.gcol[g];
    const int N1 = (int)m->group_size[g];
    uint64_t b0 = 0, b4 = 0;
    for (uint64_t v = up | dn; v; v &= v - 1) {
        const int l = std::countr_zero(v);
        float D1 = 0.0f;
        if (_mean_difference(pa, _row_ptr(m, (int)(pk + s + l)) + C.gcol[g], N1, &D1) != 0 &&
            std::fabs(D1) > run.t->rd) {
            switch (_discretize(run.t->rules, D1)) {
            case 0: b0 |= (uint64_t)1 << l; break;
            case 1: b1 |= (uint64_t)1 << l; break;
            case 3: b3 |= (uint64_t)1 << l; break;
            default: b4 |= (uint64_t)1 << l; break;
            }
        }
    }
    up = b4;
    dn = b0;
}

// Segment sg of group g: its bins as bytes into chars (pair q at
// chars[q - base]; none when null), its flags, its histogram added to h
// (bins 0, 1, 3, 4).
void segment_bins(const md_run_t &run, int g, const md_block_sets_t &B, const segment_t &sg, uint8_t *chars,
                  int64_t base, int64_t h[5])
{
    const columns_t &C = *run.C;
    const kernel_rules_t &t = *run.t;
    const size_t S = C.stride;
    const uint32_t R = run.R, j = B.a0 / C.tile, n = B.n;
    uint64_t *const flags = run.flags;
    for (uint32_t a = sg.r0; a < sg.r1; a++) {
        // Pair (a, pk + s) sits at q0 + s in the row-pair order.
        for (uint32_t k = j; k < C.ntiles; k++) {
            const size_t at = ((size_t)(k - j) * n + (a - B.a0)) * S;
            const uint64_t *A = B.above + at, *Bw = B.below + at;
            const uint32_t pk = k * C.tile, nt = C.tile_rows(k);
            const uint32_t from = k == j ? a + 1 - pk : 0;
            const int64_t q0 = _pairs_before(R, a) - run.q_first + (int64_t)pk - a - 1;
            if (t.dir_only) {
                // The bins are the sets themselves (no bits past the
                // tile's rows): counted by whole words, the digits made
                // from them in one span.
                const uint64_t m0 = ~(uint64_t)0 << (from % 64);
                h[0] += C.ops->count_either(Bw, Bw, from / 64, (nt + 63) / 64, m0);
                h[4] += C.ops->count_either(A, A, from / 64, (nt + 63) / 64, m0);
                if (chars && from < nt)
                    C.ops->digit_span(A, Bw, S, from, nt, run.digit2, chars + (q0 + from - base));
                if (flags)
                    for (uint32_t s = from; s < nt; s += 64) {
                        const uint32_t cnt = nt - s < 64 ? nt - s : 64;
                        const uint64_t live = cnt == 64 ? ~(uint64_t)0 : ((uint64_t)1 << cnt) - 1;
                        or_flags(flags, q0 + s, (_bits_at(A, S, s) | _bits_at(Bw, S, s)) & live);
                    }
                continue;
            }
            for (uint32_t s = from; s < nt; s += 64) {
                const uint32_t cnt = nt - s < 64 ? nt - s : 64;
                const uint64_t live = cnt == 64 ? ~(uint64_t)0 : ((uint64_t)1 << cnt) - 1;
                uint64_t up = _bits_at(A, S, s) & live, dn = _bits_at(Bw, S, s) & live;
                uint64_t b1 = 0, b3 = 0;
                if (up | dn)
                    span_bins(run, g, a, pk, s, up, dn, b1, b3);
                h[0] += _popcount(dn);
                h[4] += _popcount(up);
                if (b1 | b3) {
                    h[1] += _popcount(b1);
                    h[3] += _popcount(b3);
                }
                const int64_t q = q0 + s;
                if (chars)
                    C.ops->digits64(dn, b1, b3, up, run.digit2, cnt, chars + (q - base));
                if (flags)
                    or_flags(flags, q, up | dn | b1 | b3);
            }
        }
    }
}

// The flags of the run's P pairs as bytes, in blocks the size of a slot
// (a multiple of 8 but for the last), made on every core, handed on in
// order; `slot_text` (`slots` slots of `widest` bytes) holds them when a
// block fits there.
void stream_flags(const dir_ops_t &ops, const uint64_t *flags, int64_t P, int64_t widest, int64_t flag_slots, uint8_t *slot_text,
                  control_t &ctl, const md_sinks_t &sinks)
{
    const int64_t block = widest >= 8 ? widest / 8 * 8 : 8;
    buffer_t<uint8_t> own_bytes;
    uint8_t *bytes = slot_text;
    if (block > widest) {
        own_bytes = buffer_t<uint8_t>((size_t)block * (size_t)flag_slots, "the output buffer of \"md\"");
        bytes = own_bytes;
    }
    const int64_t nblocks = (P + block - 1) / block;
    auto flag_batch = [&](int64_t j) {
        return md_flags_t{j * block, P - j * block < block ? P - j * block : block, bytes + (size_t)(j % flag_slots) * block};
    };
    if (sinks.flag_stream.open)
        sinks.flag_stream.open(flag_slots);
    sequence_t fseq(nblocks, flag_slots, &ctl.stop);
#pragma omp parallel
    _guarded(ctl, [&] {
        for (int64_t i; (i = fseq.take()) >= 0;) {
            const md_flags_t f = flag_batch(i);
            ops.flag_bytes(flags, f.first_pair, f.n, sinks.base, bytes + (size_t)(i % flag_slots) * block);
            if (sinks.flag_stream.render)
                sinks.flag_stream.render(f, i % flag_slots);
            fseq.finish(i, [&](int64_t j) {
                if (sinks.flag_stream.write)
                    sinks.flag_stream.write(flag_batch(j), j % flag_slots);
            });
        }
    });
}

// The run's blocks of rows whose bitsets against every later partner fit
// 8 MB, and their segments: runs of whole rows with at most md_item_pairs
// pairs (at least one row); the most pairs of a segment.  The same for
// every group.
int64_t plan_blocks(const columns_t &C, uint32_t first, uint32_t last, int64_t item_pairs, std::vector<block_t> &blocks,
                    std::vector<segment_t> &segs)
{
    const size_t row_bits = 16 * (size_t)(C.ntiles ? C.ntiles : 1) * C.stride;
    const uint32_t nA = _block_rows(row_bits, BITS_BYTES, C.tile);
    int64_t widest = 1;
    for (const row_block_t &rb : _row_blocks(C, first, last, nA)) {
        block_t b{rb.a0, rb.a1, (int64_t)segs.size(), 0};
        widest = std::max(widest, row_segments(C.rows, b, item_pairs, (uint32_t)blocks.size(), segs));
        b.segments = (int64_t)segs.size() - b.seg0;
        blocks.push_back(b);
    }
    return widest;
}

} // namespace

int64_t _md_values(const rank_matrix_t *m, const options_t &opt, control_t &ctl, const md_sinks_t &sinks)
{
    const int G = (int)m->groups;
    const uint32_t R = m->rows;
    const uint32_t first = _first_row(opt), last = _last_row(opt, R);
    // The run's pairs: P of them from pair q_first on; the flags hold them
    // from bit 0.
    const int64_t q_first = _pairs_before(R, first), P = _pairs_before(R, last) - q_first;
    buffer_t<uint64_t> flags;
    if (sinks.flags)
        flags = buffer_t<uint64_t>((size_t)(P + 63) / 64 + 1, "the row-pair flags of \"md\"", true);
    // The copy of the columns is made in pieces on the run's threads, as
    // their first units: a make unit waits for its two tiles' pieces, the
    // use units for the rules, which follow from the smallest value of all
    // (set by the thread that finishes the last piece).
    columns_t C;
    const columns_owner_t own(&C);
    _plan_columns(m, _tile_rows(opt.tuning), &C, opt.simd);
    const int threads = std::max(1, omp_get_max_threads());
    column_pieces_t pieces(m, &C, threads);
    const uint64_t np = pieces.count();
    std::atomic<uint64_t> next_piece{0}, pieces_done{0};
    std::atomic<bool> rules_set{false};
    kernel_rules_t t{};
    auto set_rules = [&] {
        pieces.finish();
        t = _rules(opt.rules, C.min_value, m->group_size, G);
        rules_set.store(true, std::memory_order_release);
    };
    if (!np)
        set_rules();
    const size_t S = C.stride;

    std::vector<block_t> blocks;
    std::vector<segment_t> segs;
    const int64_t widest = plan_blocks(C, first, last, opt.tuning.md_item_pairs, blocks, segs);
    const int64_t nb = (int64_t)blocks.size(), ns = (int64_t)segs.size();
    auto first_pair = [&](const segment_t &sg) { return _pairs_before(R, sg.r0) - q_first; };
    auto seg_pairs = [&](const segment_t &sg) { return _pairs_before(R, sg.r1) - _pairs_before(R, sg.r0); };

    const int64_t fit = std::max<int64_t>(1, (int64_t)(SLOT_BYTES / (size_t)widest));
    const int64_t window = std::min<int64_t>(2 * (int64_t)threads + 2, fit);
    const int64_t flag_slots = std::min<int64_t>(2 * (int64_t)threads, fit);
    const int64_t slots = window > flag_slots ? window : flag_slots;
    const buffer_t<uint8_t> slot_text(sinks.bins || sinks.flags ? (size_t)slots * (size_t)widest : 1,
                                      "the output buffer of \"md\"");
    auto text = [&](int64_t slot) { return slot_text + (size_t)slot * (size_t)widest; };
    std::vector<int64_t> hist(5 * (size_t)window);
    int64_t total[5] = {0, 0, 0, 0, 0};
    auto group_end = [&](int g) {
        if (sinks.group_done)
            sinks.group_done(g, total);
        for (int b = 0; b < 5; b++)
            total[b] = 0;
    };
    // Output item i: group i / ns, segment i % ns.
    auto segment = [&](int64_t i) {
        const segment_t &sg = segs[(size_t)(i % ns)];
        const int64_t slot = i % window;
        return md_segment_t{(int)(i / ns), first_pair(sg), seg_pairs(sg), sinks.bins ? text(slot) : nullptr,
                            &hist[5 * (size_t)slot]};
    };
    if (sinks.segments.open)
        sinks.segments.open(window);
    auto write = [&](int64_t i) {
        const md_segment_t b = segment(i);
        if (sinks.segments.write)
            sinks.segments.write(b, i % window);
        for (int k = 0; k < 5; k++)
            total[k] += b.hist[k];
        if (i % ns == ns - 1)
            group_end(b.group);
    };
    // A group without rows still has its bins.
    if (ns == 0)
        for (int g = 0; g < G; g++)
            group_end(g);

    // Items: block-group u = g * nb + b.  Its make units, one per partner
    // tile from the block's own on, build its bitsets into buffer
    // u % buffers (a wide matrix's block takes many columns of sweeps: in
    // one unit, the item's use units and the buffers behind it would wait
    // for one thread); its use units format its segments, in the order of
    // pipeline.h, the bitsets of `lead` items ahead.  With more than one
    // thread the ring has a spare buffer, so that an item's make units do
    // not wait for the use units handed out just before them.
    const int64_t nu = (int64_t)G * nb;
    uint32_t nA = 1;
    for (const block_t &b : blocks)
        nA = std::max(nA, b.a1 - b.a0);
    const size_t buf_words = (size_t)nA * (C.ntiles ? C.ntiles : 1) * S;
    const int64_t fit_bits = (int64_t)(AHEAD_BYTES / (16 * buf_words));
    const int64_t spare = threads > 1 && fit_bits >= 3 ? 1 : 0;
    const int64_t lead = std::clamp<int64_t>(fit_bits - 1 - spare, 1, threads);
    pipeline_t pipe(nu, lead, [&](int64_t u) { return (int64_t)(C.ntiles - blocks[(size_t)(u % nb)].a0 / C.tile); },
                    [&](int64_t u) { return blocks[(size_t)(u % nb)].segments; }, spare);
    std::vector<buffer_t<uint64_t>> bits;
    for (int64_t i = 0; i < pipe.buffers(); i++)
        bits.emplace_back(2 * buf_words + 1, "the direction bitsets of \"md\"");
    sequence_t seq((int64_t)G * ns, window, &ctl.stop);
    md_run_t run;
    run.m = m;
    run.C = &C;
    run.t = &t;
    run.R = R;
    run.q_first = q_first;
    run.digit2 = (uint8_t)(sinks.base + 2);
    run.flags = flags;
    ctl.start(P * G);
#pragma omp parallel num_threads(threads)
    _guarded(ctl, [&] {
        const int me = omp_get_thread_num();
        for (uint64_t p; !ctl.stopped() && (p = next_piece.fetch_add(1)) < np;) {
            pieces.run(p, me);
            if (pieces_done.fetch_add(1) + 1 == np)
                set_rules();
        }
        const buffer_t<uint64_t> seen(_sweep_words(C), "the direction bitsets of \"md\"");
        for (pipeline_t::unit_t U; pipe.next(U, ctl);) {
            const int g = (int)(U.item / nb);
            const block_t &B = blocks[(size_t)(U.item % nb)];
            const uint32_t j = B.a0 / C.tile, n = B.a1 - B.a0;
            uint64_t *const above = bits[(size_t)pipe.buffer(U.item)], *const below = above + buf_words;
            // Tile k's sets of the block's rows start at ((k - j) n) S.
            if (U.make) {
                const uint32_t k = j + (uint32_t)U.part;
                if (!pieces.wait(j, ctl.stop) || !pieces.wait(k, ctl.stop) || !pipe.may_make(U.item, ctl))
                    break;
                _directions(C, g, B.a0, B.a1, k, above + (size_t)(k - j) * n * S, below + (size_t)(k - j) * n * S, seen);
                pipe.made(U.item);
                continue;
            }
            const segment_t &sg = segs[(size_t)(B.seg0 + U.part)];
            const int64_t i = (int64_t)g * ns + B.seg0 + U.part, slot = i % window;
            for (int rounds = 0; !rules_set.load(std::memory_order_acquire) && !ctl.stopped();)
                _wait_a_while(rounds);
            if (!seq.wait_slot(i) || !pipe.may_use(U.item, ctl))
                break;
            int64_t h[5] = {0, 0, 0, 0, 0};
            const md_block_sets_t sets{above, below, B.a0, n};
            segment_bins(run, g, sets, sg, sinks.bins ? text(slot) : nullptr, first_pair(sg), h);
            int64_t *hs = &hist[5 * (size_t)slot];
            hs[0] = h[0];
            hs[1] = h[1];
            hs[3] = h[3];
            hs[4] = h[4];
            hs[2] = seg_pairs(sg) - h[0] - h[1] - h[3] - h[4];
            if (sinks.segments.render)
                sinks.segments.render(segment(i), slot);
            pipe.used(U.item);
            seq.finish(i, write);
            ctl.add(seg_pairs(sg));
        }
    });
    bits.clear();

    if (!sinks.flags || ctl.stopped())
        return -1;
    stream_flags(*C.ops, flags, P, widest, flag_slots, slot_text, ctl, sinks);
    // The informative pairs, counted on every core with the target's
    // popcount (one thread took 15 ms for bladder's 3.9 M words).
    const int64_t words = (P + 63) / 64, CHUNK = (int64_t)1 << 15;
    int64_t informative = 0;
#pragma omp parallel for schedule(static) reduction(+ : informative)
    for (int64_t w0 = 0; w0 < words; w0 += CHUNK)
        informative += C.ops->count_either(flags, flags, (size_t)w0, (size_t)std::min(words, w0 + CHUNK), ~(uint64_t)0);
    return P - informative;
}

} // namespace rp::engine
