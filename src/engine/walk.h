// The walk of one fixed row over a partner tile, shared by "dd" (its
// counts, and so the reversal listing's), and "mdd" (its records).
//
// A block of fixed rows has, for one partner tile, the direction sets of
// every group (directions.h).  For a fixed row, the partners that reverse
// group pair (g1, g2) are those below the row in g1 and above it in g2, or
// the other way round: word by word, (B1 & A2) | (A1 & B2).  The walk hands
// each nonzero word, group pair by group pair in order, to a visitor; the
// visitor decides what a reversing partner counts, with the row's mean
// differences (and the gaps of its group means, for the pruning bound)
// from row_means_t, each computed on first use once per group and run of
// 64 partners, in the literal order.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "engine/alloc.h"
#include "engine/directions.h"
#include "engine/prepared.h"

namespace rp::engine {

// What the pruning bound decides for a run, the same for every driver that
// walks: whether it applies, its bound (dd (1 - 2^-8)), and whether a bound
// above dd (1 + 2^-8) passes the test outright, when the strong test adds
// nothing (RD_THRESHOLD 0: a consistent pair's mean is never 0 here).
struct pruning_t {
    bool prune = false;
    bool sure = false;
    float bound = 0, sure_bound = 0, half = 0;
};

inline pruning_t _pruning(const kernel_rules_t &t, bool prune)
{
    pruning_t p;
    p.prune = prune;
    p.sure = !t.rules.strong || t.rd == 0.0f;
    p.bound = t.dd_bound;
    p.sure_bound = t.dd * (1.0f + 0x1p-8f);
    p.half = p.bound / 2;
    return p;
}

// The direction sets of a block of fixed rows a0 .. a0 + n - 1 against one
// partner tile: group g's sets of row a at above/below + g * group_words
// + (a - a0) * stride, group_words = n * stride.
struct tile_sets_t {
    const uint64_t *above = nullptr, *below = nullptr;
    size_t group_words = 0;
    uint32_t a0 = 0;
    uint32_t first = 0, rows = 0;    // the tile's first row and its rows
    size_t live = 0;                 // words that hold partners: (rows + 63) / 64
};

// Scratch of one row's means against one tile: D and E G x tile floats,
// have_d, have_e and high G x stride entries.
struct mean_scratch_t {
    float *D = nullptr, *E = nullptr;
    uint8_t *have_d = nullptr, *have_e = nullptr;
    uint64_t *high = nullptr;
};

// The arrays at the head of a walking driver's per-thread block: a block's
// direction sets of every group for one partner tile (`sets` words each of
// above and below), a sweep's scratch, and one row's means for `groups`
// groups and tiles of `tile` partners.  plan() adds them to L, their
// offsets to at[0 .. N); carve() points them into the block p.
struct walk_arrays_t {
    uint64_t *above = nullptr, *below = nullptr, *seen = nullptr;
    mean_scratch_t means;

    static constexpr int N = 8;
    static void plan(layout_t &L, const columns_t &C, size_t sets, size_t groups, size_t tile, size_t *at)
    {
        const size_t S = C.stride;
        at[0] = L.add<uint64_t>(sets + 1);
        at[1] = L.add<uint64_t>(sets + 1);
        at[2] = L.add<uint64_t>(_sweep_words(C));
        at[3] = L.add<float>(groups * tile);
        at[4] = L.add<float>(groups * tile);
        at[5] = L.add<uint8_t>(groups * S);
        at[6] = L.add<uint8_t>(groups * S);
        at[7] = L.add<uint64_t>(groups * S);
    }
    void carve(unsigned char *p, const size_t *at)
    {
        above = (uint64_t *)(p + at[0]);
        below = (uint64_t *)(p + at[1]);
        seen = (uint64_t *)(p + at[2]);
        means.D = (float *)(p + at[3]);
        means.E = (float *)(p + at[4]);
        means.have_d = p + at[5];
        means.have_e = p + at[6];
        means.high = (uint64_t *)(p + at[7]);
    }
};

// One fixed row's mean differences against the partners of a tile, and
// the gaps of its group means with the bits where a gap exceeds `half`
// (half the pruning bound), each computed when first asked for.
class row_means_t {
public:
    row_means_t(const columns_t &C, const mean_scratch_t &s, bool a_first, float half)
        : C_(C), s_(s), S_(C.stride), a_first_(a_first), half_(half)
    {
    }

    // Row a against the tile of T; forget what was computed for the last
    // row (the means, the gaps: only those that will be asked for).
    void start(uint32_t a, const tile_sets_t &T, bool means, bool gaps)
    {
        a_ = a;
        pk_ = T.first;
        nt_ = T.rows;
        if (means)
            memset(s_.have_d, 0, (size_t)C_.ngroups * S_);
        if (gaps)
            memset(s_.have_e, 0, (size_t)C_.ngroups * S_);
    }

    // Group g's mean differences for partners pk + 64 w + l, l < 64: those
    // of the runs of 16 lanes that hold a bit of `lanes` at least (the
    // others as they were), each run computed once.
    const float *means(int g, size_t w, uint64_t lanes = ~(uint64_t)0)
    {
        float *d = s_.D + (size_t)g * C_.tile + 64 * w;
        uint8_t &have = s_.have_d[(size_t)g * S_ + w];
        const unsigned want = ((lanes & 0xffff) != 0) | ((lanes >> 16 & 0xffff) != 0) << 1 |
                              ((lanes >> 32 & 0xffff) != 0) << 2 | ((lanes >> 48) != 0) << 3;
        unsigned todo = want & ~(unsigned)have;
        if (!todo)
            return d;
        have |= (uint8_t)todo;
        const uint32_t cn = nt_ - 64 * (uint32_t)w < 64 ? nt_ - 64 * (uint32_t)w : 64;
        // Consecutive runs in one call.
        while (todo) {
            const unsigned c = (unsigned)std::countr_zero(todo);
            const unsigned e = c + (unsigned)std::countr_one(todo >> c);
            todo &= ~0u << e;
            const uint32_t from = 16 * c;
            if (from >= cn)
                break;
            const uint32_t to = 16 * e < cn ? 16 * e : cn;
            _mean_differences(C_, g, a_, pk_ + 64 * (uint32_t)w + from, to - from, a_first_, d + from);
        }
        return d;
    }

