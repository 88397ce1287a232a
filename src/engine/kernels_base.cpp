// The kernels for any x86-64 processor: SSE2 only.
#include <cstdint>
#include <immintrin.h>
#include "core/primitives.h"
#include "engine/kernels.h"

#pragma GCC diagnostic ignored "-Wpsabi"

#define RP_ISA_NS base
#define RP_ISA_LEVEL 0
#include "engine/kernels.inc"
