// The kernels for processors with AVX-512F (dispatch checks every feature named below).
#include <cstdint>
#include <immintrin.h>
#include "core/primitives.h"
#include "engine/kernels.h"

#pragma GCC diagnostic ignored "-Wpsabi"

#pragma GCC push_options
#pragma GCC target("avx512f,avx2,bmi,bmi2,popcnt")
#define RP_ISA_NS avx512
#define RP_ISA_LEVEL 2
#include "engine/kernels.inc"
#pragma GCC pop_options
