#include "rank.h"

#include "kit.h"

#include <algorithm>
#include <cstring>

namespace rp::kit {

// An unsigned key with the order of the doubles: the sign bit flipped for
// positive values, every bit for negative ones; -0 made +0 first so that
// equal doubles have equal keys.
static inline uint64_t order_key(double v)
{
    if (v == 0.0)
        v = 0.0;
    uint64_t b;
    std::memcpy(&b, &v, 8);
    return (b >> 63) ? ~b : b | (1ull << 63);
}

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

void rank_columns(const double *values, size_t rows, size_t cols, uint32_t *ranks)
{
    // A block of columns is gathered in one pass over the rows (a few cache
    // lines per row), ranked column by column, and scattered back the same
    // way: no strided walk down a single column of a wide matrix.
    constexpr size_t B = 16;
    const long nblocks = (long)((cols + B - 1) / B);
    // An allocation that fails on any thread is carried out of the region.
    thread_failure_t failure;
#pragma omp parallel
    {
        rank_scratch_t scratch;
        std::vector<double> col;
        std::vector<uint32_t> rk;
        failure.guard([&] {
            col.resize(B * rows);
            rk.resize(B * rows);
        });
#pragma omp for schedule(dynamic, 1)
        for (long blk = 0; blk < nblocks; ++blk) {
            failure.guard([&] {
                const size_t c0 = (size_t)blk * B, nb = std::min(B, cols - c0);
                for (size_t r = 0; r < rows; ++r)
                    for (size_t j = 0; j < nb; ++j)
                        col[j * rows + r] = values[r * cols + c0 + j];
                for (size_t j = 0; j < nb; ++j)
                    rank_min(col.data() + j * rows, rows, rk.data() + j * rows, scratch);
                for (size_t r = 0; r < rows; ++r)
                    for (size_t j = 0; j < nb; ++j)
                        ranks[r * cols + c0 + j] = rk[j * rows + r];
            });
        }
    }
    failure.rethrow_if_failed();
}

} // namespace rp::kit
