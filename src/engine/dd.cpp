// "dd": exhaustive delta-delta, on every core.
//
// Items are blocks of rows inside one tile; a block meets every partner
// tile from its own on, a unit of work per partner tile, and the direction
// bitsets of all groups give each pair's counted reversals: with a test
// that passes every reversal, the product of the number of groups where
// the partner is above and the number where it is below; otherwise the
// reversing group pairs from the walk of walk.h, tested on their mean
// differences (computed once per row, group and run of 64 partners, in
// the literal order).  The block's counts then become its lines, in
// segments of about out_bytes, each handed on in order through the bounded
// ring of sequence.h; pipeline.h orders the two kinds of units.  With -x a
// line whose pair counts a reversal is recomputed for its cells, the
// literal way.
#include "engine/engine.h"
#include "engine/alloc.h"
#include "engine/control.h"
#include "engine/dd_ops.h"
#include "engine/dd_wide.h"
#include "engine/directions.h"
#include "engine/output.h"
#include "engine/parts.h"
#include "engine/prepared.h"
#include "engine/progress.h"
#include "engine/format.h"
#include "engine/sequence.h"
#include "engine/blocks.h"
#include "engine/pipeline.h"
#include "engine/walk.h"
#include "core/primitives.h"
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <omp.h>
#include <vector>

namespace rp::engine {

namespace {

// A block of rows and its lines, the pairs (a, b), a0 <= a < a1, b > a, in
// row-pair order: `segments` of them from the run's segment seg0 on.
struct block_t {
    uint32_t a0, a1;
    int64_t lines, seg0, segments;
};

// What counting reads, the same for every block: the columns, the rules and
// what follows from them, and the run's group-pair counters.
struct counting_t : pruning_t {
    const rank_matrix_t *m = nullptr;
    const columns_t *C = nullptr;
    const kernel_rules_t *t = nullptr;
    int G = 0;
    int64_t NP = 0;
    // A test that passes every reversal with at most 255 groups: a pair's
    // count is a product (count_products).
    bool products = false;
    int64_t *col_margin = nullptr;
    // The 64-lane loops of the columns' target.
    const dd_ops_t *ops = nullptr;
};

counting_t make_counting(const rank_matrix_t *m, const columns_t &C, const kernel_rules_t &t, int G,
                         int64_t *col_margin)
{
    counting_t r;
    r.m = m;
    r.C = &C;
    r.t = &t;
    r.G = G;
    r.NP = _nchoose2(G);
    r.products = t.all_pass && G <= 255;     // so na nb fits 16 bits
    static_cast<pruning_t &>(r) = _pruning(t, !t.all_pass && _can_prune(t.prune, t.dd, C));
    r.col_margin = col_margin;
    r.ops = &_dd_ops(C.ops->target);
    return r;
}

// One thread's working memory, in one block: the block's direction sets
// for one partner tile, a row's means (walk.h), the per-partner group
// counts of count_products, a pair's reversals' scratch, and the group-pair
// counters when there are few (else the run's take the counts directly).
struct scratch_t : walk_arrays_t {
    buffer_t<unsigned char> block;
    uint8_t *na = nullptr, *nb = nullptr;
    int *dir = nullptr;
    float *mean = nullptr;
    int64_t *colm = nullptr;
    // The pruning bound's undecided reversals of a row (dd_ops.h), and the
    // row's group-pair counts when the run's are taken directly.
    dd_check_t *check = nullptr;
    int64_t *gp = nullptr;
    uint32_t *stamp = nullptr;     // quarter_means_t's, G x stride x 4, and the last one given
    uint32_t stamp_now = 0;
    // Many small groups: the sets of runs of pairs instead (dd_wide.h).
    wide_scratch_t pairs;