    // Group g's gaps of the group means for the same partners.
    const float *gaps(int g, size_t w)
    {
        float *e = s_.E + (size_t)g * C_.tile + 64 * w;
        if (!s_.have_e[(size_t)g * S_ + w]) {
            s_.high[(size_t)g * S_ + w] = _mean_gaps(C_, g, a_, pk_ + 64 * (uint32_t)w, half_, e);
            s_.have_e[(size_t)g * S_ + w] = 1;
        }
        return e;
    }

    // Every group's gaps for the tile's `words` runs of partners at once,
    // with their levels at q (gap_levels: group g's from q + 64 g stride)
    // and their high bits; gaps_at() and highs_at() then read them.
    void all_gaps(size_t words, const gap_scale_t &gs, uint8_t *q)
    {
        for (int g = 0; g < C_.ngroups; g++)
            C_.ops->gap_levels(C_, g, a_, pk_, words, gs.scale, gs.K, s_.E + (size_t)g * C_.tile, q + 64 * (size_t)g * S_,
                               s_.high + (size_t)g * S_);
    }
    const float *gaps_at(int g, size_t w) const { return s_.E + (size_t)g * C_.tile + 64 * w; }
    const uint64_t *highs_at(int g, size_t w) const { return s_.high + (size_t)g * S_ + w; }

    // The partners whose gap in group g exceeds half the bound (after gaps(g, w)).
    uint64_t high(int g, size_t w) const { return s_.high[(size_t)g * S_ + w]; }

    // The row of the partner at bit l of word w.
    uint32_t partner(size_t w, int l) const { return pk_ + 64 * (uint32_t)w + (uint32_t)l; }

private:
    const columns_t &C_;
    mean_scratch_t s_;
    size_t S_;
    bool a_first_;
    float half_;
    uint32_t a_ = 0, pk_ = 0, nt_ = 0;
};

// Fixed row a of T's block against T's partners from `from` on (relative to
// the tile's first row): for each group pair (g1, g2), g1 < g2, in order,
// with its index kk, visit.begin(kk), then visit.word(g1, g2, w, v) for each
// word w whose reversing partners v are not none, then visit.end(kk).  A
// group g1 with no partner above or below the row is passed over with all
// its pairs (neither begin nor end).  A visitor with words(g1, g2, w0, n,
// a1, b1, a2, b2, m0) takes the runs of up to 64 words itself instead: the
// words w0 .. w0 + n - 1 of the pair's sets (from a1 = A1 + w0 on; the
// stride's words past them hold no partner), its first word masked by m0.
template <class V>
inline void _walk_row(const tile_sets_t &T, int G, size_t stride, uint32_t a, uint32_t from, V &visit)
{
    const size_t off = (size_t)(a - T.a0) * stride;
    const size_t w0 = from / 64, live = T.live;
    const uint64_t m0 = ~(uint64_t)0 << (from % 64);
    auto masked = [&](uint64_t v, size_t w) { return w == w0 ? v & m0 : v; };
    int64_t kk = 0;
    for (int g1 = 0; g1 < G - 1; g1++) {
        const uint64_t *A1 = T.above + g1 * T.group_words + off, *B1 = T.below + g1 * T.group_words + off;
        bool any = false;
        for (size_t w = w0; w < live && !any; w++)
            any = masked(A1[w] | B1[w], w) != 0;
        if (!any) {
            kk += G - g1 - 1;
            continue;
        }
        for (int g2 = g1 + 1; g2 < G; g2++, kk++) {
            const uint64_t *A2 = T.above + g2 * T.group_words + off, *B2 = T.below + g2 * T.group_words + off;
            visit.begin(kk);
            // Runs of up to 64 words: their reversals first (no branch), then
            // the visits of those that are not none, in order.
            for (size_t c0 = w0; c0 < live; c0 += 64) {
                const size_t n = live - c0 < 64 ? live - c0 : 64;
                if constexpr (requires { visit.words(g1, g2, c0, n, A1, B1, A2, B2, m0); }) {
                    visit.words(g1, g2, c0, n, A1 + c0, B1 + c0, A2 + c0, B2 + c0, c0 == w0 ? m0 : ~(uint64_t)0);
                } else {
                    uint64_t v[64];
                    for (size_t j = 0; j < n; j++)
                        v[j] = (B1[c0 + j] & A2[c0 + j]) | (A1[c0 + j] & B2[c0 + j]);
                    if (c0 == w0)
                        v[0] &= m0;
                    uint64_t nz = 0;
                    for (size_t j = 0; j < n; j++)
                        nz |= (uint64_t)(v[j] != 0) << j;
                    for (; nz; nz &= nz - 1) {
                        const size_t j = (size_t)std::countr_zero(nz);
                        visit.word(g1, g2, c0 + j, v[j]);
                    }
                }
            }
            visit.end(kk);
        }
    }
}

} // namespace rp::engine
