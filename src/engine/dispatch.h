// The instruction sets the analyses run and the cap on them: the best
// target this processor supports, or the best at or below a cap
// (RANKPAIR_SIMD, or a test's choice).  A cap is a Highway target bit
// (HWY_AVX2, HWY_SSE4, ...); 0 means no cap.  The code compiled per target
// is the bitsets' word loops (directions.h, dir_ops_t); _dir_ops(cap)
// picks their table.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace rp::engine {

// Every compiled target the processor runs, best first (directions.cpp:
// the targets of the bitsets' tables).
std::vector<int64_t> _runnable_targets();

// Lower-case Highway name of a target: "avx2", "sse4", "emu128", ...
const char *_target_name(int64_t target);

// The target a name stands for (any case), or 0 for a name that is none of
// this architecture's targets.
int64_t _target_from_name(const char *name);

// This architecture's target names, best first, separated by ", ".
std::string _target_names();

// The cap RANKPAIR_SIMD asks for: true with *cap set (0 when unset or
// empty); false for a name that is no instruction set, with *why the
// line that names the variable, the value and the valid names.
bool _simd_cap_from_env(int64_t *cap, std::string *why);

} // namespace rp::engine
