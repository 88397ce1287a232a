// Every float x with |x| <= 2, both signs, through the engine's formatting
// and through snprintf: "%+.3e", "%+.3f" and "%.3f" of (double)x.  Prints
// how many values it checked and every mismatch (at most 20 per format).
//
//   check_format [max_bits]     (default 0x40000000, the bits of 2.0f)
#include <omp.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/format.h"

int main(int argc, char **argv)
{
    const uint32_t top = argc > 1 ? (uint32_t)strtoul(argv[1], nullptr, 0) : 0x40000000u;
    const char *names[3] = {"%+.3e", "%+.3f", "%.3f"};
    uint64_t checked = 0, bad[3] = {0, 0, 0};
    const auto t0 = std::chrono::steady_clock::now();
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : checked, bad[:3])
    for (uint32_t block = 0; block <= top >> 16; block++) {
        for (uint32_t lo = 0; lo < 0x10000u; lo++) {
            const uint32_t u = block << 16 | lo;
            if (u > top)
                break;
            for (uint32_t sign = 0; sign < 2; sign++) {
                const uint32_t bits = u | sign << 31;
                float v;
                memcpy(&v, &bits, sizeof v);
                char want[64], got[64];
                for (int f = 0; f < 3; f++) {
                    const int n = snprintf(want, sizeof want, names[f], (double)v);
                    char *e = f == 0 ? rp::engine::put_e3(got, v) : rp::engine::put_f3(got, v, f == 1);
                    if ((size_t)n != (size_t)(e - got) || memcmp(want, got, (size_t)n) != 0) {
                        uint64_t k;
#pragma omp atomic capture
                        k = bad[f]++;
                        if (k < 20) {
                            *e = 0;
#pragma omp critical
                            printf("MISMATCH %s bits 0x%08x (%.9g): printf \"%s\", engine \"%s\"\n", names[f],
                                   bits, (double)v, want, got);
                        }
                    }
                }
                checked++;
            }
        }
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("checked %" PRIu64 " floats (|x| <= %.9g, both signs), 3 formats each, %d threads, %.1f s\n", checked,
           [&] { float t; memcpy(&t, &top, 4); return (double)t; }(), omp_get_max_threads(), s);
    for (int f = 0; f < 3; f++)
        printf("  %-6s %" PRIu64 " mismatches\n", names[f], bad[f]);
    return bad[0] + bad[1] + bad[2] ? 1 : 0;
}
