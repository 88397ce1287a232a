// Directions of row pairs as bitsets.
//
// For a block of rows and a window of partner rows, the partners above a
// row in every column of a group (the pair's direction -1 in the group:
// the partner is strictly greater in each column) and those below it in
// every column (+1).  Each column is one sweep over the rows in descending
// order of value: the partners met so far are the ones strictly above the
// row in hand, once rows of equal value are held back together.  Values are
// positive floats, so their bit patterns order as the values do, and equal
// values have equal patterns.
//
// The mean differences of a row against a run of partners are computed in
// the literal order (first column, then each further column added in
// column order, then divided by the column count), one partner per lane.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include "core/matrix.h"
#include "engine/engine.h"

namespace rp::engine {

struct columns_t;

// The word loops of the bitsets and the batched means, compiled for every
// instruction set of the architecture (directions.cpp); _prepare_columns
// picks one for the options' cap.  The entries are the functions below.
// These tables are the only code the analyses compile per instruction set:
// their targets are the ones dispatch.h lists and names.
struct dir_ops_t {
    int64_t target;          // the Highway target they were compiled for
    void (*directions)(const columns_t &, int g, uint32_t a0, uint32_t a1, uint32_t k, uint64_t *above,
                       uint64_t *below, uint64_t *seen);
    void (*mean_differences)(const columns_t &, int g, uint32_t a, uint32_t p0, uint32_t n, bool a_first, float *d);
    uint64_t (*mean_gaps)(const columns_t &, int g, uint32_t a, uint32_t p0, float half, float *e);
    // Set bits of x[w] | y[w] for w0 <= w < w1, word w0 masked by m0.
    int64_t (*count_either)(const uint64_t *x, const uint64_t *y, size_t w0, size_t w1, uint64_t m0);
    // Set bits of (b1[w] & a2[w]) | (a1[w] & b2[w]), the same words.
    int64_t (*count_reversals)(const uint64_t *a1, const uint64_t *b1, const uint64_t *a2, const uint64_t *b2,
                               size_t w0, size_t w1, uint64_t m0);
    // The digits of "md": out[l] = base2 + 2 up_l - 2 dn_l + b3_l - b1_l
    // for the bins' masks (bit l for pair l), l < cnt (at most 64).
    void (*digits64)(uint64_t dn, uint64_t b1, uint64_t b3, uint64_t up, uint8_t base2, uint32_t cnt, uint8_t *out);
    // The same with only the sets up and dn (nw words each) for the bits
    // from <= i < to: out[i - from].
    void (*digit_span)(const uint64_t *up, const uint64_t *dn, size_t nw, uint32_t from, uint32_t to, uint8_t base2,
                       uint8_t *out);
    // out[i] = base + bit (from + i) of bits, for i < n; from a multiple of 8.
    void (*flag_bytes)(const uint64_t *bits, int64_t from, int64_t n, uint8_t base, uint8_t *out);
    // Per partner of the words [w0, w1) of G groups' sets (group g's at
    // g gs): in how many groups it is above (na) and below (nb), 64 bytes a
    // word; then prod[b] = na[b] nb[b] for from <= b < to (G < 256).
    void (*group_products8)(const uint64_t *above, const uint64_t *below, size_t gs, int G, size_t w0, size_t w1,
                            uint8_t *na, uint8_t *nb, uint32_t from, uint32_t to, uint8_t *prod);
    void (*group_products16)(const uint64_t *above, const uint64_t *below, size_t gs, int G, size_t w0, size_t w1,
                             uint8_t *na, uint8_t *nb, uint32_t from, uint32_t to, uint16_t *prod);
    // Bit l set where the delta-delta test passes on d1[l], d2[l] (the
    // first group's mean difference, the second's), for 64 lanes:
    // |d2 - d1| > dd, with `strong` also |d1| > rd and |d2| > rd.
    uint64_t (*dd_passes)(const float *d1, const float *d2, float dd, float rd, bool strong);
    // The pruning bound of 64 reversals from their gaps e1[l], e2[l]
    // (_mean_gaps), for the bits l of `lanes` (the others 0): bit l set
    // where U = e1[l] + e2[l] > bound; *sure gets the bits where U >= sure
    // and U (1 + 2^-8) + 2^-20 <= best (they pass, and cannot beat `best`).
    uint64_t (*gap_passes)(const float *e1, const float *e2, float bound, float sure, float best, uint64_t lanes,
                           uint64_t *sure_bits);
    // gap_passes over the words j0 <= j < n of a run (e1, e2: the gaps of
    // its first word on, 64 a word), with `best` as long as it runs: for each
    // word with v[j] not 0, v[j] &= the passing lanes, and with use_sure the
    // sure ones are added to *count and cleared; returns the first j whose
    // v[j] is then not 0 (its means decide, and may raise best), or n.
    size_t (*gap_run)(const float *e1, const float *e2, uint64_t *v, size_t j0, size_t n, float bound, float sure,
                      float best, bool use_sure, int64_t *count);
    // The gaps of mean_gaps for `words` runs of 64 partners from p0 at e,
    // each one's level q[i] = min(K, floor(e[i] scale)) (gap_scale_t), and
    // per run the bits of the levels of (K + 1) / 2 or more at high[w].
    void (*gap_levels)(const columns_t &, int g, uint32_t a, uint32_t p0, size_t words, float scale, uint32_t K,
                       float *e, uint8_t *q, uint64_t *high);
    // For j < n: v[j] &= the lanes l where q1[64 j + l] + q2[64 j + l] >= K
    // (levels at most K < 256); returns the bits j where v[j] is then not 0.
    uint64_t (*level_pairs)(const uint8_t *q1, const uint8_t *q2, uint32_t K, uint64_t *v, size_t n);
    // The same on the reversals of n words of sets (n <= 64; read in whole
    // 4 words, whose stride's words past n hold none), the first masked by
    // m0: v[j] = ((b1[j] & a2[j]) | (a1[j] & b2[j])) & the lanes the levels
    // keep, for j < n (v holds 64).  Two levels that sum to K have one of
    // (K + 1) / 2 at least: the levels' high bits h1, h2 (gap_levels) are
    // tested first.
    uint64_t (*level_reversals)(const uint64_t *a1, const uint64_t *b1, const uint64_t *a2, const uint64_t *b2,
                                uint64_t m0, const uint8_t *q1, const uint8_t *q2, const uint64_t *h1,
                                const uint64_t *h2, uint32_t K, size_t n, uint64_t *v);
};

// The table for a cap (a Highway target bit, 0 for none): the best
// compiled target the processor runs that is not above the cap (with no
// cap, Highway's dynamic dispatch); the portable fallback (emu128, or
// scalar where Highway deems emu128 broken) when none is that low.
const dir_ops_t &_dir_ops(int64_t cap);

// How many times _prepare_columns has chosen the table of `target` in
// this process: the tests' evidence that a cap reaches the bitset code.
int64_t _dir_ops_uses(int64_t target);

// The matrix by columns, its rows in tiles of `tile` rows (a multiple of
// 64; the last tile may be shorter).  val[c * rows + r] is the value of row
// r in column c.  order[c * rows + i], for i in tile k's range [k tile,
// k tile + tile), lists tile k's rows by value in column c, largest first.
// A bitset over a tile takes `stride` words (the tile's words rounded up to
// a multiple of 4); bit j of word w stands for row k tile + 64 w + j.
struct columns_t {
    uint32_t rows = 0, ncols = 0;
    int ngroups = 0;
    uint32_t tile = 0, ntiles = 0;
    size_t stride = 0;
    const uint32_t *gsize = nullptr;
    size_t *gcol = nullptr;
    float *val = nullptr;
    uint32_t *order = nullptr;
    float min_value = 1.0f;
    // With _prepare_row_means: mu[g * rows + r], the mean of row r over
    // group g (summed in double, rounded to float).
    float *mu = nullptr;
    // The word loops in use.
    const dir_ops_t *ops = nullptr;

