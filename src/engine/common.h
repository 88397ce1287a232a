// What the engine's analyses share: kernel dispatch, the prepared matrix,
// the rules in force, working memory and buffered output.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include "engine/kernels.h"

namespace rp::engine {

// Instruction sets with kernels, lowest first.
enum isa_t { ISA_BASE, ISA_AVX2, ISA_AVX512 };

isa_t _best_isa();                 // the highest this processor runs
isa_t _current_isa();              // the one in use
void _force_isa(isa_t isa);        // use at most `isa` (tests, benchmarks)
const char *_isa_name(isa_t isa);
const kernels_t &_kernels();

// Work and buffer sizes.  The defaults suit large matrices; the tests
// shrink them to reach every boundary with small ones.
struct tuning_t {
    int64_t md_item_pairs = (int64_t)1 << 18;   // "md": row pairs per item
    size_t dd_counts_bytes = (size_t)4 << 20;   // "dd": one strip's counts buffer
    size_t out_bytes = (size_t)1 << 18;         // "dd": text per output segment
    uint32_t dd_tile_chunks = 4;                // "dd": partner chunks per tile
    uint32_t mdd_block = 64;                    // "mdd": rows per block, a multiple of 16
    uint32_t fp_strip = 64;                     // "fp": fixed rows per strip
};
extern tuning_t _tuning;

// Panel chunks (16 rows each) holding `rows` rows.
inline uint32_t _chunks(uint32_t rows) { return (rows + LANES - 1) / LANES; }

// The matrix ready for the kernels: the chunk-major panel, the group
// tables, and the smallest value.
struct prepared_t {
    layout_t L;
    float *panel;
    int *gsize;
    int *gcol;
    float min_value;
};

void _prepare(const rank_matrix_t *m, prepared_t *p);
void _release(prepared_t *p);

// The selected threshold test and the thresholds, now.
rules_t _rules(const prepared_t *p);

void _scratch_init(scratch_t *s, int groups);
void _scratch_free(scratch_t *s);

// 64-byte aligned block of n bytes (n may be 0), or the out-of-memory stop
// naming `what`.
void *_alloc(size_t n, const char *what);
void *_zalloc(size_t n, const char *what);

// Bytes to `out` in one block.
inline void _put(FILE *out, const char *p, size_t n)
{
    if (n)
        fwrite(p, 1, n, out);
}

} // namespace rp::engine
