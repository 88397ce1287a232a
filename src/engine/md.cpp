// "md": marginalised delta by column group, on every core.  The work is one
// sequence of items: for each group in turn, the rows of each tile against
// all later rows, from the direction bitsets of the group (partners above
// a row give digit 4, those below digit 0).  Each item's digits go to a
// bounded slot buffer and out in item order; the writer adds the group
// line's head and histogram.  The row-pair flags are kept as bits and
// turned into digits when written.
#include "engine/engine.h"
#include "engine/directions.h"
#include "engine/format.h"
#include "engine/output.h"
#include "engine/prepared.h"
#include "engine/sequence.h"
#include "core/primitives.h"
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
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

void delta_by_column_group(const rank_matrix_t *m, const options_t &opt, bool emit_all, FILE *out)
{
    const int G = (int)m->groups;
    const uint32_t R = m->rows;
    const int64_t P = _nchoose2(R);
    uint64_t *flags = nullptr;
    if (opt.rules.flag_line)
        flags = (uint64_t *)_zalloc((size_t)(P + 63) / 64 * 8 + 8, "the row-pair flags of \"md\"");
    // Tiles of about md_item_pairs pairs: an item is one group's pairs of
    // the rows of one tile, a segment of its line.
    const uint64_t want = R ? (uint64_t)opt.tuning.md_item_pairs / R : 64;
    const uint32_t tile = (uint32_t)std::min<uint64_t>(std::max<uint64_t>(want, 64), _tile_rows(opt.tuning));
    columns_t C;
    _prepare_columns(m, tile, &C);
    const kernel_rules_t t = _rules(opt.rules, C.min_value, m->group_size, G);
    const int64_t runs = C.ntiles ? C.ntiles : 1;
    const size_t S = C.stride;
    auto first_pair = [&](int64_t run) { return _pairs_before(R, std::min<int64_t>(R, run * C.tile)); };
    int64_t widest = 1;
    for (int64_t i = 0; i < runs; i++)
        widest = std::max(widest, first_pair(i + 1) - first_pair(i));

    const int threads = omp_get_max_threads();
    // Slots within 128 MB.
    const int64_t fit = std::max<int64_t>(1, (int64_t)(((size_t)128 << 20) / (size_t)widest));
    int64_t window = std::min<int64_t>(2 * (int64_t)threads + 2, fit);
    const int64_t flag_slots = std::min<int64_t>(2 * (int64_t)threads, fit);
    const int64_t slots = window > flag_slots ? window : flag_slots;
    char *slot_text = (char *)_alloc((size_t)slots * (size_t)widest, "the output buffer of \"md\"");
    auto text = [&](int64_t slot) { return slot_text + (size_t)slot * (size_t)widest; };
    std::vector<int64_t> hist(5 * (size_t)window);
    int64_t total[5] = {0, 0, 0, 0, 0};

    // Item i: group i / runs, tile i % runs.
    auto write = [&](int64_t i) {
        const int g = (int)(i / runs);
        const int64_t run = i % runs, slot = i % window;
        if (run == 0) {
            char head[24];
            char *p = put_i64(head, g + 1);
            if (emit_all)
                *p++ = '\t';
            _put(out, head, (size_t)(p - head));
        }
        if (emit_all)
            _put(out, text(slot), (size_t)(first_pair(run + 1) - first_pair(run)));
        for (int b = 0; b < 5; b++)
            total[b] += hist[5 * slot + b];
        if (run == runs - 1) {
            char tail[5 * 21 + 2];
            char *p = tail;
            for (int b = 0; b < 5; b++) {
                *p++ = '\t';
                p = put_i64(p, total[b]);
                total[b] = 0;
            }
            *p++ = '\n';
            _put(out, tail, (size_t)(p - tail));
        }
    };
    {
        sequence_t seq((int64_t)G * runs, window);
#pragma omp parallel
        {
            uint64_t *above = (uint64_t *)_alloc((size_t)C.tile * S * 8, "the direction bitsets of \"md\"");
            uint64_t *below = (uint64_t *)_alloc((size_t)C.tile * S * 8, "the direction bitsets of \"md\"");
            uint64_t *seen = (uint64_t *)_alloc(S * 8, "the direction bitsets of \"md\"");
            for (int64_t i; (i = seq.take()) >= 0;) {
                const int g = (int)(i / runs);
                const uint32_t j = (uint32_t)(i % runs), slot = (uint32_t)(i % window);
                int64_t h[5] = {0, 0, 0, 0, 0};
                char *chars = emit_all ? text(slot) : nullptr;
                const int64_t base = first_pair(j);
                const uint32_t a0 = j * C.tile, a1 = R ? a0 + C.tile_rows(j) : 0;
                const int N1 = (int)m->group_size[g];
                for (uint32_t k = j; k < C.ntiles; k++) {
                    _directions(C, g, a0, a1, k, above, below, seen);
                    const uint32_t pk = k * C.tile, nt = C.tile_rows(k);
                    for (uint32_t a = a0; a < a1; a++) {
                        const uint64_t *A = above + (size_t)(a - a0) * S, *B = below + (size_t)(a - a0) * S;
                        const uint32_t from = k == j ? a + 1 - pk : 0;
                        // Pair (a, pk + s) sits at q0 + s in the row-pair order.
                        const int64_t q0 = _pairs_before(R, a) + (int64_t)pk - a - 1;
                        for (uint32_t s = from; s < nt; s += 64) {
                            const uint32_t n = nt - s < 64 ? nt - s : 64;
                            const uint64_t live = n == 64 ? ~(uint64_t)0 : ((uint64_t)1 << n) - 1;
                            uint64_t up = _bits_at(A, S, s) & live, dn = _bits_at(B, S, s) & live;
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
                            h[0] += _popcount(dn);
                            h[4] += _popcount(up);
                            if (b1 | b3) {
                                h[1] += _popcount(b1);
                                h[3] += _popcount(b3);
                            }
                            const int64_t q = q0 + s;
                            if (chars) {
                                char buf[64];
                                char *dst = n == 64 ? chars + (q - base) : buf;
                                for (int w = 0; w < 8; w++) {
                                    const uint64_t d = digits8((unsigned)(dn >> 8 * w & 255), (unsigned)(b1 >> 8 * w & 255),
                                                               (unsigned)(b3 >> 8 * w & 255), (unsigned)(up >> 8 * w & 255));
                                    memcpy(dst + 8 * w, &d, 8);
                                }
                                if (n < 64)
                                    memcpy(chars + (q - base), buf, n);
                            }
                            if (flags)
                                or_flags(flags, q, up | dn | b1 | b3);
                        }
                    }
                }
                int64_t *hs = &hist[5 * (size_t)slot];
                const int64_t pairs = first_pair(j + 1) - base;
                hs[0] = h[0];
                hs[1] = h[1];
                hs[3] = h[3];
                hs[4] = h[4];
                hs[2] = pairs - h[0] - h[1] - h[3] - h[4];
                seq.finish(i, write);
            }
            free(seen);
            free(below);
            free(above);
        }
    }
    _release_columns(&C);

    if (opt.rules.flag_line) {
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
        fputc('\n', out);
        free(flags);
    }
    free(slot_text);
}

} // namespace rp::engine
