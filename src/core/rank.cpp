// A radix sort of order-preserving keys, then one pass over the sorted runs.
#include "rank.h"

#include <cstring>
#include <utility>

namespace rp {
namespace {

// An unsigned key with the order of the doubles: the sign bit flipped for
// positive values, every bit for negative ones; -0 made +0 first so that
// equal doubles have equal keys.
inline uint64_t order_key(double v)
{
    if (v == 0.0)
        v = 0.0;
    uint64_t b;
    std::memcpy(&b, &v, 8);
    return (b >> 63) ? ~b : b | (1ull << 63);
}

} // namespace

void rank_min(const double *values, size_t n, uint32_t *out, rank_scratch_t &s)
{
    for (auto &v : s.key)
        v.resize(n);
    for (auto &v : s.idx)
        v.resize(n);
    uint64_t *k = s.key[0].data(), *k2 = s.key[1].data();
    uint32_t *ix = s.idx[0].data(), *ix2 = s.idx[1].data();
    for (size_t i = 0; i < n; ++i) {
        k[i] = order_key(values[i]);
        ix[i] = (uint32_t)i;
    }
    // Least significant digit first, 11 bits a pass; a pass whose digit is
    // the same for every key changes nothing and is skipped.
    constexpr int kBits = 11, kBuckets = 1 << kBits;
    for (int shift = 0; shift < 64; shift += kBits) {
        size_t count[kBuckets] = {};
        for (size_t i = 0; i < n; ++i)
            ++count[(k[i] >> shift) & (kBuckets - 1)];
        if (n == 0 || count[(k[0] >> shift) & (kBuckets - 1)] == n)
            continue;
        size_t sum = 0;
        for (auto &c : count) {
            size_t t = c;
            c = sum;
            sum += t;
        }
        for (size_t i = 0; i < n; ++i) {
            size_t d = count[(k[i] >> shift) & (kBuckets - 1)]++;
            k2[d] = k[i];
            ix2[d] = ix[i];
        }
        std::swap(k, k2);
        std::swap(ix, ix2);
    }
    size_t run_start = 0;
    for (size_t j = 0; j < n; ++j) {
        if (j && k[j] != k[j - 1])
            run_start = j;
        out[ix[j]] = (uint32_t)(run_start + 1);
    }
}

} // namespace rp