    scratch_t(const columns_t &C, int G, uint32_t nA, bool local, uint32_t wide_pairs)
    {
        size_t at[AT];
        const size_t bytes = plan(C, G, nA, local, wide_pairs, at);
        block = buffer_t<unsigned char>(bytes, "the working memory of \"dd\"");
        if (wide_pairs)
            pairs = _wide_scratch(G, wide_pairs);
        unsigned char *p = block;
        _small_pages(p, bytes);
        carve(p, at);
        // The 64-lane tests read every lane of a run of partners, also
        // those past a tile's last row, never computed: set once.
        memset(p + at[3], 0, at[5] - at[3]);
        na = p + at[8];
        nb = p + at[9];
        dir = (int *)(p + at[10]);
        mean = (float *)(p + at[11]);
        colm = local ? (int64_t *)(p + at[12]) : nullptr;
        check = (dd_check_t *)(p + at[13]);
        gp = local || wide_pairs ? nullptr : (int64_t *)(p + at[14]);
        if (gp)
            memset(gp, 0, (size_t)_nchoose2(G) * sizeof *gp);
        stamp = (uint32_t *)(p + at[15]);
        memset(stamp, 0, at[16] - at[15]);
    }
    static constexpr int AT = 17;

    // A row's undecided reversals are listed for this many words of
    // partners at a time (at least one), and take at most check_entries.
    static constexpr size_t CHECKS = 4096;
    static size_t check_words(int G) { return std::max<size_t>(1, CHECKS / std::max<size_t>(1, (size_t)_nchoose2(G))); }
    static size_t check_entries(int G) { return std::max<size_t>(CHECKS, (size_t)_nchoose2(G)); }

    // The bytes of one's block for blocks of nA rows (the tiles' arrays
    // left empty with the pair sets of wide_pairs), and where each array
    // starts.
    static size_t plan(const columns_t &C, int G, uint32_t nA, bool local, uint32_t wide_pairs, size_t *at)
    {
        const size_t S = C.stride, G1 = G ? G : 1;
        const size_t sets = wide_pairs ? 0 : (size_t)G * nA * S, tile = wide_pairs ? 1 : C.tile;
        layout_t L;
        walk_arrays_t::plan(L, C, sets, G1, tile, at);
        at[8] = L.add<uint8_t>(64 * S);
        at[9] = L.add<uint8_t>(64 * S);
        at[10] = L.add<int>(G1);
        at[11] = L.add<float>(G1);
        at[12] = L.add<int64_t>(local ? (size_t)_nchoose2(G) + 1 : 0);
        at[13] = L.add<dd_check_t>(wide_pairs ? 0 : check_entries(G));
        at[14] = L.add<int64_t>(local || wide_pairs ? 0 : (size_t)_nchoose2(G));
        at[15] = L.add<uint32_t>(wide_pairs ? 0 : G1 * S * 4);
        at[16] = L.add<uint8_t>(0);
        return L.bytes;
    }
};

// Group pair kk counted v more reversals.
inline void add_group_pair(const counting_t &run, scratch_t &s, int64_t kk, int64_t v)
{
    if (!v)
        return;
    if (s.colm)
        s.colm[kk] += v;
    else
        __atomic_fetch_add(&run.col_margin[kk], v, __ATOMIC_RELAXED);
}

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

// Row a against T's partners from `from` on when every reversal counts and
// the groups are at most 255: the groups above and below per partner, a
// byte each; the count is their product.  The group pairs' counters from
// the word counts.
template <class T>
void count_products(const counting_t &run, const tile_sets_t &Ts, uint32_t a, uint32_t from, T *crow, scratch_t &s)
{
    const int G = run.G;
    const size_t S = run.C->stride, off = (size_t)(a - Ts.a0) * S, gw = Ts.group_words;
    const uint64_t *above = Ts.above, *below = Ts.below;
    const uint32_t nt = Ts.rows;
    const size_t live = Ts.live, w0 = from / 64;
    // Groups above and below per partner, a byte each, and their product.
    put_products(*run.C->ops, above + off, below + off, gw, G, w0, live, s.na, s.nb, from, nt, crow);
    int64_t kk = 0;
    for (int g1 = 0; g1 < G - 1; g1++) {
        const uint64_t *A1 = above + g1 * gw + off, *B1 = below + g1 * gw + off;
        for (int g2 = g1 + 1; g2 < G; g2++, kk++) {
            const uint64_t *A2 = above + g2 * gw + off, *B2 = below + g2 * gw + off;
            add_group_pair(run, s, kk,
                           run.C->ops->count_reversals(A1, B1, A2, B2, w0, live, ~(uint64_t)0 << (from % 64)));
        }
    }
}

size_t prune_row(const dd_ops_t &o, const dd_row_t &r, uint8_t *c, int64_t *pairs, dd_check_t *check)
{
    return o.prune_row8(r, c, pairs, check);
}
size_t prune_row(const dd_ops_t &o, const dd_row_t &r, uint16_t *c, int64_t *pairs, dd_check_t *check)
{
    return o.prune_row16(r, c, pairs, check);
}
size_t prune_row(const dd_ops_t &o, const dd_row_t &r, uint32_t *c, int64_t *pairs, dd_check_t *check)
{
    return o.prune_row32(r, c, pairs, check);
}

// The mean differences of one row against a tile's partners, in runs of
// 16 partners, each computed when first asked for in the row (the
// reversals the bound leaves undecided are few and scattered).  Stamps
// mark the runs computed for the row in hand; the thread's scratch keeps
// the last stamp from unit to unit.
class quarter_means_t {
public:
    quarter_means_t(const columns_t &C, float *D, uint32_t *stamp, uint32_t &now)
        : C_(C), D_(D), stamp_(stamp), now_(now)
    {
    }

