// The word loops of "dd"'s counting that look at 64 partners' floats at
// once: the pruning bound's decision over one fixed row's reversing
// partners in a tile, every group pair, word by word.  Compiled for every
// instruction set like the bitsets' table (directions.h) and chosen with
// it: the table of the same target.
#pragma once
#include <cstddef>
#include <cstdint>

namespace rp::engine {

// Reversals of group pair kk = (g1, g2) in word w that the bound leaves
// to the test (bit l: partner 64 w + l of the tile).
struct dd_check_t {
    uint32_t kk;
    uint16_t g1, g2;
    uint32_t w;
    uint64_t bits;
};

// One fixed row against a tile's partners: group g's sets of the row at
// above/below + g gs (words [w0, w1), word w0 masked by m0), its gaps of
// the group means at e + g es (partner 64 w + l at 64 w + l, every lane of
// the words set), the bound's three values (walk.h's pruning_t).
struct dd_row_t {
    const uint64_t *above = nullptr, *below = nullptr;
    size_t gs = 0;
    int G = 0;
    size_t w0 = 0, w1 = 0;
    uint64_t m0 = 0;
    uint32_t rows = 0;          // the tile's partners: bits at and past it are 0
    const float *e = nullptr;
    size_t es = 0;
    float bound = 0, sure_bound = 0;
    bool sure = false;
};

struct dd_ops_t {
    int64_t target;
    // Each reversal of the row that the bound passes (e1 + e2 >= sure_bound
    // in float, with `sure`) adds 1 to counts[64 w + l] and to
    // pairs[kk]; those it neither passes nor fails (e1 + e2 > bound) go to
    // check, at most one entry per group pair and word; returns how many.
    size_t (*prune_row8)(const dd_row_t &, uint8_t *counts, int64_t *pairs, dd_check_t *check);
    size_t (*prune_row16)(const dd_row_t &, uint16_t *counts, int64_t *pairs, dd_check_t *check);
    size_t (*prune_row32)(const dd_row_t &, uint32_t *counts, int64_t *pairs, dd_check_t *check);
};

// The table compiled for `target` (a dir_ops_t's), or the portable one.
const dd_ops_t &_dd_ops(int64_t target);

} // namespace rp::engine
