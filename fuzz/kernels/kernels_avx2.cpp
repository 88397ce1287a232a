// The avx2 kernels for a clang build: clang takes the target switch as a
// function attribute pushed over the included kernels, where GCC takes
// "#pragma GCC target" (src/engine/kernels_avx2.cpp, which clang cannot
// compile).  Same instruction set, namespace and level as that file.
#include <cstdint>
#include <immintrin.h>
#include "core/primitives.h"
#include "engine/kernels.h"

#pragma GCC diagnostic ignored "-Wpsabi"

#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,popcnt"))), apply_to = function)
#define RP_ISA_NS avx2
#define RP_ISA_LEVEL 1
#include "engine/kernels.inc"
#pragma clang attribute pop
