// Which kernels run: the instruction set of this processor, capped by the
// options.
#pragma once
#include "engine/engine.h"
#include "engine/kernels.h"

namespace rp::engine {

// The kernels of the highest instruction set that both the processor and
// `cap` allow.
const kernels_t &_kernels(isa_t cap);

} // namespace rp::engine
