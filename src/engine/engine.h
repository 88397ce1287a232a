// The fast engine: the five analyses on every core, with SIMD across partner
// rows, as values (below); the programs' text made from them is in
// src/cli/write.h.  For any number of threads the values, and so the text,
// are exactly those of the literal loops in src/reference.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <vector>
#include "core/matrix.h"
#include "core/rules.h"

namespace rp::engine {

// Work and buffer sizes.  The defaults suit large matrices; the tests
// shrink them to reach every boundary with small ones.
struct tuning_t {
    int64_t md_item_pairs = (int64_t)1 << 21;   // "md": row pairs per item (about)
    size_t dd_counts_bytes = (size_t)24 << 20;  // "dd": a block's counts (a tile of rows of 22,283 one-byte counts)
    size_t out_bytes = (size_t)2 << 20;         // "dd": text per output segment
    size_t reversal_bytes = (size_t)16 << 20;   // each_reversal: reversals per segment (bytes, at least one pair's)
    uint32_t mdd_block = 0;                     // "mdd": fixed rows per block at most (0: a tile)
    uint32_t dir_tile = 1024;                   // rows per tile of the direction bitsets (x 64)
    uint32_t dd_wide_groups = 64;               // "dd", "mdd": pair by pair across groups from this many (dd_wide.h)
    uint32_t wide_lanes = 0;                    // and then pairs (partners) per run at most, x 64 (0: by the cache)
};

// One part of an analysis shared among processes (src/mpi): the rows
// [first, last) in row order.  For "dd", "md" and "fp" these are the first
// rows of the part's row pairs (each meets every later row); for "mdd" the
// fixed rows (each meets every other row).  A part writes only the text of
// its own pairs or rows, in the order the whole run writes it: "dd" its
// row lines, "mdd" its rows' three lines, "md" per group its pairs' digits
// and then, with the flag line, its pairs' flags; "fp" writes nothing.
// What the whole run sums over all pairs goes to `totals` instead of the
// output: "fp" the count of each group, "dd" the counter of each group
// pair, "md" the five bins of each group (5 g + bin).  "md" calls
// `group_done` after the last of a group's digits, from the thread that
// wrote them, with that group's bins over the part.  With `text_bytes`,
// "dd" writes nothing and sets it to the bytes its lines would take.
struct part_t {
    uint32_t first = 0, last = 0;
    std::vector<int64_t> totals;
    std::function<void(int group, const int64_t *bins)> group_done;
    int64_t *text_bytes = nullptr;
};

// How an analysis runs: the rules of the program, the work sizes, the best
// instruction set it may use: a Highway target (HWY_AVX2, HWY_SSE4, ...;
// dispatch.h names them), or 0 for the best this processor runs; and the
// part of the run, or null for all of it.
struct options_t {
    rules_t rules;
    tuning_t tuning = {};
    int64_t simd = 0;
    part_t *part = nullptr;
};

// The rows a run covers: the part's, or all.
inline uint32_t _first_row(const options_t &o) { return o.part ? o.part->first : 0; }
inline uint32_t _last_row(const options_t &o, uint32_t rows) { return o.part ? std::min(o.part->last, rows) : rows; }


// One counted reversal: rows ra < rb (0-based), groups g1 < g2 (0-based)
// with group-pair index k, the mean differences mean(rb - ra) over g1 (d1)
// and g2 (d2), and dd = d2 - d1, as "dd" decides and computes them.
struct reversal_t {
    uint32_t ra, rb;
    uint32_t g1, g2, k;
    float d1, d2, dd;
};

// Every counted reversal, in row-pair order and, within a row pair, in
// group-pair order; only the group pairs k with group_pairs[k] set (null:
// all).  `sink` gets them in batches of one or more, from one thread at a
// time, in order; it must not throw.  Memory: "dd"'s, and a ring of a few
// segments per thread, each the reversals of consecutive pairs within
// tuning_t::reversal_bytes (or one pair's).  A failure on any thread (out_of_memory_t, a
// std::bad_alloc) is rethrown here, on the calling thread, once every
// thread has stopped.
using reversal_sink_t = std::function<void(const reversal_t *, size_t)>;
void each_reversal(const rank_matrix_t *m, const options_t &opt, const bool *group_pairs, const reversal_sink_t &sink);

// ---------------------------------------------------------------- values
//
// The analyses as values, for the library and the programs' writers.  Each
// runs under a control_t (control.h): it stops between units of work once
// the control's stop is set, and returns with the first exception of any
// of its threads kept there (out_of_memory_t among them) instead of
// throwing.  Long results go through a sink in fixed order: `render` is
// called on the thread that made a batch, concurrently with others, with
// the slot (0 .. slots - 1, given to `open` first) the batch holds until it
// is written; `write` gets the batches in order, one at a time, while the
// batch's own memory is still valid.  Either may be empty.
struct control_t;

template <class Batch>
struct sink_t {
    std::function<void(int64_t slots)> open;
    std::function<void(const Batch &, int64_t slot)> render;
    std::function<void(const Batch &, int64_t slot)> write;
};

// "fp": per group, the row pairs in consistent order beyond RD_THRESHOLD
// (over the part's pairs with opt.part).
std::vector<int64_t> _fixed_pair_counts(const rank_matrix_t *m, const options_t &opt, control_t &ctl);

// "md": one group's bins of a run of consecutive row pairs, and their
// histogram.  The bins are bytes base + 0 .. base + 4 (base '0' gives the
// digits); the flags bytes base + 0 or base + 1.
struct md_segment_t {
    int group;
    int64_t first_pair;     // in the run's row-pair order (0: the run's first pair)
    int64_t n;
    const uint8_t *bins;    // null unless asked for
    const int64_t *hist;    // five counts
};
struct md_flags_t {
    int64_t first_pair;
    int64_t n;
    const uint8_t *flags;
};
struct md_sinks_t {
    uint8_t base = 0;
    bool bins = false;                 // make md_segment_t::bins
    bool flags = false;                // keep the flags and stream them after the last group
    sink_t<md_segment_t> segments;
    // After the last segment of group g, in order: its bins over the run.
    std::function<void(int group, const int64_t *bins)> group_done;
    sink_t<md_flags_t> flag_stream;
};
// Returns the number of the run's row pairs informative in no group (-1
// without flags).
int64_t _md_values(const rank_matrix_t *m, const options_t &opt, control_t &ctl, const md_sinks_t &sinks);

// "dd": a run of consecutive row pairs, from (ra, first_b) on in row-pair
// order, with each pair's counted reversals and, when asked, the reversals
// themselves (row-pair order, group-pair order within a pair).
struct dd_segment_t {
    uint32_t ra, first_b;
    int64_t n;
    const uint32_t *counts;        // with dd_sinks_t::counts
    const reversal_t *reversals;   // with dd_sinks_t::reversals
    size_t nrev;
    // The counts as the engine holds them, for a writer that reads them in
    // place: `width` bytes each (1, 2 or 4), pair (a, b) of the segment's
    // block at block_counts[(a - block_a0) * rows + b].  Valid only with
    // all group pairs.
    const void *block_counts;
    uint32_t block_a0;
    int width;
};
struct dd_sinks_t {
    bool pairs = false;                  // make the segments
    bool counts = true;                  // fill dd_segment_t::counts
    bool reversals = false;              // list each segment's reversals
    const bool *group_pairs = nullptr;   // only these count (null: all); implies reversals are computed
    size_t segment_bytes = 0;            // a writer's bound for the text of one pair (0: none)
    sink_t<dd_segment_t> segments;
};
// Returns the counted reversals of every group pair over the run's pairs.
std::vector<int64_t> _dd_values(const rank_matrix_t *m, const options_t &opt, control_t &ctl, const dd_sinks_t &sinks);

// "mdd": gene participation of the fixed rows first .. first + rows - 1:
// per row and group pair, the partners that count a reversal, the strongest
// delta-delta (signed) and that partner (0-based, -1 for none).
struct participation_t {
    int32_t partners;
    float strongest;
    int64_t partner;
};
struct participation_rows_t {
    uint32_t first, rows;
    int64_t group_pairs;
    const participation_t *cells;   // rows x group_pairs
};
void _participation_values(const rank_matrix_t *m, const options_t &opt, control_t &ctl,
                           const sink_t<participation_rows_t> &sink);

// "dd(a,b)": per group pair (g1, g2), g1 < g2, the delta-delta of rows a, b
// where it counts a reversal: dd[g1 * G + g2], counted[...] 1; 0 elsewhere.
void _portrait_values(const rank_matrix_t *m, const rules_t &rules, uint32_t a, uint32_t b, float *dd, uint8_t *counted);

// Every counted reversal as each_reversal gives them, under a control: the
// sink returns false to stop.
void _each_reversal(const rank_matrix_t *m, const options_t &opt, control_t &ctl, const bool *group_pairs,
                    const std::function<bool(const reversal_t *, size_t)> &sink);

// The same as a stream: consecutive counted reversals in batches, each
// rendered on the thread that found it (into the caller's slot) and
// written in order, as the analyses' sinks are; batches without reversals
// are left out.  each_reversal's form rethrows a failure of any thread
// (a sink's among them) on the calling thread.  `render_bytes`: what the
// caller's rendering holds per reversal, counted with the reversals in
// tuning_t::reversal_bytes.
struct reversal_batch_t {
    const reversal_t *reversals;
    size_t n;
};
void _each_reversal(const rank_matrix_t *m, const options_t &opt, control_t &ctl, const bool *group_pairs,
                    const sink_t<reversal_batch_t> &stream, size_t render_bytes = 0);
void each_reversal(const rank_matrix_t *m, const options_t &opt, const bool *group_pairs,
                   const sink_t<reversal_batch_t> &stream, size_t render_bytes = 0);

} // namespace rp::engine
