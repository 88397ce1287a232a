// The kernels for processors with AVX2 (dispatch checks every feature named below).
#include <cstdint>
#include <immintrin.h>
#include "core/primitives.h"
#include "engine/kernels.h"

#pragma GCC diagnostic ignored "-Wpsabi"

#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,popcnt")
#define RP_ISA_NS avx2
#define RP_ISA_LEVEL 1
#include "engine/kernels.inc"
#pragma GCC pop_options
