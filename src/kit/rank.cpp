#include "rank.h"

#include <algorithm>

namespace rp::kit {

void rank_columns(const double *values, size_t rows, size_t cols, uint32_t *ranks)
{
    // A block of columns is gathered in one pass over the rows (a few cache
    // lines per row), ranked column by column, and scattered back the same
    // way: no strided walk down a single column of a wide matrix.
    constexpr size_t B = 16;
    const long nblocks = (long)((cols + B - 1) / B);
#pragma omp parallel
    {
        rank_scratch_t scratch;
        std::vector<double> col(B * rows);
        std::vector<uint32_t> rk(B * rows);
#pragma omp for schedule(dynamic, 1)
        for (long blk = 0; blk < nblocks; ++blk) {
            const size_t c0 = (size_t)blk * B, nb = std::min(B, cols - c0);
            for (size_t r = 0; r < rows; ++r)
                for (size_t j = 0; j < nb; ++j)
                    col[j * rows + r] = values[r * cols + c0 + j];
            for (size_t j = 0; j < nb; ++j)
                rank_min(col.data() + j * rows, rows, rk.data() + j * rows, scratch);
            for (size_t r = 0; r < rows; ++r)
                for (size_t j = 0; j < nb; ++j)
                    ranks[r * cols + c0 + j] = rk[j * rows + r];
        }
    }
}

} // namespace rp::kit
