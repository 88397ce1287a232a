// "md": marginalised delta by column group, on every core.  For each group
// in turn, blocks of rows get their direction bitsets against all later
// rows (partners above a row give digit 4, those below digit 0); the
// block's lines are then formatted in segments of about md_item_pairs
// digits, on any thread, into bounded slots that go out in order; the
// writer adds the group line's head and histogram.  The row-pair flags are
// kept as bits and turned into digits when written.
#include "engine/engine.h"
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

// The flag line's digits for pairs [from, from + n), from a multiple of 8.
void flag_digits(const uint64_t *bits, int64_t from, int64_t n, char *out)
{
    const uint8_t *b = (const uint8_t *)bits + from / 8;
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const uint64_t d = 0x3030303030303030ull | SPREAD.v[b[i / 8]];
        memcpy(out + i, &d, 8);
    }
    for (; i < n; i++)
        out[i] = (char)('0' + (b[i / 8] >> (i % 8) & 1));
}

// '2' + 2 bin4 - 2 bin0 + bin3 - bin1 for each of 8 pairs, byte i for bit i.
inline uint64_t digits8(unsigned b0, unsigned b1, unsigned b3, unsigned b4)
{
    return 0x3232323232323232ull + 2 * SPREAD.v[b4] - 2 * SPREAD.v[b0] + SPREAD.v[b3] - SPREAD.v[b1];
}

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

