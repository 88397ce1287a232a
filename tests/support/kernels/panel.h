// The matrix ready for the kernels: the chunk-major panel, the group
// tables, the smallest value; the rules derived for it; per-thread scratch.
#pragma once
#include <cstddef>
#include <cstdint>
#include "core/matrix.h"
#include "core/rules.h"
#include "support/kernels/kernels.h"

namespace rp::kernels {

// Panel chunks (16 rows each) holding `rows` rows.
inline uint32_t _chunks(uint32_t rows) { return (rows + LANES - 1) / LANES; }

struct prepared_t {
    layout_t L;
    float *panel;
    int *gsize;
    size_t *gcol;
    float min_value;
};

void _prepare(const rank_matrix_t *m, prepared_t *p);
void _release(prepared_t *p);

// The engine's rules for this matrix (engine::_rules).
kernel_rules_t _rules(const rules_t &rules, const prepared_t *p);

void _scratch_init(scratch_t *s, int groups);
void _scratch_free(scratch_t *s);

} // namespace rp::kernels