    void start(uint32_t a, const tile_sets_t &T)
    {
        a_ = a;
        pk_ = T.first;
        nt_ = T.rows;
        if (++now_ == 0) {
            memset(stamp_, 0, (size_t)C_.ngroups * C_.stride * 4 * sizeof *stamp_);
            now_ = 1;
        }
    }

    // Group g's mean differences for partners pk + 64 w + l, l < 64,
    // computed for the runs of 16 that hold a bit of `bits`.
    const float *means(int g, size_t w, uint64_t bits)
    {
        float *d = D_ + (size_t)g * C_.tile + 64 * w;
        uint32_t *st = stamp_ + ((size_t)g * C_.stride + w) * 4;
        for (uint32_t q = 0; q < 4; q++)
            if ((bits >> (16 * q) & 0xFFFF) && st[q] != now_) {
                const uint32_t p = 64 * (uint32_t)w + 16 * q;
                _mean_differences(C_, g, a_, pk_ + p, std::min<uint32_t>(16, nt_ - p), true, d + 16 * q);
                st[q] = now_;
            }
        return d;
    }

private:
    const columns_t &C_;
    float *D_;
    uint32_t *stamp_;
    uint32_t &now_;
    uint32_t a_ = 0, pk_ = 0, nt_ = 0;
};

// Row a's mean difference with row p over group g, the pair in
// consistent order there: mean(p - a) summed in column order, from the
// rows (a few partners: their values at hand rather than a tile's
// columns).
inline float pair_mean(const counting_t &run, uint32_t a, uint32_t p, int g)
{
    const uint32_t N = run.C->gsize[g];
    const size_t c = run.C->gcol[g];
    const float *pa = _row_ptr(run.m, (int)a) + c, *pb = _row_ptr(run.m, (int)p) + c;
    float d = pb[0] - pa[0];
    for (uint32_t i = 1; i < N; i++)
        d = (pb[i] - pa[i]) + d;
    return d / (float)N;
}

// The reversals the bound left undecided, on their mean differences: a
// word's few one by one, else 64 at once.
template <class T>
void test_undecided(const counting_t &run, const dd_check_t *check, size_t n, quarter_means_t &qm, uint32_t a,
                    uint32_t pk, T *crow, int64_t *pairs)
{
    const rules_t &rules = run.t->rules;
    for (size_t i = 0; i < n; i++) {
        const dd_check_t &k = check[i];
        uint64_t v = k.bits;
        T *const cw = crow + 64 * (size_t)k.w;
        if (_popcount(v) > 2) {
            const float *d1 = qm.means(k.g1, k.w, v), *d2 = qm.means(k.g2, k.w, v);
            v &= run.C->ops->dd_passes(d1, d2, rules.dd_threshold, rules.rd_threshold, rules.strong);
        } else {
            for (uint64_t x = v; x; x &= x - 1) {
                const uint32_t p = pk + 64 * k.w + (uint32_t)std::countr_zero(x);
                if (!_dd_threshold_test(rules, pair_mean(run, a, p, k.g1), pair_mean(run, a, p, k.g2)))
                    v &= ~(x & -x);
            }
        }
        pairs[k.kk] += _popcount(v);
        for (; v; v &= v - 1)
            cw[std::countr_zero(v)]++;
    }
}

// Row a against T's partners from `from` on with the pruning bound: the
// gaps of every group and word first, then every group pair word by word
// (dd_ops.h); the reversals the bound leaves undecided tested on their
// mean differences.
template <class T>
void count_pruned(const counting_t &run, const tile_sets_t &Ts, uint32_t a, uint32_t from, T *crow, scratch_t &s,
                  quarter_means_t &qm)
{
    const columns_t &C = *run.C;
    const int G = run.G;
    const size_t S = C.stride, off = (size_t)(a - Ts.a0) * S, w0 = from / 64;
    for (int g = 0; g < G; g++)
        for (size_t w = w0; w < Ts.live; w++)
            (void)_mean_gaps(C, g, a, Ts.first + 64 * (uint32_t)w, run.half,
                             s.means.E + (size_t)g * C.tile + 64 * w);
    dd_row_t r;
    r.above = Ts.above + off;
    r.below = Ts.below + off;
    r.gs = Ts.group_words;
    r.G = G;
    r.rows = Ts.rows;
    r.e = s.means.E;
    r.es = C.tile;
    r.bound = run.bound;
    r.sure_bound = run.sure_bound;
    r.sure = run.sure;
    int64_t *const pairs = s.colm ? s.colm : s.gp;
    const size_t chunk = scratch_t::check_words(G);
    bool started = false;
    for (size_t w = w0; w < Ts.live; w += chunk) {
        r.w0 = w;
        r.w1 = std::min(Ts.live, w + chunk);
        r.m0 = w == w0 ? ~(uint64_t)0 << (from % 64) : ~(uint64_t)0;
        const size_t nc = prune_row(*run.ops, r, crow, pairs, s.check);
        if (nc && !started) {
            qm.start(a, Ts);
            started = true;
        }
        test_undecided(run, s.check, nc, qm, a, Ts.first, crow, pairs);
    }
    if (!s.colm)
        for (int64_t kk = 0; kk < run.NP; kk++)
            if (s.gp[kk]) {
                __atomic_fetch_add(&run.col_margin[kk], s.gp[kk], __ATOMIC_RELAXED);
                s.gp[kk] = 0;
            }
}

// The walk's visitor of "dd": each reversing partner that passes the test
// adds 1 to its count and to the group pair's counter.  With every
// reversal passing, the bits alone (the pruning bound: count_pruned).
template <class T>
struct reversal_counter_t {
    const counting_t &run;
    row_means_t &rm;
    scratch_t &s;
    T *crow;
    int64_t c = 0;