void delta_by_column_group(const rank_matrix_t *m, const options_t &opt, bool emit_all, FILE *out)
{
    const int G = (int)m->groups;
    const uint32_t R = m->rows;
    part_t *const part = opt.part;
    const uint32_t first = _first_row(opt), last = _last_row(opt, R);
    // The run's pairs: P of them from pair q_first on; the flags hold them
    // from bit 0.
    const int64_t q_first = _pairs_before(R, first), P = _pairs_before(R, last) - q_first;
    uint64_t *flags = nullptr;
    if (opt.rules.flag_line)
        flags = (uint64_t *)_zalloc((size_t)(P + 63) / 64 * 8 + 8, "the row-pair flags of \"md\"");
    columns_t C;
    _prepare_columns(m, _tile_rows(opt.tuning), &C, opt.simd);
    const kernel_rules_t t = _rules(opt.rules, C.min_value, m->group_size, G);
    const size_t S = C.stride;
    const int threads = omp_get_max_threads();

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
    char *slot_text = (char *)_alloc((size_t)slots * (size_t)widest, "the output buffer of \"md\"");
    auto text = [&](int64_t slot) { return slot_text + (size_t)slot * (size_t)widest; };
    std::vector<int64_t> hist(5 * (size_t)window);
    int64_t total[5] = {0, 0, 0, 0, 0};
    if (part)
        part->totals.assign(5 * (size_t)G, 0);
    // The end of group g's line: its bins, or for a part, the bins handed on.
    auto group_end = [&](int g) {
        if (part) {
            for (int b = 0; b < 5; b++)
                part->totals[5 * (size_t)g + b] = total[b];
            if (part->group_done)
                part->group_done(g, total);
            for (int b = 0; b < 5; b++)
                total[b] = 0;
            return;
        }
        const std::string tail = _md_tail(total);
        _put(out, tail.data(), tail.size());
        for (int b = 0; b < 5; b++)
            total[b] = 0;
    };

    // Output item i: group i / ns, segment i % ns.
    auto write = [&](int64_t i) {
        const int g = (int)(i / ns);
        const int64_t sg = i % ns, slot = i % window;
        if (sg == 0 && !part) {
            const std::string head = _md_head(g, emit_all);
            _put(out, head.data(), head.size());
        }
        if (emit_all)
            _put(out, text(slot), (size_t)seg_pairs(segs[(size_t)sg]));
        for (int b = 0; b < 5; b++)
            total[b] += hist[5 * slot + b];
        if (sg == ns - 1)
            group_end(g);
    };
    // A group without rows still has its line.
    if (ns == 0)
        for (int g = 0; g < G; g++) {
            if (!part) {
                const std::string head = _md_head(g, emit_all);
                _put(out, head.data(), head.size());
            }
            group_end(g);
        }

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
    auto wait_for = [](const std::atomic<int64_t> &v, int64_t value) {
        for (int rounds = 0; v.load() < value;)
            _wait_a_while(rounds);
    };
    const int64_t nbuf = std::min<int64_t>(NB, std::max<int64_t>(nu, 1));
    std::vector<uint64_t *> bits((size_t)nbuf);
    for (int64_t i = 0; i < nbuf; i++)
        bits[(size_t)i] = (uint64_t *)_alloc(2 * buf_words * 8 + 8, "the direction bitsets of \"md\"");
    sequence_t seq((int64_t)G * ns, window);
    std::atomic<size_t> next{0};
    progress_t progress("md", P * G, G);
#pragma omp parallel
    {
        uint64_t *seen = (uint64_t *)_alloc(S * 8, "the direction bitsets of \"md\"");
        for (size_t ui; (ui = next.fetch_add(1)) < units.size();) {
            const unit_t U = units[ui];
            const int g = (int)(U.u / nb);
            const block_t &B = blocks[(size_t)(U.u % nb)];
            const uint32_t j = B.a0 / C.tile, n = B.a1 - B.a0;
            uint64_t *const above = bits[(size_t)(U.u % NB)], *const below = above + buf_words;
            // Tile k's sets of the block's rows start at ((k - j) n) S.
            if (U.s < 0) {
                if (U.u >= NB)
                    wait_for(formatted[(size_t)(U.u - NB)], blocks[(size_t)((U.u - NB) % nb)].segments);
                for (uint32_t k = j; k < C.ntiles; k++)
                    _directions(C, g, B.a0, B.a1, k, above + (size_t)(k - j) * n * S, below + (size_t)(k - j) * n * S,
                                seen);
                built[(size_t)U.u].store(1);
                continue;
            }
            const segment_t &sg = segs[(size_t)(B.seg0 + U.s)];
            const int64_t i = (int64_t)g * ns + B.seg0 + U.s, slot = i % window;
            seq.wait_slot(i);
            wait_for(built[(size_t)U.u], 1);
            int64_t h[5] = {0, 0, 0, 0, 0};
            char *chars = emit_all ? text(slot) : nullptr;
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
                        // tile's rows): counted by whole words, and nothing
                        // more to do without digits or flags.
                        const uint64_t m0 = ~(uint64_t)0 << (from % 64);
                        h[0] += C.ops->count_either(Bw, Bw, from / 64, (nt + 63) / 64, m0);
                        h[4] += C.ops->count_either(A, A, from / 64, (nt + 63) / 64, m0);
                        if (!chars && !flags)
                            continue;
                    }
                    for (uint32_t s = from; s < nt; s += 64) {
                        const uint32_t cnt = nt - s < 64 ? nt - s : 64;
                        const uint64_t live = cnt == 64 ? ~(uint64_t)0 : ((uint64_t)1 << cnt) - 1;
                        uint64_t up = _bits_at(A, S, s) & live, dn = _bits_at(Bw, S, s) & live;
                        uint64_t b1 = 0, b3 = 0;
                        if (!t.dir_only && (up | dn)) {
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
                        if (!t.dir_only) {
                            h[0] += _popcount(dn);
                            h[4] += _popcount(up);
                        }
                        if (b1 | b3) {
                            h[1] += _popcount(b1);
                            h[3] += _popcount(b3);
                        }
                        const int64_t q = q0 + s;
                        if (chars) {
                            char buf[64];
                            char *dst = cnt == 64 ? chars + (q - base) : buf;
                            for (int w = 0; w < 8; w++) {
                                const uint64_t d = digits8((unsigned)(dn >> 8 * w & 255), (unsigned)(b1 >> 8 * w & 255),
                                                           (unsigned)(b3 >> 8 * w & 255), (unsigned)(up >> 8 * w & 255));
                                memcpy(dst + 8 * w, &d, 8);
                            }
                            if (cnt < 64)
                                memcpy(chars + (q - base), buf, cnt);
                        }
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
            formatted[(size_t)U.u].fetch_add(1);
            seq.finish(i, write);
            progress.add(seg_pairs(sg));
        }
        free(seen);
    }
    for (int64_t i = 0; i < nbuf; i++)
        free(bits[(size_t)i]);
    _release_columns(&C);

    if (opt.rules.flag_line) {
        if (!part)
            fputs("#\t", out);
        // The digits in blocks the size of a slot (a multiple of 8 but for
        // the last), made on every core, written in order.
        const int64_t block = widest >= 8 ? widest / 8 * 8 : 8;
        char *digits = block <= widest ? slot_text
                                       : (char *)_alloc((size_t)block * (size_t)flag_slots, "the output buffer of \"md\"");
        const int64_t nblocks = (P + block - 1) / block;
        auto length = [&](int64_t j) { return (size_t)(P - j * block < block ? P - j * block : block); };
        sequence_t seq(nblocks, flag_slots);
#pragma omp parallel
        for (int64_t i; (i = seq.take()) >= 0;) {
            flag_digits(flags, i * block, (int64_t)length(i), digits + (size_t)(i % flag_slots) * block);
            seq.finish(i, [&](int64_t j) { _put(out, digits + (size_t)(j % flag_slots) * block, length(j)); });
        }
        if (digits != slot_text)
            free(digits);
        if (!part)
            fputc('\n', out);
        free(flags);
    }
    free(slot_text);
}

} // namespace rp::engine
