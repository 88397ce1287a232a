// Kernel dispatch: the instruction set of this processor, capped by the
// options of the run.
#include "engine/dispatch.h"

namespace rp::engine {

namespace {

isa_t detect()
{
    __builtin_cpu_init();
    const bool base_ext = __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi")
                       && __builtin_cpu_supports("bmi2");
    if (base_ext && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f"))
        return ISA_AVX512;
    if (base_ext && __builtin_cpu_supports("avx2"))
        return ISA_AVX2;
    return ISA_BASE;
}

const isa_t BEST = detect();

} // namespace

isa_t best_isa() { return BEST; }

const char *isa_name(isa_t isa)
{
    return isa == ISA_AVX512 ? "avx512" : isa == ISA_AVX2 ? "avx2" : "sse2";
}

const kernels_t &_kernels(isa_t cap)
{
    switch (cap < BEST ? cap : BEST) {
    case ISA_AVX512: return avx512::TABLE;
    case ISA_AVX2: return avx2::TABLE;
    default: return base::TABLE;
    }
}

} // namespace rp::engine
