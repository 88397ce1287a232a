// The engine's number formatting against snprintf: "%+.3e", "%+.3f" and
// "%.3f" of (double)x, both signs of every float checked.  Prints how many
// values it checked and every mismatch (at most 20 per format); the status
// is 1 when any value differs.
//
//   check_format [max_bits]   every float with |x| <= the float of max_bits
//                             (default 0x40000000, the bits of 2.0f)
//   check_format --sample     a few million floats around the places where
//                             the formats are most likely to go wrong, over
//                             the whole range of floats
#include <omp.h>

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/format.h"

namespace {

const char *const NAMES[3] = {"%+.3e", "%+.3f", "%.3f"};

struct Tally {
    uint64_t checked = 0, bad[3] = {0, 0, 0};
};

// Both signs of the float with the bits `u` (sign bit clear).
void check(uint32_t u, Tally &t, uint64_t *shown)
{
    for (uint32_t sign = 0; sign < 2; sign++) {
        const uint32_t bits = u | sign << 31;
        float v;
        memcpy(&v, &bits, sizeof v);
        char want[64], got[64];
        for (int f = 0; f < 3; f++) {
            const int n = snprintf(want, sizeof want, NAMES[f], (double)v);
            char *e = f == 0 ? rp::engine::put_e3(got, v) : rp::engine::put_f3(got, v, f == 1);
            if ((size_t)n != (size_t)(e - got) || memcmp(want, got, (size_t)n) != 0) {
                t.bad[f]++;
                uint64_t k;
#pragma omp atomic capture
                k = shown[f]++;
                if (k < 20) {
                    *e = 0;
#pragma omp critical
                    printf("MISMATCH %s bits 0x%08x (%.9g): printf \"%s\", engine \"%s\"\n", NAMES[f], bits,
                           (double)v, want, got);
                }
            }
        }
        t.checked++;
    }
}

uint32_t bits_of(float v)
{
    uint32_t u;
    memcpy(&u, &v, sizeof u);
    return u & 0x7fffffffu;
}

// The floats within `ulps` steps of the float nearest to x, x >= 0.
void around(std::vector<uint32_t> &out, double x, uint32_t ulps)
{
    const uint32_t c = bits_of((float)x);
    const uint32_t lo = c > ulps ? c - ulps : 0, hi = c + ulps < 0x7f800000u ? c + ulps : 0x7f800000u;
    for (uint32_t u = lo; u <= hi; u++)
        out.push_back(u);
}

// Where rounding to three decimals or to four significant digits is
// decided, where the decimal exponent or the number of integer digits
// changes, the smallest and the largest floats, infinity; and a thin
// stride over everything else.
std::vector<uint32_t> sample()
{
    std::vector<uint32_t> s;
    // "%.3f": the halfway points (k + 1/2) / 1000 up to 2048, and exact ties
    // such as 0.0625 among them.
    for (uint32_t k = 0; k < 2048000; k += k < 20000 ? 1 : 7)
        around(s, (k + 0.5) / 1000.0, 1);
    // "%+.3e": the halfway points between four-digit mantissas, every
    // decade of the float range; powers of ten with a wider margin.
    for (int e = -45; e <= 38; e++) {
        for (int m = 1000; m < 10000; m += e % 4 == 0 ? 1 : 13)
            around(s, (m + 0.5) * std::pow(10.0, e - 3), 1);
        around(s, std::pow(10.0, e), 64);
        around(s, 9.9995 * std::pow(10.0, e), 64);
    }
    // Subnormals and the smallest normals; the largest floats and infinity.
    for (uint32_t u = 0; u < 0x10000u; u++)
        s.push_back(u);
    for (uint32_t u = 0x00800000u - 0x8000u; u < 0x00800000u + 0x8000u; u++)
        s.push_back(u);
    for (uint32_t u = 0x7f7f0000u; u <= 0x7f800000u; u++)
        s.push_back(u);
    // Where "%.3f" leaves its short path (1e15) and around 2^24 and 2^53 / 1000.
    around(s, 1e15, 4096);
    around(s, 16777216.0, 4096);
    around(s, 9007199254740.992, 4096);
    // A thin stride over all finite floats.
    for (uint32_t u = 0; u < 0x7f800000u; u += 4093)
        s.push_back(u);
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    const bool sampled = argc > 1 && strcmp(argv[1], "--sample") == 0;
    const uint32_t top = !sampled && argc > 1 ? (uint32_t)strtoul(argv[1], nullptr, 0) : 0x40000000u;
    const std::vector<uint32_t> values = sampled ? sample() : std::vector<uint32_t>();
    uint64_t checked = 0, bad[3] = {0, 0, 0}, shown[3] = {0, 0, 0};
    const auto t0 = std::chrono::steady_clock::now();
    const uint64_t blocks = sampled ? (values.size() + 0xffff) >> 16 : ((uint64_t)top >> 16) + 1;
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : checked, bad[:3])
    for (uint64_t block = 0; block < blocks; block++) {
        Tally t;
        for (uint64_t i = block << 16; i < (block + 1) << 16; i++) {
            if (sampled ? i >= values.size() : i > top)
                break;
            check(sampled ? values[i] : (uint32_t)i, t, shown);
        }
        checked += t.checked;
        for (int f = 0; f < 3; f++)
            bad[f] += t.bad[f];
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (sampled)
        printf("checked %" PRIu64 " floats (a sample of the whole range, both signs), 3 formats each, %d threads, "
               "%.1f s\n", checked, omp_get_max_threads(), s);
    else
        printf("checked %" PRIu64 " floats (|x| <= %.9g, both signs), 3 formats each, %d threads, %.1f s\n", checked,
               [&] { float t; memcpy(&t, &top, 4); return (double)t; }(), omp_get_max_threads(), s);
    for (int f = 0; f < 3; f++)
        printf("  %-6s %" PRIu64 " mismatches\n", NAMES[f], bad[f]);
    return bad[0] + bad[1] + bad[2] ? 1 : 0;
}