    // Partners tested one by one up to this many in a word, else 64 at once.
    static constexpr int FEW = 3;

    void begin(int64_t) { c = 0; }
    // 1 more for the partners of m.
    void add_ones(T *cw, uint64_t m)
    {
        c += _popcount(m);
        for (; m; m &= m - 1)
            cw[std::countr_zero(m)]++;
    }
    void end(int64_t kk) { add_group_pair(run, s, kk, c); }
    void word(int g1, int g2, size_t w, uint64_t v)
    {
        if (run.t->all_pass) {
            c += _popcount(v);
            for (; v; v &= v - 1)
                crow[64 * w + (size_t)std::countr_zero(v)]++;
            return;
        }
        T *const cw = crow + 64 * w;
        const float *d1 = rm.means(g1, w), *d2 = rm.means(g2, w);
        if (_popcount(v) > FEW) {
            const rules_t &r = run.t->rules;
            add_ones(cw, v & run.C->ops->dd_passes(d1, d2, r.dd_threshold, r.rd_threshold, r.strong));
            return;
        }
        for (; v; v &= v - 1) {
            const int l = std::countr_zero(v);
            if (_dd_threshold_test(run.t->rules, d1[l], d2[l])) {
                cw[l]++;
                c++;
            }
        }
    }
};

// The pairs of block B's rows with the partners of tile k: their counts
// at cnt[(a - a0) * R + b] (set, not added to), the group pairs' counters
// added to.
template <class T>
void count_tile(const counting_t &run, const block_t &B, uint32_t k, T *cnt, scratch_t &s)
{
    const columns_t &C = *run.C;
    const uint32_t R = C.rows, j = B.a0 / C.tile, n = B.a1 - B.a0;
    const uint32_t pk = k * C.tile, nt = C.tile_rows(k);
    const size_t S = C.stride;
    auto from_of = [&](uint32_t a) { return k == j ? a + 1 - pk : 0; };
    if (!run.products || !run.NP)
        for (uint32_t a = B.a0; a < B.a1; a++)
            if (from_of(a) < nt)
                memset(cnt + (size_t)(a - B.a0) * R + pk + from_of(a), 0, (size_t)(nt - from_of(a)) * sizeof(T));
    if (!run.NP)
        return;
    const size_t rows_words = (size_t)n * S;
    for (int g = 0; g < run.G; g++)
        _directions(C, g, B.a0, B.a1, k, s.above + g * rows_words, s.below + g * rows_words, s.seen);
    const tile_sets_t Ts{s.above, s.below, rows_words, B.a0, pk, nt, (nt + 63) / 64};
    row_means_t rm(C, s.means, true, run.half);
    quarter_means_t qm(C, s.means.D, s.stamp, s.stamp_now);
    for (uint32_t a = B.a0; a < B.a1; a++) {
        const uint32_t from = from_of(a);
        if (from >= nt)
            continue;
        T *crow = cnt + (size_t)(a - B.a0) * R + pk;
        if (run.products) {
            count_products<T>(run, Ts, a, from, crow, s);
            continue;
        }
        if (run.prune) {
            count_pruned<T>(run, Ts, a, from, crow, s, qm);
            continue;
        }
        rm.start(a, Ts, !run.t->all_pass, run.prune);
        reversal_counter_t<T> count{run, rm, s, crow};
        _walk_row(Ts, run.G, S, a, from, count);
    }
}

// The pairs of block B's rows with the partners of tile k.
inline int64_t tile_pairs(const columns_t &C, const block_t &B, uint32_t k)
{
    const uint32_t j = B.a0 / C.tile, n = B.a1 - B.a0, nt = C.tile_rows(k);
    if (k != j)
        return (int64_t)n * nt;
    // Row a meets the tile's rows after it: pk + nt - 1 - a of them.
    const int64_t end = (int64_t)k * C.tile + nt - 1;
    return (int64_t)n * end - ((int64_t)B.a0 + B.a1 - 1) * n / 2;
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

// The counts buffers within 80 MB, the output slots within 96 MB, all
// threads' working memory within 48 MB, a block's bitsets within 8 MB:
// with the copy of the matrix, within the programs' bound at any thread
// count, with blocks of a whole tile on matrices of up to ~25,000 rows.
constexpr size_t COUNTS_BYTES = (size_t)80 << 20, RING_BYTES = (size_t)96 << 20, SCRATCH_BYTES = (size_t)48 << 20,
                 BITS_BYTES = (size_t)8 << 20;

// A pair's share of a segment: the writer's text, or what a line without
// -x takes (two row numbers, the count, three separators, and room for
// 16-byte copies of the row numbers).
size_t line_bytes(const dd_sinks_t &sinks, uint32_t R, int64_t NP)
{
    return sinks.segment_bytes ? sinks.segment_bytes : 2 * (size_t)digits(R) + (size_t)digits((uint64_t)NP) + 3 + 16;
}

// How a run goes: rows per block, the blocks and their segments, the
// blocks counted ahead of the oldest being handed on, the output ring, the
// threads.
struct dd_plan_t {
    uint32_t nA = 1;
    size_t maxline = 1;
    int64_t seg_lines = 1, nseg = 0, lead = 1, window = 1;
    bool local = false;
    int active = 1;
    uint32_t wide_pairs = 0;     // many small groups: pairs per run of the pair sets, a block a unit
    std::vector<block_t> blocks;
};

template <class T>
dd_plan_t plan_run(const rank_matrix_t *m, const options_t &opt, const dd_sinks_t &sinks, const columns_t &C)
{
    const int G = (int)m->groups;
    const int64_t NP = _nchoose2(G);
    const uint32_t R = m->rows;
    dd_plan_t p;
    // Rows per block: counts within dd_counts_bytes, bitsets within 8 MB.
    const size_t row_counts = (size_t)(R ? R : 1) * sizeof(T);
    const size_t row_bits = (size_t)(G ? G : 1) * C.stride * 16;
    p.nA = std::min(_block_rows(row_counts, opt.tuning.dd_counts_bytes, C.tile), _block_rows(row_bits, BITS_BYTES, C.tile));
    p.maxline = line_bytes(sinks, R, NP);
    p.seg_lines = std::max<int64_t>(1, (int64_t)(opt.tuning.out_bytes / p.maxline));
    for (const row_block_t &rb : _row_blocks(C, _first_row(opt), _last_row(opt, R), p.nA)) {
        block_t b{rb.a0, rb.a1, _pairs_before(R, rb.a1) - _pairs_before(R, rb.a0), p.nseg, 0};
        b.segments = sinks.pairs ? (b.lines + p.seg_lines - 1) / p.seg_lines : 0;
        p.nseg += b.segments;
        p.blocks.push_back(b);
    }
    const int threads = omp_get_max_threads();
    p.lead = std::clamp<int64_t>((int64_t)(COUNTS_BYTES / ((size_t)p.nA * row_counts + 1)) - 1, 1, threads);
    const size_t slot_bytes = (size_t)p.seg_lines * p.maxline + 64;
    p.window = sinks.pairs ? std::clamp<int64_t>((int64_t)(RING_BYTES / slot_bytes), 2, 2 * (int64_t)threads) : 1;
    p.local = NP <= ((int64_t)1 << 16);
    p.wide_pairs = _dd_wide(m, opt.tuning) ? _wide_pairs(G, opt.tuning.wide_lanes) : 0;
    size_t at[scratch_t::AT];
    p.active = _threads_within(scratch_t::plan(C, G, p.nA, p.local, p.wide_pairs, at) +
                                   (p.wide_pairs ? _wide_bytes(G, p.wide_pairs) : 0),
                               SCRATCH_BYTES, threads);
    return p;
}

// The segments in flight, handed on in order: slot o % window holds
// segment o from its making to its writing.
template <class T>
class dd_output_t {
public:
    dd_output_t(const rank_matrix_t *m, const rules_t &rules, control_t &ctl, const dd_sinks_t &sinks,
                const dd_plan_t &p)
        : m_(m), rules_(rules), ctl_(ctl), sinks_(sinks), p_(p), slots_((size_t)p.window), made_((size_t)p.window),
          seq_(p.nseg, p.window, &ctl.stop)
    {
        if (sinks.pairs && sinks.counts)
            for (slot_t &s : slots_)
                s.counts = buffer_t<uint32_t>((size_t)p.seg_lines, "the counts of \"dd\"");
        if (sinks.segments.open)
            sinks.segments.open(p.window);
    }

    // Wait for the slot of block B's segment s; false when the run stops first.
    bool wait(const block_t &B, int64_t s) { return seq_.wait_slot(B.seg0 + s); }

    // Block B's segment s from its counts, rendered, then written once the
    // earlier ones are.
    void make(const block_t &B, int64_t s, const T *cnt, scratch_t &scratch)
    {
        const int64_t o = B.seg0 + s, slot = o % p_.window;
        dd_segment_t &seg = made_[(size_t)slot];
        seg = make_segment<T>(m_, rules_, sinks_, B, s * p_.seg_lines, p_.seg_lines, cnt, scratch.dir, scratch.mean,
                              slots_[(size_t)slot]);
        if (sinks_.segments.render)
            sinks_.segments.render(seg, slot);
    }
    void finish(const block_t &B, int64_t s)
    {
        seq_.finish(B.seg0 + s, [&](int64_t o) {
            if (sinks_.segments.write)
                sinks_.segments.write(made_[(size_t)(o % p_.window)], o % p_.window);
            ctl_.done.fetch_add(made_[(size_t)(o % p_.window)].n, std::memory_order_relaxed);
        });
    }

private:
    const rank_matrix_t *m_;
    const rules_t &rules_;
    control_t &ctl_;
    const dd_sinks_t &sinks_;
    const dd_plan_t &p_;
    std::vector<slot_t> slots_;
    std::vector<dd_segment_t> made_;
    sequence_t seq_;
};

// The run: each block counted tile by tile of partners (a unit per tile,
// into counts buffer b % buffers), then its segments made and handed on
// (a unit each), in the order of pipeline.h.
template <class T>
void run(const rank_matrix_t *m, const options_t &opt, control_t &ctl, const dd_sinks_t &sinks, const columns_t &C,
         const kernel_rules_t &t, int64_t *col_margin)
{
    const int G = (int)m->groups;
    const int64_t NP = _nchoose2(G);
    const uint32_t R = m->rows;
    const dd_plan_t p = plan_run<T>(m, opt, sinks, C);
    const std::vector<block_t> &blocks = p.blocks;
    const counting_t counting = make_counting(m, C, t, G, col_margin);
    pipeline_t pipe(
        (int64_t)blocks.size(), p.lead,
        [&](int64_t b) { return p.wide_pairs ? 1 : (int64_t)(C.ntiles - blocks[(size_t)b].a0 / C.tile); },
        [&](int64_t b) { return blocks[(size_t)b].segments; });
    std::vector<buffer_t<T>> cnt;
    for (int64_t i = 0; i < pipe.buffers(); i++)
        cnt.emplace_back((size_t)p.nA * (R ? R : 1) + 64, "the counts of \"dd\"");
    dd_output_t<T> out(m, opt.rules, ctl, sinks, p);
    std::vector<scratch_t> scratch;
    scratch.reserve((size_t)p.active);
    for (int i = 0; i < p.active; i++)
        scratch.emplace_back(C, G, p.nA, p.local, p.wide_pairs);
    // Progress: the pairs counted, and as many again once handed on.
    const uint32_t first = _first_row(opt), last = _last_row(opt, R);
    ctl.start((_pairs_before(R, last) - _pairs_before(R, first)) * (sinks.pairs ? 2 : 1));
#pragma omp parallel num_threads(p.active)
    _guarded(ctl, [&] {
        scratch_t &s = scratch[(size_t)omp_get_thread_num()];
        if (s.colm)
            memset(s.colm, 0, ((size_t)NP + 1) * sizeof *s.colm);
        for (pipeline_t::unit_t U; pipe.next(U, ctl);) {
            const block_t &B = blocks[(size_t)U.item];
            T *const c = cnt[(size_t)pipe.buffer(U.item)];
            if (U.make) {
                if (!pipe.may_make(U.item, ctl))
                    break;
                if (p.wide_pairs) {
                    // One thread alone, or the only block, adds to the run's
                    // counters directly.
                    _count_block_wide<T>(m, t, *C.ops, B.a0, B.a1, c, s.pairs,
                                         s.colm                                       ? s.colm
                                         : p.active == 1 || blocks.size() == 1 ? col_margin
                                                                               : nullptr,
                                         col_margin);
                    pipe.made(U.item);
                    ctl.add(B.lines);
                    continue;
                }
                const uint32_t k = B.a0 / C.tile + (uint32_t)U.part;
                count_tile<T>(counting, B, k, c, s);
                pipe.made(U.item);
                ctl.add(tile_pairs(C, B, k));
                continue;
            }
            if (!out.wait(B, U.part) || !pipe.may_use(U.item, ctl))
                break;
            out.make(B, U.part, c, s);
            pipe.used(U.item);
            out.finish(B, U.part);
        }
        if (s.colm)
            for (int64_t k = 0; k < NP; k++)
                if (s.colm[k])
                    __atomic_fetch_add(&col_margin[k], s.colm[k], __ATOMIC_RELAXED);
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
