// Relaxed orders: k and l of every row pair in every group, and the
// reversals they give.
//
// Items are blocks of up to 64 rows inside one tile, as in "dd"; each meets
// every later partner tile.  For a group, each column is one sweep over the
// tile's rows in descending order of value (the direction sweep): the
// partners met so far are those strictly above the row in hand (they count
// in k), the rest but the equal ones strictly below (they count in l).
// Instead of ANDing these sets over the columns, each is added into
// bit-sliced counters: plane p of a row holds bit p of every partner's
// count, and adding a set is a ripple of ANDs and XORs over the planes.
// k >= kappa is then a bit-sliced comparison with a constant, and the
// reversing pairs of a group pair come out of word operations on those
// masks.  The first pass also unpacks every k into 16-bit values to count
// the pairs of each table cell (k1, k2); the second tests only the
// reversing pairs against the cells selected and hands them on in row-pair
// order through the ring of sequence.h.
#include "engine/significance/relaxed.h"
#include "engine/directions.h"
#include "engine/sequence.h"
#include "core/primitives.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <exception>
#include <memory>
#include <omp.h>

namespace rp::engine {
namespace {

// Rows per tile: the counters, masks and unpacked counts of a block stay
// within the core's own cache.
constexpr uint32_t TILE = 512;

uint32_t key(float v)
{
    uint32_t k;
    memcpy(&k, &v, sizeof k);
    return k;
}

// NIB[x]: the four bits of x as four 16-bit lanes.
struct nibbles_t {
    uint64_t v[16];
    constexpr nibbles_t() : v()
    {
        for (int x = 0; x < 16; x++)
            for (int i = 0; i < 4; i++)
                v[x] |= (uint64_t)(x >> i & 1) << (16 * i);
    }
};
constexpr nibbles_t NIB;

// The set x (n words) added into the counters: P planes of `stride` words.
inline void add_set(uint64_t *__restrict planes, uint32_t P, size_t stride, const uint64_t *__restrict x,
                    uint64_t *__restrict carry, size_t n)
{
    for (size_t w = 0; w < n; w++)
        carry[w] = x[w];
    for (uint32_t p = 0; p < P; p++) {
        uint64_t *__restrict pl = planes + p * stride;
        for (size_t w = 0; w < n; w++) {
            const uint64_t t = pl[w] & carry[w];
            pl[w] ^= carry[w];
            carry[w] = t;
        }
    }
}

// Bit b set where the counter is v (v < 2^P).
// (equal_to, above) and where it is at least kappa (kappa < 2^P).
inline void equal_to(const uint64_t *planes, uint32_t P, size_t stride, uint32_t v, uint64_t *out, size_t n)
{
    for (size_t w = 0; w < n; w++) {
        uint64_t eq = ~(uint64_t)0;
        for (uint32_t p = 0; p < P; p++) {
            const uint64_t x = planes[p * stride + w];
            eq &= v >> p & 1 ? x : ~x;
        }
        out[w] = eq;
    }
}

inline void at_least(const uint64_t *planes, uint32_t P, size_t stride, uint32_t kappa, uint64_t *out, size_t n)
{
    for (size_t w = 0; w < n; w++) {
        uint64_t gt = 0, eq = ~(uint64_t)0;
        for (uint32_t p = P; p-- > 0;) {
            const uint64_t x = planes[p * stride + w];
            if (kappa >> p & 1) {
                eq &= x;
            } else {
                gt |= eq & x;
                eq &= ~x;
            }
        }
        out[w] = gt | eq;
    }
}

// The counters of words w0 <= w < w1 unpacked: out[64 w + i].
inline void unpack(const uint64_t *planes, uint32_t P, size_t stride, size_t w0, size_t w1, uint16_t *out)
{
    for (size_t w = w0; w < w1; w++) {
        uint64_t acc[16] = {};
        for (uint32_t p = 0; p < P; p++) {
            const uint64_t v = planes[p * stride + w];
            for (int q = 0; q < 16; q++)
                acc[q] += NIB.v[v >> (4 * q) & 15] << p;
        }
        memcpy(out + 64 * w, acc, sizeof acc);
    }
}

inline uint32_t counter_at(const uint64_t *planes, uint32_t P, size_t stride, uint32_t b)
{
    uint32_t v = 0;
    for (uint32_t p = 0; p < P; p++)
        v |= (uint32_t)(planes[p * stride + b / 64] >> (b % 64) & 1) << p;
    return v;
}

struct pair_t {
    int g1, g2;
    uint32_t k;        // group-pair index
};

// What every block shares.
struct shape_t {
    const columns_t *C;
    int G;
    uint32_t nA;                     // rows per block
    size_t S;                        // words per bitset
    std::vector<uint32_t> planes;    // per group; 0 for a group no kept pair needs
    std::vector<size_t> off;         // per group: its counters' offset in a block's, in words
    size_t words = 0;                // a block's counters, all groups
    std::vector<pair_t> pairs;       // the kept group pairs whose groups can both be consistent
};

shape_t make_shape(const columns_t &C, const relaxed_plan_t &plan)
{
    shape_t s;
    s.C = &C;
    s.G = C.ngroups;
    s.S = C.stride;
    s.planes.assign((size_t)s.G, 0);
    s.off.assign((size_t)s.G, 0);
    for (int g1 = 0, k = 0; g1 < s.G; g1++)
        for (int g2 = g1 + 1; g2 < s.G; g2++, k++) {
            if (!plan.keep[(size_t)k] || plan.kappa[(size_t)g1] > C.gsize[g1] ||
                plan.kappa[(size_t)g2] > C.gsize[g2])
                continue;
            s.pairs.push_back(pair_t{g1, g2, (uint32_t)k});
            s.planes[(size_t)g1] = (uint32_t)std::bit_width(C.gsize[g1]);
            s.planes[(size_t)g2] = (uint32_t)std::bit_width(C.gsize[g2]);
        }
    s.nA = 64;
    for (int g = 0; g < s.G; g++) {
        s.off[(size_t)g] = s.words;
        s.words += (size_t)s.nA * s.planes[(size_t)g] * s.S;
    }
    return s;
}

struct scratch_t {
    std::vector<uint64_t> K, L;          // counters: per group, per row, P planes of S words
    std::vector<uint64_t> KG, LG;        // k >= kappa, l >= kappa: per group, per row, S words
    std::vector<uint64_t> K0, KN;        // first pass: k = 0, k = n, the same shape
    std::vector<uint16_t> kv;            // first pass: per group, per row, the tile's k values
    std::vector<uint64_t> seen, below, carry;
    std::vector<float> D;
    std::vector<uint8_t> have;

