// The kernels for processors with AVX-512F (dispatch checks every feature named below).
// GCC takes the target switch as a pragma, clang as a function attribute
// pushed over the included kernels.
#include <cstdint>
#include <immintrin.h>
#include "core/primitives.h"
#include "engine/kernels.h"

#pragma GCC diagnostic ignored "-Wpsabi"

#ifdef __clang__
#pragma clang attribute push(__attribute__((target("avx512f,avx2,bmi,bmi2,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx2,bmi,bmi2,popcnt")
#endif
#define RP_ISA_NS avx512
#define RP_ISA_LEVEL 2
#include "engine/kernels.inc"
#ifdef __clang__
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