    uint32_t tile_rows(uint32_t k) const { return rows - k * tile < tile ? rows - k * tile : tile; }
};

// Tiles of `tile` rows (rounded up to a multiple of 64); the word loops of
// the best target not above `simd` (0: no cap).
void _prepare_columns(const rank_matrix_t *m, uint32_t tile, columns_t *c, int64_t simd = 0);
void _release_columns(columns_t *c);

// The same in pieces, for an analysis that prepares the columns on its own
// threads as the first of its units: _plan_columns lays out c (its memory
// allocated, not yet written; min_value not yet known); then every piece
// is run once, on any thread, and a tile's sets may be built once
// ready(k).  A piece is a tile of rows of a stripe of columns: its rows
// copied, then its columns sorted within the tile; the pieces of a tile
// are consecutive, tiles in order.
void _plan_columns(const rank_matrix_t *m, uint32_t tile, columns_t *c, int64_t simd = 0);

class column_pieces_t {
public:
    column_pieces_t(const rank_matrix_t *m, columns_t *c, int threads);
    ~column_pieces_t();
    column_pieces_t(const column_pieces_t &) = delete;
    column_pieces_t &operator=(const column_pieces_t &) = delete;

    uint64_t count() const { return count_; }
    // Piece i on thread `thread` (< the threads given).
    void run(uint64_t i, int thread);
    bool ready(uint32_t k) const { return done_[k].load(std::memory_order_acquire) == stripes_; }
    // Waits (yielding) until tile k is ready; false when `stop` is set first.
    bool wait(uint32_t k, const std::atomic<bool> &stop) const;
    // The lowest value of tile k's rows (at most 1), once ready(k).
    float lowest(uint32_t k) const;
    // Once every piece has run: c's min_value from the tiles'.
    void finish();

private:
    const rank_matrix_t *m_;
    columns_t *c_;
    uint32_t width_ = 1, stripes_ = 0;
    uint64_t count_ = 0;
    size_t per_ = 0;
    uint64_t *scratch_ = nullptr;
    float *low_ = nullptr;                  // per piece
    std::atomic<uint32_t> *done_ = nullptr;  // per tile: its pieces done
};

// Releases a columns_t at the end of its scope, also after a
// _prepare_columns that failed half-way (every pointer starts null).
struct columns_owner_t {
    columns_t *c;
    explicit columns_owner_t(columns_t *x) : c(x) {}
    ~columns_owner_t() { _release_columns(c); }
    columns_owner_t(const columns_owner_t &) = delete;
    columns_owner_t &operator=(const columns_owner_t &) = delete;
};

// The row means per group, for the pruning bound of the delta-delta
// analyses: a consistent pair's mean difference over a group is, before
// rounding, the difference of the two rows' means.  False (and no means)
// when they would take more than `limit` bytes.
bool _prepare_row_means(columns_t *c, size_t limit);

// The same in items for the caller's threads: _plan_row_means allocates
// them (false, and none, as above); then each of the _row_mean_items(c)
// items is run once, on any thread, once the copy of the columns is made.
bool _plan_row_means(columns_t *c, size_t limit);
uint64_t _row_mean_items(const columns_t &c);
void _row_mean_item(columns_t *c, uint64_t it);

// For the rows a0 <= a < a1 (all in one tile) of group g and the partners
// of tile k: above[(a - a0) * stride + w] and below[...] as described at
// the top.  Bits past the tile's last row are 0; a row is never in its own
// sets.  `seen` is _sweep_words(C) words of scratch.
// The words of a sweep's scratch: the partners met so far (a stride), then
// one column's keys and bit positions of a partner tile (tile + 4 of each,
// 4 bytes each).
inline size_t _sweep_words(const columns_t &C) { return C.stride + C.tile + 4; }

inline void _directions(const columns_t &C, int g, uint32_t a0, uint32_t a1, uint32_t k,
                        uint64_t *above, uint64_t *below, uint64_t *seen)
{
    C.ops->directions(C, g, a0, a1, k, above, below, seen);
}

// d[i] = the mean difference of the pair (first, second) over group g for
// the n partners p = p0 + i, with row `a` first and p second when
// a_first, else p first and `a` second.  Any direction; the value is what
// the literal loop computes when the pair is in consistent order.
inline constexpr uint32_t LANES16 = 16;
inline void _mean_differences(const columns_t &C, int g, uint32_t a, uint32_t p0, uint32_t n, bool a_first, float *d)
{
    C.ops->mean_differences(C, g, a, p0, n, a_first, d);
}

// e[i] = |mu(g, p0 + i) - mu(g, a)| for the 64 partners from p0 (row
// means needed; those past the last row read padding): within 2^-21 of the exact gap, whose relative rounding the
// margins above absorb for dd >= 2^-10.  Returns the bits i where e[i] > half.
inline uint64_t _mean_gaps(const columns_t &C, int g, uint32_t a, uint32_t p0, float half, float *e)
{
    return C.ops->mean_gaps(C, g, a, p0, half, e);
}

// The pruning bound of a reversal (g1, g2) is e1 + e2 (in float): it
// equals the |D2 - D1| the tests compute up to rounding (below 2^-11
// relative with at most 4096 columns a group).  A reversal whose bound is
// at most dd (1 - 2^-8) fails both tests; one whose bound is at least
// dd (1 + 2^-8) passes the weak test.  Usable when the rules allow pruning and
// dd is not so small that the bound's own rounding matters.
inline bool _can_prune(bool prune, float dd, const columns_t &C) { return prune && dd >= 0x1p-10f && C.mu; }

// The gaps as levels of a byte, for a test of whole words before the
// bound: when the levels q1, q2 of a reversal's two gaps (gap_levels) sum
// to less than K, its bound e1 + e2 is at most `bound` and it fails.  The
// scale is at least (K + 1) / bound (1 + 2^-22), so that a level, rounded
// product and all, is at least floor(e (K + 1) / bound): with q1 + q2 <=
// K - 1, e1 + e2 < (q1 + q2 + 2) bound / (K + 1) <= bound, and so is the
// rounded sum.
struct gap_scale_t {
    static constexpr uint32_t K = 254;
    float scale = 0;
};
gap_scale_t _gap_scale(float bound);

// 8 bits to 8 bytes of 0 or 1, bit b to byte b: SPREAD.v[m].
struct spread_t {
    uint64_t v[256];
    constexpr spread_t() : v()
    {
        for (int m = 0; m < 256; m++)
            for (int b = 0; b < 8; b++)
                if (m >> b & 1)
                    v[m] |= (uint64_t)1 << (8 * b);
    }
};
inline constexpr spread_t SPREAD;

// The 64 bits of `w` from bit `s` on (words past nw read as 0).
inline uint64_t _bits_at(const uint64_t *w, size_t nw, size_t s)
{
    const size_t k = s / 64, sh = s % 64;
    if (k >= nw)
        return 0;
    const uint64_t lo = w[k] >> sh;
    if (!sh || k + 1 >= nw)
        return lo;
    return lo | w[k + 1] << (64 - sh);
}

// Set bits of a word, in plain arithmetic: the portable build may run on
// processors without a popcount instruction, where std::popcount is a call.
// Word loops that count many words use the tables' count_* entries, which
// have the instruction where the target does.
inline int _popcount(uint64_t v)
{
    v = v - (v >> 1 & 0x5555555555555555ull);
    v = (v & 0x3333333333333333ull) + (v >> 2 & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0f0f0f0f0f0f0f0full;
    return (int)(v * 0x0101010101010101ull >> 56);
}

// The tile height of the tuning, a multiple of 64.
uint32_t _tile_rows(const tuning_t &tuning);

// Round up to a multiple of 4 words.
inline size_t _round4(size_t n) { return (n + 3) / 4 * 4; }

} // namespace rp::engine
