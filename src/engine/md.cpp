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
    columns_t C;
    const columns_owner_t own(&C);
    _prepare_columns(m, _tile_rows(opt.tuning), &C, opt.simd);
    const kernel_rules_t t = _rules(opt.rules, C.min_value, m->group_size, G);
    const size_t S = C.stride;
    const int threads = omp_get_max_threads();
    const uint8_t digit2 = (uint8_t)(sinks.base + 2);

    // Blocks of rows whose bitsets against every later partner fit 8 MB;
    // segments of a block: runs of whole rows with at most md_item_pairs
    // pairs (at least one row).  The same for every group.
    const size_t row_bits = 16 * (size_t)(C.ntiles ? C.ntiles : 1) * S;
    const uint32_t nA = (uint32_t)std::clamp<size_t>(((size_t)8 << 20) / row_bits, 1, C.tile);
    const int64_t budget = std::max<int64_t>(1, opt.tuning.md_item_pairs);
    std::vector<block_t> blocks;
    std::vector<segment_t> segs;
    int64_t widest = 1;
    for (uint32_t j = first / C.tile; j < C.ntiles && j * C.tile < last; j++)
        for (uint32_t a0 = std::max(j * C.tile, first), end = std::min(j * C.tile + C.tile_rows(j), last); a0 < end;
             a0 += nA) {
            block_t b{a0, std::min(end, a0 + nA), (int64_t)segs.size(), 0};
            for (uint32_t r = b.a0; r < b.a1;) {
                uint32_t e = r + 1;
                int64_t n = R - 1 - r;
                while (e < b.a1 && n + (R - 1 - e) <= budget)
                    n += R - 1 - e++;
                segs.push_back(segment_t{r, e, (uint32_t)blocks.size()});
                widest = std::max(widest, n);
                r = e;
            }
            b.segments = (int64_t)segs.size() - b.seg0;
            blocks.push_back(b);
        }
    const int64_t nb = (int64_t)blocks.size(), ns = (int64_t)segs.size();
    auto first_pair = [&](const segment_t &sg) { return _pairs_before(R, sg.r0) - q_first; };
    auto seg_pairs = [&](const segment_t &sg) { return _pairs_before(R, sg.r1) - _pairs_before(R, sg.r0); };

    // Slots within 128 MB.
    const int64_t fit = std::max<int64_t>(1, (int64_t)(((size_t)128 << 20) / (size_t)widest));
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

    // Units, taken in list order (as in "dd"): D(u) builds the bitsets of
    // block-group u = g * nb + b into buffer u % NB; F(u, s) formats its
    // segment s.  The list runs L units of bitsets ahead.
    const int64_t nu = (int64_t)G * nb;
    const size_t buf_words = (size_t)nA * (C.ntiles ? C.ntiles : 1) * S;
    const int64_t L = std::clamp<int64_t>((int64_t)(((size_t)96 << 20) / (16 * buf_words)) - 1, 1, threads), NB = L + 1;
    struct unit_t {
        int64_t u, s;        // s -1: bitsets
    };
    std::vector<unit_t> units;
    auto add_format = [&](int64_t u) {
        for (int64_t s2 = 0; s2 < blocks[(size_t)(u % nb)].segments; s2++)
            units.push_back(unit_t{u, s2});
    };
    for (int64_t u = 0; u < nu; u++) {
        units.push_back(unit_t{u, -1});
        if (u >= L)
            add_format(u - L);
    }
    for (int64_t u = std::max<int64_t>(0, nu - L); u < nu; u++)
        add_format(u);
    std::vector<std::atomic<int64_t>> built((size_t)nu), formatted((size_t)nu);
    const int64_t nbuf = std::min<int64_t>(NB, std::max<int64_t>(nu, 1));
    std::vector<buffer_t<uint64_t>> bits;
    for (int64_t i = 0; i < nbuf; i++)
        bits.emplace_back(2 * buf_words + 1, "the direction bitsets of \"md\"");
    sequence_t seq((int64_t)G * ns, window, &ctl.stop);
    std::atomic<size_t> next{0};
    ctl.start(P * G);
