// Which compiled kernels run: the best target this processor supports, or
// the best at or below a cap (RANKPAIR_SIMD, or a test's choice).  A cap is
// a Highway target bit (HWY_AVX2, HWY_SSE4, ...); 0 means no cap.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "engine/kernels.h"

namespace rp::engine {

// The kernels for `cap`: the best compiled target the processor runs that
// is not above the cap; the portable fallback (Highway's emu128, or scalar
// where it deems emu128 broken) when none is that low.
const kernels_t &_kernels(int64_t cap);

// Every compiled target the processor runs, best first.
std::vector<int64_t> _runnable_targets();

// Lower-case Highway name of a target: "avx2", "sse4", "emu128", ...
const char *_target_name(int64_t target);

// The target a name stands for (any case), or 0 for a name that is none of
// this architecture's targets.
int64_t _target_from_name(const char *name);

// This architecture's target names, best first, separated by ", ".
std::string _target_names();

// The cap RANKPAIR_SIMD asks for (0 when unset or empty).  An unknown name
// ends the process with status 255 after a message on standard error that
// names the variable, the value and the valid names.
int64_t _simd_cap_from_env();
// The same for callers that end the run themselves: false after the message.
bool _simd_cap_checked(int64_t *cap);

} // namespace rp::engine
