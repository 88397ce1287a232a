// Bit counting in the per-target word loops (directions.cpp, dd_ops.cpp, dd_wide_ops.cpp),
// included inside each target's namespace, once per target: no include
// guard.
//
// x86 targets from SSE4 on run on processors with a popcount instruction;
// Highway's target strings leave it out, so the functions that count bits
// ask for it themselves (RP_WORDS).  The one-lane targets (scalar, emu128)
// count with plain arithmetic rather than a call into the compiler's
// runtime library.

#undef RP_WORDS
#if HWY_ARCH_X86 && HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128
#define RP_WORDS __attribute__((target(HWY_TARGET_STR ",popcnt")))
#else
#define RP_WORDS
#endif

RP_WORDS HWY_INLINE int64_t popc(uint64_t v)
{
#if HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128
    return __builtin_popcountll(v);
#else
    v = v - (v >> 1 & 0x5555555555555555ull);
    v = (v & 0x3333333333333333ull) + (v >> 2 & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0f0f0f0f0f0f0f0full;
    return (int64_t)(v * 0x0101010101010101ull >> 56);
#endif
}