#pragma omp parallel
    _guarded(ctl, [&] {
        const buffer_t<uint64_t> seen(S, "the direction bitsets of \"md\"");
        for (size_t ui; !ctl.stopped() && (ui = next.fetch_add(1)) < units.size();) {
            const unit_t U = units[ui];
            const int g = (int)(U.u / nb);
            const block_t &B = blocks[(size_t)(U.u % nb)];
            const uint32_t j = B.a0 / C.tile, n = B.a1 - B.a0;
            uint64_t *const above = bits[(size_t)(U.u % NB)], *const below = above + buf_words;
            // Tile k's sets of the block's rows start at ((k - j) n) S.
            if (U.s < 0) {
                if (U.u >= NB &&
                    !_wait_for(formatted[(size_t)(U.u - NB)], blocks[(size_t)((U.u - NB) % nb)].segments, ctl))
                    break;
                for (uint32_t k = j; k < C.ntiles; k++)
                    _directions(C, g, B.a0, B.a1, k, above + (size_t)(k - j) * n * S, below + (size_t)(k - j) * n * S,
                                seen);
                built[(size_t)U.u].store(1);
                continue;
            }
            const segment_t &sg = segs[(size_t)(B.seg0 + U.s)];
            const int64_t i = (int64_t)g * ns + B.seg0 + U.s, slot = i % window;
            if (!seq.wait_slot(i) || !_wait_for(built[(size_t)U.u], 1, ctl))
                break;
            int64_t h[5] = {0, 0, 0, 0, 0};
            uint8_t *chars = sinks.bins ? text(slot) : nullptr;
            const int64_t base = first_pair(sg);
            const int N1 = (int)m->group_size[g];
            for (uint32_t a = sg.r0; a < sg.r1; a++) {
                // Pair (a, pk + s) sits at q0 + s in the row-pair order.
                for (uint32_t k = j; k < C.ntiles; k++) {
                    const size_t at = ((size_t)(k - j) * n + (a - B.a0)) * S;
                    const uint64_t *A = above + at, *Bw = below + at;
                    const uint32_t pk = k * C.tile, nt = C.tile_rows(k);
                    const uint32_t from = k == j ? a + 1 - pk : 0;
                    const int64_t q0 = _pairs_before(R, a) - q_first + (int64_t)pk - a - 1;
                    if (t.dir_only) {
                        // The bins are the sets themselves (no bits past the
                        // tile's rows): counted by whole words, the digits
                        // made from them in one span.
                        const uint64_t m0 = ~(uint64_t)0 << (from % 64);
                        h[0] += C.ops->count_either(Bw, Bw, from / 64, (nt + 63) / 64, m0);
                        h[4] += C.ops->count_either(A, A, from / 64, (nt + 63) / 64, m0);
                        if (chars && from < nt)
                            C.ops->digit_span(A, Bw, S, from, nt, digit2, chars + (q0 + from - base));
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
                        if (up | dn) {
                            const float *pa = _row_ptr(m, (int)a) + C.gcol[g];
                            uint64_t b0 = 0, b4 = 0;
                            for (uint64_t v = up | dn; v; v &= v - 1) {
                                const int l = std::countr_zero(v);
                                float D1 = 0.0f;
                                if (_mean_difference(pa, _row_ptr(m, (int)(pk + s + l)) + C.gcol[g], N1, &D1) != 0 &&
                                    std::fabs(D1) > t.rd) {
                                    switch (_discretize(opt.rules, D1)) {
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
                        h[0] += _popcount(dn);
                        h[4] += _popcount(up);
                        if (b1 | b3) {
                            h[1] += _popcount(b1);
                            h[3] += _popcount(b3);
                        }
                        const int64_t q = q0 + s;
                        if (chars)
                            C.ops->digits64(dn, b1, b3, up, digit2, cnt, chars + (q - base));
                        if (flags)
                            or_flags(flags, q, up | dn | b1 | b3);
                    }
                }
            }
            int64_t *hs = &hist[5 * (size_t)slot];
            hs[0] = h[0];
            hs[1] = h[1];
            hs[3] = h[3];
            hs[4] = h[4];
            hs[2] = seg_pairs(sg) - h[0] - h[1] - h[3] - h[4];
            if (sinks.segments.render)
                sinks.segments.render(segment(i), slot);
            formatted[(size_t)U.u].fetch_add(1);
            seq.finish(i, write);
            ctl.add(seg_pairs(sg));
        }
    });
    bits.clear();

    if (!sinks.flags || ctl.stopped())
        return -1;
    // The flags in blocks the size of a slot (a multiple of 8 but for the
    // last), made on every core, handed on in order.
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
            C.ops->flag_bytes(flags, f.first_pair, f.n, sinks.base, bytes + (size_t)(i % flag_slots) * block);
            if (sinks.flag_stream.render)
                sinks.flag_stream.render(f, i % flag_slots);
            fseq.finish(i, [&](int64_t j) {
                if (sinks.flag_stream.write)
                    sinks.flag_stream.write(flag_batch(j), j % flag_slots);
            });
        }
    });
    int64_t informative = 0;
    for (size_t w = 0; w < (size_t)(P + 63) / 64; w++)
        informative += std::popcount(flags[w]);
    return P - informative;
}

} // namespace rp::engine
