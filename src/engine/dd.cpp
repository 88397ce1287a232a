// "dd": exhaustive delta-delta, on every core.
//
// Items are blocks of rows inside one tile; an item meets every later
// partner tile, and the direction bitsets of all groups give each pair's
// counted reversals: with a test that passes every reversal, the product
// of the number of groups where the partner is above and the number where
// it is below; otherwise the reversing group pairs from word operations,
// tested on their mean differences (computed once per row, group and run
// of 64 partners, in the literal order).  The block's counts then become
// its lines, in segments of about out_bytes, each handed on in order
// through the bounded ring of sequence.h.  With -x a line whose pair counts
// a reversal is recomputed for its cells, the literal way.
#include "engine/engine.h"
#include "engine/alloc.h"
#include "engine/control.h"
#include "engine/dd_wide.h"
#include "engine/directions.h"
#include "engine/output.h"
#include "engine/parts.h"
#include "engine/prepared.h"
#include "engine/progress.h"
#include "engine/format.h"
#include "engine/sequence.h"
#include "core/primitives.h"
#include "core/fail.h"
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <omp.h>
#include <vector>

namespace rp::engine {

namespace {

struct block_t {
    uint32_t a0, a1;
    int64_t lines, seg0, segments;
};

// The counts of all-passing reversals: the groups above times those below
// (at most 127 x 128 with fewer than 256 groups: never in 32 bits).
void put_products(const dir_ops_t &o, const uint64_t *A, const uint64_t *B, size_t gs, int G, size_t w0, size_t w1,
                  uint8_t *na, uint8_t *nb, uint32_t from, uint32_t to, uint8_t *p)
{
    o.group_products8(A, B, gs, G, w0, w1, na, nb, from, to, p);
}
void put_products(const dir_ops_t &o, const uint64_t *A, const uint64_t *B, size_t gs, int G, size_t w0, size_t w1,
                  uint8_t *na, uint8_t *nb, uint32_t from, uint32_t to, uint16_t *p)
{
    o.group_products16(A, B, gs, G, w0, w1, na, nb, from, to, p);
}
void put_products(const dir_ops_t &, const uint64_t *, const uint64_t *, size_t, int, size_t, size_t, uint8_t *,
                  uint8_t *, uint32_t, uint32_t, uint32_t *)
{
}

// Counts per pair of a block: cnt[(a - a0) * R + b], b > a.
template <class T>
void count_block(const rank_matrix_t *m, const columns_t &C, const kernel_rules_t &t, const block_t &B, T *cnt,
                 uint64_t *above, uint64_t *below, uint64_t *seen, float *D, uint8_t *have, float *E, uint8_t *have_e, uint64_t *H, uint8_t *na,
                 uint8_t *nb, int64_t *colm_local, int64_t *col_margin)
{
    const int G = (int)m->groups;
    const int64_t NK = _nchoose2(G);
    const uint32_t R = C.rows;
    const size_t S = C.stride;
    const uint32_t a0 = B.a0, a1 = B.a1, n = a1 - a0;
    const size_t rows_words = (size_t)n * S;
    const uint32_t j = a0 / C.tile;
    for (uint32_t a = a0; a < a1; a++)
        memset(cnt + (size_t)(a - a0) * R + a + 1, 0, (size_t)(R - a - 1) * sizeof(T));
    auto add_colm = [&](int64_t kk, int64_t v) {
        if (!v)
            return;
        if (colm_local)
            colm_local[kk] += v;
        else
            __atomic_fetch_add(&col_margin[kk], v, __ATOMIC_RELAXED);
    };
    const bool products = t.all_pass && G <= 255 && sizeof(T) <= 2;
    const bool prune = !t.all_pass && _can_prune(t.prune, t.dd, C);
    const float bound = t.dd_bound;
    // Above dd (1 + 2^-8) the test passes, when the strong test adds
    // nothing (RD_THRESHOLD 0: a consistent pair's mean is never 0 here).
    const bool sure = !t.rules.strong || t.rd == 0.0f;
    const float sure_bound = t.dd * (1.0f + 0x1p-8f);
    const float half = bound / 2;
    for (uint32_t k = j; k < C.ntiles && NK; k++) {
        for (int g = 0; g < G; g++)
            _directions(C, g, a0, a1, k, above + g * rows_words, below + g * rows_words, seen);
        const uint32_t pk = k * C.tile, nt = C.tile_rows(k);
        const size_t live = (nt + 63) / 64;
        for (uint32_t a = a0; a < a1; a++) {
            const size_t off = (size_t)(a - a0) * S;
            const uint32_t from = k == j ? a + 1 - pk : 0;
            if (from >= nt)
                continue;
            const size_t w0 = from / 64;
            auto masked = [&](uint64_t v, size_t w) { return w == w0 ? v & (~(uint64_t)0 << (from % 64)) : v; };
            T *crow = cnt + (size_t)(a - a0) * R + pk;
            if (products) {
                // Groups above and below per partner, a byte each, and
                // their product.
                put_products(*C.ops, above + off, below + off, rows_words, G, w0, live, na, nb, from, nt, crow);
                int64_t kk = 0;
                for (int g1 = 0; g1 < G - 1; g1++) {
                    const uint64_t *A1 = above + g1 * rows_words + off, *B1 = below + g1 * rows_words + off;
                    for (int g2 = g1 + 1; g2 < G; g2++, kk++) {
                        const uint64_t *A2 = above + g2 * rows_words + off, *B2 = below + g2 * rows_words + off;
                        add_colm(kk, C.ops->count_reversals(A1, B1, A2, B2, w0, live, ~(uint64_t)0 << (from % 64)));
                    }
                }
                continue;
            }
            if (!t.all_pass)
                memset(have, 0, (size_t)G * S);
            if (prune)
                memset(have_e, 0, (size_t)G * S);
            auto gaps = [&](int g, size_t w) -> const float * {
                float *e = E + (size_t)g * C.tile + 64 * w;
                if (!have_e[(size_t)g * S + w]) {
                    _mean_gaps(C, g, a, pk + 64 * (uint32_t)w, e);
                    H[(size_t)g * S + w] = _mask_above(e, half);
                    have_e[(size_t)g * S + w] = 1;
                }
                return e;
            };
            auto means = [&](int g, size_t w) -> const float * {
                float *d = D + (size_t)g * C.tile + 64 * w;
                if (!have[(size_t)g * S + w]) {
                    const uint32_t cn = nt - 64 * (uint32_t)w < 64 ? nt - 64 * (uint32_t)w : 64;
                    _mean_differences(C, g, a, pk + 64 * (uint32_t)w, cn, true, d);
                    have[(size_t)g * S + w] = 1;
                }
                return d;
            };
            int64_t kk = 0;
            for (int g1 = 0; g1 < G - 1; g1++) {
                const uint64_t *A1 = above + g1 * rows_words + off, *B1 = below + g1 * rows_words + off;
                bool any = false;
                for (size_t w = w0; w < live && !any; w++)
                    any = masked(A1[w] | B1[w], w) != 0;
                if (!any) {
                    kk += G - g1 - 1;
                    continue;
                }
                for (int g2 = g1 + 1; g2 < G; g2++, kk++) {
                    const uint64_t *A2 = above + g2 * rows_words + off, *B2 = below + g2 * rows_words + off;
                    int64_t c = 0;
                    for (size_t w = w0; w < live; w++) {
                        uint64_t v = masked((B1[w] & A2[w]) | (A1[w] & B2[w]), w);
                        if (!v)
                            continue;
                        if (t.all_pass) {
                            c += _popcount(v);
                            for (; v; v &= v - 1)
                                crow[64 * w + (size_t)std::countr_zero(v)]++;
                            continue;
                        }
                        if (prune) {
                            // Decided by the bound, but for those near dd.
                            // Either gap must exceed half the bound.
                            const float *e1 = gaps(g1, w), *e2 = gaps(g2, w);
                            v &= H[(size_t)g1 * S + w] | H[(size_t)g2 * S + w];
                            uint64_t check = 0;
                            T *const cw = crow + 64 * w;
                            for (; v; v &= v - 1) {
                                const int l = std::countr_zero(v);
                                const float U = e1[l] + e2[l];
                                const unsigned pass = sure & (U >= sure_bound);
                                cw[l] = (T)(cw[l] + pass);
                                c += pass;
                                check |= (uint64_t)((U > bound) & !pass) << l;
                            }
                            if (!(v = check))
                                continue;
                        }
                        const float *d1 = means(g1, w), *d2 = means(g2, w);
                        for (; v; v &= v - 1) {
                            const int l = std::countr_zero(v);
                            if (_dd_threshold_test(t.rules, d1[l], d2[l])) {
                                crow[64 * w + (size_t)l]++;
                                c++;
                            }
                        }
                    }
                    add_colm(kk, c);
                }
            }
        }
    }
}

// The reversals of pair (ra, rb), in group-pair order, as the literal loop
// decides them, from each group's direction and mean difference computed
// once (the function is pure); only the group pairs `keep` marks (null:
// all).  `dir` and `mean` are G entries of scratch.  Returns how many.
uint32_t pair_reversals(const rank_matrix_t *m, const rules_t &rules, const bool *keep, uint32_t ra, uint32_t rb,
                        int *dir, float *mean, std::vector<reversal_t> &out)
{
    const int G = (int)m->groups;
    const float *pa = _row_ptr(m, (int)ra);
    const float *pb = _row_ptr(m, (int)rb);
    size_t c = 0;
    for (int g = 0; g < G; g++) {
        mean[g] = 0.0f;
        dir[g] = _mean_difference(pa + c, pb + c, (int)m->group_size[g], &mean[g]);
        c += m->group_size[g];
    }
    uint32_t n = 0, k = 0;
    for (int g1 = 0; g1 < G; g1++) {
        const int R1 = dir[g1];
        if (R1 == 0) {
            k += (uint32_t)(G - g1 - 1);
            continue;
        }
        const float D1 = mean[g1];
        for (int g2 = g1 + 1; g2 < G; g2++, k++)
            if ((!keep || keep[k]) && IS_REVERSAL(R1, dir[g2]) && _dd_threshold_test(rules, D1, mean[g2])) {
                out.push_back(reversal_t{ra, rb, (uint32_t)g1, (uint32_t)g2, k, D1, mean[g2], mean[g2] - D1});
                n++;
            }
    }
    return n;
}

// Line `first` of a block: its row pair (ra, rb) and the counts of row ra.
template <class T>
const T *line_start(uint32_t R, const block_t &B, int64_t first, const T *cnt, uint32_t *ra, uint32_t *rb)
{
    uint32_t a = B.a0;
    while (first >= (int64_t)(R - 1 - a)) {
        first -= R - 1 - a;
        a++;
    }
    *ra = a;
    *rb = a + 1 + (uint32_t)first;
    return cnt + (size_t)(a - B.a0) * R;
}

// Segment storage: the counts of its pairs and, when asked, its reversals.
struct slot_t {
    buffer_t<uint32_t> counts;
    std::vector<reversal_t> reversals;
};

// The pairs [first, first + n) of a block, from its counts, into a slot.
template <class T>
dd_segment_t make_segment(const rank_matrix_t *m, const rules_t &rules, const dd_sinks_t &sinks, const block_t &B,
                          int64_t first, int64_t n, const T *cnt, int *dir, float *mean, slot_t &slot)
{
    const uint32_t R = m->rows;
    n = B.lines - first < n ? B.lines - first : n;
    uint32_t ra, rb;
    const T *crow = line_start(R, B, first, cnt, &ra, &rb);
    dd_segment_t seg{ra, rb, n, sinks.counts ? slot.counts.get() : nullptr, nullptr, 0, cnt, B.a0, (int)sizeof(T)};
    uint32_t *counts = slot.counts;
    const bool list = sinks.reversals || sinks.group_pairs;
    slot.reversals.clear();
    if (!sinks.counts && !list)
        return seg;     // the writer reads the block's counts in place
    for (int64_t l = 0; l < n; l++) {
        uint32_t count = crow[rb];
        if (list && count)
            count = pair_reversals(m, rules, sinks.group_pairs, ra, rb, dir, mean, slot.reversals);
        if (counts)
            counts[l] = count;
        if (++rb == R) {
            ra++;
            rb = ra + 1;
            crow += R;
        }
    }
    seg.reversals = slot.reversals.data();
    seg.nrev = slot.reversals.size();
    return seg;
}

template <class T>
void run(const rank_matrix_t *m, const options_t &opt, control_t &ctl, const dd_sinks_t &sinks, const columns_t &C,
         const kernel_rules_t &t, int64_t *col_margin)
{
    const int G = (int)m->groups;
    const int64_t NP = _nchoose2(G);
    const uint32_t R = m->rows;
    const size_t S = C.stride;

    // Rows per block: counts within dd_counts_bytes, bitsets within 8 MB.
    const size_t row_counts = (size_t)(R ? R : 1) * sizeof(T);
    const size_t row_bits = (size_t)(G ? G : 1) * S * 16;
    uint32_t nA = (uint32_t)std::clamp<size_t>(std::min(opt.tuning.dd_counts_bytes / row_counts, ((size_t)8 << 20) / row_bits),
                                               1, C.tile);

    // A pair's share of a segment: the writer's text, or what a line
    // without -x takes (two row numbers, the count, three separators, and
    // room for 16-byte copies of the row numbers).
    const size_t maxline = sinks.segment_bytes ? sinks.segment_bytes
                                               : 2 * (size_t)digits(R) + (size_t)digits((uint64_t)NP) + 3 + 16;
    const int64_t seg_lines = opt.tuning.out_bytes / maxline ? (int64_t)(opt.tuning.out_bytes / maxline) : 1;
    std::vector<block_t> blocks;
    int64_t nseg = 0;
    const uint32_t first = _first_row(opt), last = _last_row(opt, R);
    for (uint32_t j = first / C.tile; j < C.ntiles && j * C.tile < last; j++)
        for (uint32_t a0 = std::max(j * C.tile, first), end = std::min(j * C.tile + C.tile_rows(j), last); a0 < end;
             a0 += nA) {
            block_t b;
            b.a0 = a0;
            b.a1 = std::min(end, a0 + nA);
            b.lines = _pairs_before(R, b.a1) - _pairs_before(R, a0);
            b.segments = sinks.pairs ? (b.lines + seg_lines - 1) / seg_lines : 0;
            b.seg0 = nseg;
            nseg += b.segments;
            blocks.push_back(b);
        }
    // Units, taken in list order: count block b (into counts buffer
    // b % NB), make a segment of block b.  The list runs L blocks of
    // counting ahead: C(0) .. C(L-1), then C(b), F(b - L) for each further
    // block, then the last segments.  A unit waits only for units listed
    // before it: a segment for its block's counts and for its slot in the
    // ring, a count for the segments of the block that used its buffer.
    const int threads = omp_get_max_threads();
    const int64_t nb = (int64_t)blocks.size();
    // Counts buffers and output slots within 96 MB each.
    const size_t CAP = (size_t)96 << 20;
    const int64_t L = std::clamp<int64_t>((int64_t)(CAP / ((size_t)nA * row_counts + 1)) - 1, 1, threads), NB = L + 1;
    struct unit_t {
        int64_t block, segment;       // segment -1: count
    };
    std::vector<unit_t> units;
    auto add_format = [&](int64_t b) {
        for (int64_t s = 0; s < blocks[(size_t)b].segments; s++)
            units.push_back(unit_t{b, s});
    };
    for (int64_t b = 0; b < nb; b++) {
        units.push_back(unit_t{b, -1});
        if (b >= L)
            add_format(b - L);
    }
    for (int64_t b = std::max<int64_t>(0, nb - L); b < nb; b++)
        add_format(b);
    std::vector<std::atomic<int64_t>> counted((size_t)nb), formatted((size_t)nb);
    const int64_t nbuf = std::min<int64_t>(NB, std::max<int64_t>(nb, 1));
    std::vector<buffer_t<T>> cnt;
    for (int64_t i = 0; i < nbuf; i++)
        cnt.emplace_back((size_t)nA * (R ? R : 1) + 64, "the counts of \"dd\"");

    const size_t slot_bytes = (size_t)seg_lines * maxline + 64;
    const int64_t window = sinks.pairs ? std::clamp<int64_t>((int64_t)(CAP / slot_bytes), 2, 2 * (int64_t)threads) : 1;
    std::vector<slot_t> slots((size_t)window);
    if (sinks.pairs && sinks.counts)
        for (slot_t &s : slots)
            s.counts = buffer_t<uint32_t>((size_t)seg_lines, "the counts of \"dd\"");
    std::vector<dd_segment_t> made((size_t)window);
    if (sinks.segments.open)
        sinks.segments.open(window);
    sequence_t seq(nseg, window, &ctl.stop);
    auto write = [&](int64_t o) {
        if (sinks.segments.write)
            sinks.segments.write(made[(size_t)(o % window)], o % window);
        ctl.done.fetch_add(made[(size_t)(o % window)].n, std::memory_order_relaxed);
    };
    std::atomic<size_t> next{0};
    const bool local = NP <= ((int64_t)1 << 16);
    // Many small groups: pair by pair across them, with the sets of runs of
    // pairs instead of the tiles' bitsets.
    const bool wide = _dd_wide(m, opt.tuning);
    const uint32_t wide_pairs = wide ? _wide_pairs(G) : 0;

    // Per thread: bitsets, mean differences and bounds of one tile (or the
    // pair sets), the group-pair counters when few; as many threads as 64 MB
    // of these allow.
    const size_t thread_bytes = (wide ? _wide_bytes(G, wide_pairs)
                                      : (size_t)G * nA * S * 16 + (size_t)(G ? G : 1) * (C.tile * 8 + 10 * S)) +
                                (local ? (size_t)NP * 8 : 0) + 128 * S;
    const int active = (int)std::clamp<size_t>(((size_t)64 << 20) / thread_bytes, 1, (size_t)threads);
    // Progress: the pairs counted, and as many again once handed on.
    ctl.start((_pairs_before(R, last) - _pairs_before(R, first)) * (sinks.pairs ? 2 : 1));
#pragma omp parallel num_threads(active)
    _guarded(ctl, [&] {
        const size_t G1 = G ? G : 1, tile_sets = wide ? 0 : (size_t)G * nA * S, tile = wide ? 1 : C.tile;
        const char *bits = "the direction bitsets of \"dd\"", *means = "the mean differences of \"dd\"";
        const buffer_t<uint64_t> above(tile_sets + 1, bits), below(tile_sets + 1, bits), seen(S, bits);
        const buffer_t<float> D(G1 * tile, means), E(G1 * tile, means);
        wide_scratch_t pair_sets = wide ? _wide_scratch(G, wide_pairs) : wide_scratch_t{};
        const buffer_t<uint8_t> have(G1 * S, means), have_e(G1 * S, means);
        const buffer_t<uint64_t> H(G1 * S, means);
        const buffer_t<uint8_t> na(64 * S, "the counts of \"dd\""), nbv(64 * S, "the counts of \"dd\"");
        const buffer_t<int> dir(G1, "the reversals of \"dd\"");
        const buffer_t<float> mean(G1, "the reversals of \"dd\"");
        const buffer_t<int64_t> colm(local ? (size_t)NP + 1 : 0, "the group-pair counters of \"dd\"", true);
        for (size_t u; !ctl.stopped() && (u = next.fetch_add(1)) < units.size();) {
            const unit_t U = units[u];
            const block_t &B = blocks[(size_t)U.block];
            T *const c = cnt[(size_t)(U.block % NB)];
            if (U.segment < 0) {
                if (U.block >= NB &&
                    !_wait_for(formatted[(size_t)(U.block - NB)], blocks[(size_t)(U.block - NB)].segments, ctl))
                    break;
                if (wide)
                    _count_block_wide<T>(m, t, *C.ops, B.a0, B.a1, c, pair_sets, local ? colm.get() : nullptr,
                                         col_margin);
                else
                    count_block<T>(m, C, t, B, c, above, below, seen, D, have, E, have_e, H, na, nbv,
                                   local ? colm.get() : nullptr, col_margin);
                counted[(size_t)U.block].store(1);
                ctl.add(_pairs_before(m->rows, B.a1) - _pairs_before(m->rows, B.a0));
                continue;
            }
            const int64_t o = B.seg0 + U.segment;
            if (!seq.wait_slot(o) || !_wait_for(counted[(size_t)U.block], 1, ctl))
                break;
            dd_segment_t &seg = made[(size_t)(o % window)];
            seg = make_segment<T>(m, opt.rules, sinks, B, U.segment * seg_lines, seg_lines, c, dir, mean,
                                  slots[(size_t)(o % window)]);
            if (sinks.segments.render)
                sinks.segments.render(seg, o % window);
            formatted[(size_t)U.block].fetch_add(1);
            seq.finish(o, write);
        }
        if (local)
            for (int64_t k = 0; k < NP; k++)
                if (colm[k])
                    __atomic_fetch_add(&col_margin[k], colm[k], __ATOMIC_RELAXED);
    });
}

} // namespace

std::vector<int64_t> _dd_values(const rank_matrix_t *m, const options_t &opt, control_t &ctl, const dd_sinks_t &sinks)
{
    const int G = (int)m->groups;
    const int64_t NP = _nchoose2(G);
    std::vector<int64_t> col_margin((size_t)NP);
    columns_t C;
    const columns_owner_t own(&C);
    _prepare_columns(m, _tile_rows(opt.tuning), &C, opt.simd);
    const kernel_rules_t t = _rules(opt.rules, C.min_value, m->group_size, G);
    if (t.prune && !t.all_pass)
        _prepare_row_means(&C, (size_t)128 << 20);
    // A pair counts at most NP reversals.
    if (NP <= 255)
        run<uint8_t>(m, opt, ctl, sinks, C, t, col_margin.data());
    else if (NP <= 65535)
        run<uint16_t>(m, opt, ctl, sinks, C, t, col_margin.data());
    else
        run<uint32_t>(m, opt, ctl, sinks, C, t, col_margin.data());
    if (sinks.group_pairs)
        for (int64_t k = 0; k < NP; k++)
            if (!sinks.group_pairs[k])
                col_margin[(size_t)k] = 0;
    return col_margin;
}

} // namespace rp::engine
