// The avx512 kernels for a clang build: clang takes the target switch as a
// function attribute pushed over the included kernels, where GCC takes
// "#pragma GCC target" (src/engine/kernels_avx512.cpp, which clang cannot
// compile).  Same instruction set, namespace and level as that file.
#include <cstdint>
#include <immintrin.h>
#include "core/primitives.h"
#include "engine/kernels.h"

#pragma GCC diagnostic ignored "-Wpsabi"

#pragma clang attribute push(__attribute__((target("avx512f,avx2,bmi,bmi2,popcnt"))), apply_to = function)
#define RP_ISA_NS avx512
#define RP_ISA_LEVEL 2
#include "engine/kernels.inc"
#pragma clang attribute pop