    scratch_t(const shape_t &s, bool first)
    {
        const size_t G = (size_t)s.G, S = s.S, tile = s.C->tile;
        K.assign(s.words + 1, 0);
        L.assign(s.words + 1, 0);
        KG.assign(G * s.nA * S, 0);
        LG.assign(G * s.nA * S, 0);
        if (first) {
            kv.assign(G * s.nA * tile, 0);
            K0.assign(G * s.nA * S, 0);
            KN.assign(G * s.nA * S, 0);
        }
        seen.assign(S, 0);
        below.assign(S, 0);
        carry.assign(S, 0);
        if (!first) {
            D.assign(G * tile + LANES16, 0.0f);
            have.assign(G * S, 0);
        }
    }
};

// The counters of group g for rows a0 <= a < a1 against tile k, and their
// masks at kappa.
void count_group(const shape_t &s, int g, uint32_t kappa, uint32_t a0, uint32_t a1, uint32_t k, scratch_t &x)
{
    const columns_t &C = *s.C;
    const uint32_t R = C.rows, nA = a1 - a0, P = s.planes[(size_t)g];
    const size_t S = s.S, row_words = (size_t)P * S;
    uint64_t *K = x.K.data() + s.off[(size_t)g], *L = x.L.data() + s.off[(size_t)g];
    std::fill(K, K + nA * row_words, 0);
    std::fill(L, L + nA * row_words, 0);
    const uint32_t j = a0 / C.tile, nb = C.tile_rows(j), nt = C.tile_rows(k), pk = k * C.tile;
    const size_t live = (nt + 63) / 64;
    const uint64_t tail = nt % 64 ? ((uint64_t)1 << (nt % 64)) - 1 : ~(uint64_t)0;
    uint64_t *seen = x.seen.data(), *below = x.below.data(), *carry = x.carry.data();
    for (size_t cc = 0; cc < C.gsize[g]; cc++) {
        const size_t c = C.gcol[g] + cc;
        const uint32_t *Lb = C.order + c * R + (size_t)j * C.tile;
        const uint32_t *Lt = C.order + c * R + (size_t)pk;
        const float *col = C.val + c * R;
        std::fill(seen, seen + live, 0);
        uint32_t it = 0;
        uint32_t kt = nt ? key(col[Lt[0]]) : 0;
        for (uint32_t i = 0; i < nb; i++) {
            const uint32_t a = Lb[i];
            if (a - a0 >= nA)
                continue;
            const uint32_t va = key(col[a]);
            while (it < nt && kt > va) {
                const uint32_t q = Lt[it] - pk;
                seen[q / 64] |= (uint64_t)1 << (q % 64);
                if (++it < nt)
                    kt = key(col[Lt[it]]);
            }
            for (size_t w = 0; w < live; w++)
                below[w] = ~seen[w];
            below[live - 1] &= tail;
            for (uint32_t e = it; e < nt && key(col[Lt[e]]) == va; e++) {
                const uint32_t q = Lt[e] - pk;
                below[q / 64] &= ~((uint64_t)1 << (q % 64));
            }
            add_set(K + (a - a0) * row_words, P, S, seen, carry, live);
            add_set(L + (a - a0) * row_words, P, S, below, carry, live);
        }
    }
    uint64_t *KG = x.KG.data() + (size_t)g * s.nA * S, *LG = x.LG.data() + (size_t)g * s.nA * S;
    for (uint32_t i = 0; i < nA; i++) {
        at_least(K + i * row_words, P, S, kappa, KG + i * S, live);
        at_least(L + i * row_words, P, S, kappa, LG + i * S, live);
    }
    if (x.K0.empty())
        return;
    uint64_t *K0 = x.K0.data() + (size_t)g * s.nA * S, *KN = x.KN.data() + (size_t)g * s.nA * S;
    for (uint32_t i = 0; i < nA; i++) {
        equal_to(K + i * row_words, P, S, 0, K0 + i * S, live);
        equal_to(K + i * row_words, P, S, C.gsize[g], KN + i * S, live);
    }
}

// The first pass over one block: cell counts of all pairs into `cells`
// and of the reversing ones into `reversing` (per kept pair, in s.pairs
// order).
void block_counts(const shape_t &s, const relaxed_plan_t &plan, uint32_t a0, uint32_t a1, scratch_t &x,
                  std::vector<std::vector<int64_t>> &cells, std::vector<std::vector<int64_t>> &reversing)
{
    const columns_t &C = *s.C;
    const uint32_t j = a0 / C.tile, nA = a1 - a0;
    const size_t S = s.S, tile = C.tile;
    for (uint32_t k = j; k < C.ntiles; k++) {
        const uint32_t pk = k * C.tile, nt = C.tile_rows(k);
        const size_t live = (nt + 63) / 64;
        const uint64_t tail = nt % 64 ? ((uint64_t)1 << (nt % 64)) - 1 : ~(uint64_t)0;
        for (int g = 0; g < s.G; g++) {
            if (!s.planes[(size_t)g])
                continue;
            count_group(s, g, plan.kappa[(size_t)g], a0, a1, k, x);
            const uint32_t P = s.planes[(size_t)g];
            for (uint32_t a = a0; a < a1; a++) {
                const uint32_t from = k == j ? a + 1 - pk : 0;
                if (from >= nt)
                    continue;
                unpack(x.K.data() + s.off[(size_t)g] + (size_t)(a - a0) * P * S, P, S, from / 64, live,
                       x.kv.data() + ((size_t)g * nA + (a - a0)) * tile);
            }
        }
        for (uint32_t a = a0; a < a1; a++) {
            const uint32_t from = k == j ? a + 1 - pk : 0;
            if (from >= nt)
                continue;
            const size_t w0 = from / 64;
            const uint64_t m0 = ~(uint64_t)0 << (from % 64);
            for (size_t i = 0; i < s.pairs.size(); i++) {
                const pair_t &pp = s.pairs[i];
                const uint64_t *K1 = x.KG.data() + ((size_t)pp.g1 * s.nA + (a - a0)) * S;
                const uint64_t *L1 = x.LG.data() + ((size_t)pp.g1 * s.nA + (a - a0)) * S;
                const uint64_t *K2 = x.KG.data() + ((size_t)pp.g2 * s.nA + (a - a0)) * S;
                const uint64_t *L2 = x.LG.data() + ((size_t)pp.g2 * s.nA + (a - a0)) * S;
                const uint16_t *x1 = x.kv.data() + ((size_t)pp.g1 * nA + (a - a0)) * tile;
                const uint16_t *x2 = x.kv.data() + ((size_t)pp.g2 * nA + (a - a0)) * tile;
                const uint32_t w2 = C.gsize[pp.g2] + 1;
                int64_t *rh = reversing[i].data();
                for (size_t w = w0; w < live; w++) {
                    uint64_t v = (K1[w] & L2[w]) | (L1[w] & K2[w]);
                    if (w == w0)
                        v &= m0;
                    for (; v; v &= v - 1) {
                        const uint32_t b = 64 * (uint32_t)w + (uint32_t)std::countr_zero(v);
                        rh[(size_t)x1[b] * w2 + x2[b]]++;
                    }
                }
                // Most pairs are in consistent order in both groups: the
                // four corner cells by word operations, the rest one by one.
                const uint32_t n1 = C.gsize[pp.g1], n2 = C.gsize[pp.g2];
                const uint64_t *Z1 = x.K0.data() + ((size_t)pp.g1 * s.nA + (a - a0)) * S;
                const uint64_t *F1 = x.KN.data() + ((size_t)pp.g1 * s.nA + (a - a0)) * S;
                const uint64_t *Z2 = x.K0.data() + ((size_t)pp.g2 * s.nA + (a - a0)) * S;
                const uint64_t *F2 = x.KN.data() + ((size_t)pp.g2 * s.nA + (a - a0)) * S;
                int64_t *h = cells[i].data();
                int64_t c00 = 0, c0n = 0, cn0 = 0, cnn = 0;
                for (size_t w = w0; w < live; w++) {
                    uint64_t valid = w == w0 ? m0 : ~(uint64_t)0;
                    if (w == live - 1)
                        valid &= tail;
                    const uint64_t z1 = Z1[w] & valid, f1 = F1[w] & valid, z2 = Z2[w] & valid, f2 = F2[w] & valid;
                    c00 += _popcount(z1 & z2);
                    c0n += _popcount(z1 & f2);
                    cn0 += _popcount(f1 & z2);
                    cnn += _popcount(f1 & f2);
                    for (uint64_t rest = valid & ~((z1 | f1) & (z2 | f2)); rest; rest &= rest - 1) {
                        const uint32_t b = 64 * (uint32_t)w + (uint32_t)std::countr_zero(rest);
                        h[(size_t)x1[b] * w2 + x2[b]]++;
                    }
                }
                h[0] += c00;
                h[n2] += c0n;
                h[(size_t)n1 * w2] += cn0;
                h[(size_t)n1 * w2 + n2] += cnn;
            }
        }
    }
}

// The second pass over one block: the reversals in selected cells,
// appended to `out` in row-pair order.
void block_select(const shape_t &s, const relaxed_plan_t &plan, uint32_t a0, uint32_t a1, scratch_t &x,
                  std::vector<relaxed_hit_t> &out)
{
    const columns_t &C = *s.C;
    const uint32_t j = a0 / C.tile;
    const size_t S = s.S;
    const size_t first = out.size();
    for (uint32_t k = j; k < C.ntiles; k++) {
        const uint32_t pk = k * C.tile, nt = C.tile_rows(k);
        const size_t live = (nt + 63) / 64;
        for (int g = 0; g < s.G; g++)
            if (s.planes[(size_t)g])
                count_group(s, g, plan.kappa[(size_t)g], a0, a1, k, x);
        for (uint32_t a = a0; a < a1; a++) {
            const uint32_t from = k == j ? a + 1 - pk : 0;
            if (from >= nt)
                continue;
            const size_t w0 = from / 64;
            const uint64_t m0 = ~(uint64_t)0 << (from % 64);
            std::fill(x.have.begin(), x.have.end(), 0);
            auto means = [&](int g, size_t w) -> const float * {
                float *d = x.D.data() + (size_t)g * C.tile + 64 * w;
                if (!x.have[(size_t)g * S + w]) {
                    const uint32_t cn = nt - 64 * (uint32_t)w < 64 ? nt - 64 * (uint32_t)w : 64;
                    _mean_differences(C, g, a, pk + 64 * (uint32_t)w, cn, true, d);
                    x.have[(size_t)g * S + w] = 1;
                }
                return d;
            };
            for (const pair_t &pp : s.pairs) {
                const size_t r1 = (size_t)pp.g1 * s.nA + (a - a0), r2 = (size_t)pp.g2 * s.nA + (a - a0);
                const uint64_t *K1 = x.KG.data() + r1 * S, *L1 = x.LG.data() + r1 * S;
                const uint64_t *K2 = x.KG.data() + r2 * S, *L2 = x.LG.data() + r2 * S;
                const uint32_t P1 = s.planes[(size_t)pp.g1], P2 = s.planes[(size_t)pp.g2];
                const uint64_t *CK1 = x.K.data() + s.off[(size_t)pp.g1] + (size_t)(a - a0) * P1 * S;
                const uint64_t *CL1 = x.L.data() + s.off[(size_t)pp.g1] + (size_t)(a - a0) * P1 * S;
                const uint64_t *CK2 = x.K.data() + s.off[(size_t)pp.g2] + (size_t)(a - a0) * P2 * S;
                const uint64_t *CL2 = x.L.data() + s.off[(size_t)pp.g2] + (size_t)(a - a0) * P2 * S;
                const uint8_t *sel = plan.select[pp.k].data();
                const uint32_t w2 = C.gsize[pp.g2] + 1;
                for (size_t w = w0; w < live; w++) {
                    uint64_t v = (K1[w] & L2[w]) | (L1[w] & K2[w]);
                    if (w == w0)
                        v &= m0;
                    for (; v; v &= v - 1) {
                        const uint32_t b = 64 * (uint32_t)w + (uint32_t)std::countr_zero(v);
                        const uint32_t k1 = counter_at(CK1, P1, S, b), k2 = counter_at(CK2, P2, S, b);
                        if (!sel[(size_t)k1 * w2 + k2])
                            continue;
                        const float *d1 = means(pp.g1, w), *d2 = means(pp.g2, w);
                        out.push_back(relaxed_hit_t{a, pk + b, pp.k, k1, counter_at(CL1, P1, S, b), k2,
                                                    counter_at(CL2, P2, S, b), d1[b % 64], d2[b % 64]});
                    }
                }
            }
        }
    }
    std::sort(out.begin() + (ptrdiff_t)first, out.end(), [](const relaxed_hit_t &p, const relaxed_hit_t &q) {
        if (p.ra != q.ra)
            return p.ra < q.ra;
        return p.rb != q.rb ? p.rb < q.rb : p.k < q.k;
    });
}

struct block_t {
    uint32_t a0, a1;
};

std::vector<block_t> make_blocks(const columns_t &C, uint32_t nA)
{
    std::vector<block_t> blocks;
    for (uint32_t j = 0; j < C.ntiles; j++)
        for (uint32_t a0 = j * C.tile, end = a0 + C.tile_rows(j); a0 < end; a0 += nA)
            blocks.push_back(block_t{a0, std::min(end, a0 + nA)});
    return blocks;
}

// The columns, released however the run ends.
struct prepared_columns_t {
    columns_t C;
    prepared_columns_t(const rank_matrix_t *m, int64_t simd) { _prepare_columns(m, TILE, &C, simd); }
    ~prepared_columns_t() { _release_columns(&C); }
    prepared_columns_t(const prepared_columns_t &) = delete;
};

} // namespace

void relaxed_counts(const rank_matrix_t *m, const options_t &opt, const relaxed_plan_t &plan,
                    std::vector<std::vector<int64_t>> &cells, std::vector<std::vector<int64_t>> &reversing,
                    control_t *ctl)
{
    const int G = (int)m->groups;
    const size_t NP = (size_t)_nchoose2(G);
    cells.assign(NP, {});
    reversing.assign(NP, {});
    if (m->rows < 2 || NP == 0)
        return;
    prepared_columns_t pc(m, opt.simd);
    const shape_t s = make_shape(pc.C, plan);
    for (const pair_t &pp : s.pairs) {
        cells[pp.k].assign((size_t)(m->group_size[pp.g1] + 1) * (m->group_size[pp.g2] + 1), 0);
        reversing[pp.k].assign(cells[pp.k].size(), 0);
    }
    if (s.pairs.empty())
        return;
    const std::vector<block_t> blocks = make_blocks(pc.C, s.nA);
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    std::atomic<size_t> next{0};
    if (ctl)
        ctl->start((int64_t)blocks.size());
#pragma omp parallel
    {
        try {
            scratch_t x(s, true);
            std::vector<std::vector<int64_t>> h(s.pairs.size()), r(s.pairs.size());
            for (size_t i = 0; i < s.pairs.size(); i++) {
                h[i].assign(cells[s.pairs[i].k].size(), 0);
                r[i].assign(cells[s.pairs[i].k].size(), 0);
            }
            // Blocks from a counter, not a worksharing loop: a thread whose
            // scratch fails leaves no other waiting for it at a barrier.
            for (size_t i; !failed.load(std::memory_order_relaxed) && !(ctl && ctl->stopped()) &&
                           (i = next.fetch_add(1)) < blocks.size();) {
                block_counts(s, plan, blocks[i].a0, blocks[i].a1, x, h, r);
                if (ctl)
                    ctl->add(1);
            }
#pragma omp critical(rp_relaxed_counts)
            for (size_t i = 0; i < s.pairs.size(); i++) {
                std::vector<int64_t> &to = cells[s.pairs[i].k], &rto = reversing[s.pairs[i].k];
                for (size_t c = 0; c < to.size(); c++) {
                    to[c] += h[i][c];
                    rto[c] += r[i][c];
                }
            }
        } catch (...) {
#pragma omp critical(rp_relaxed_failure)
            if (!failure)
                failure = std::current_exception();
            failed.store(true);
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

void relaxed_select(const rank_matrix_t *m, const options_t &opt, const relaxed_plan_t &plan,
                    const relaxed_sink_t &sink, control_t *ctl)
{
    const int G = (int)m->groups;
    const size_t NP = (size_t)_nchoose2(G);
    if (m->rows < 2 || NP == 0)
        return;
    prepared_columns_t pc(m, opt.simd);
    const shape_t s = make_shape(pc.C, plan);
    if (s.pairs.empty())
        return;
    const std::vector<block_t> blocks = make_blocks(pc.C, s.nA);
    const int threads = omp_get_max_threads();
    const int64_t window = 2 * (int64_t)threads;
    std::vector<std::vector<relaxed_hit_t>> slots((size_t)window);
    sequence_t seq((int64_t)blocks.size(), window);
    if (ctl)
        ctl->start((int64_t)blocks.size());
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    auto hand_on = [&](int64_t o) {
        std::vector<relaxed_hit_t> &v = slots[(size_t)(o % window)];
        try {
            if (!v.empty() && !stop.load() && !sink(v.data(), v.size()))
                stop.store(true);
        } catch (...) {
            // The caller's own exception, for the caller once the run ends.
#pragma omp critical(rp_relaxed_failure)
            if (!failure)
                failure = std::current_exception();
            stop.store(true);
        }
        v.clear();
    };
#pragma omp parallel
    {
        std::unique_ptr<scratch_t> x;
        try {
            x = std::make_unique<scratch_t>(s, false);
        } catch (...) {
#pragma omp critical(rp_relaxed_failure)
            if (!failure)
                failure = std::current_exception();
            stop.store(true);
        }
        // Every thread takes items to the end, so that the ring moves on
        // whatever happens; after a stop or a failure they are empty.
        for (int64_t i; (i = seq.take()) >= 0;) {
            std::vector<relaxed_hit_t> &out = slots[(size_t)(i % window)];
            if (ctl && ctl->stopped())
                stop.store(true);
            if (x && !stop.load()) {
                try {
                    block_select(s, plan, blocks[(size_t)i].a0, blocks[(size_t)i].a1, *x, out);
                    if (ctl)
                        ctl->add(1);
                } catch (...) {
#pragma omp critical(rp_relaxed_failure)
                    if (!failure)
                        failure = std::current_exception();
                    stop.store(true);
                    out.clear();
                }
            }
            seq.finish(i, hand_on);
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace rp::engine
