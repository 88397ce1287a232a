// The engine against the literal loops on small matrices made from the fuzz
// bytes: every analysis under any threshold test, instruction set, size of
// work units and number of threads; the outputs must agree byte for byte.
//
//   byte 0   bits 0-2 groups - 1 (1 to 6, taken modulo 6), bits 3-4 threads
//            - 1, bits 5-7 the value grid (below)
//   byte 1   rows (0 to 71, modulo 72)
//   byte 2   portrait row pairs
//   byte 3   bits 0-1 highest instruction set, bits 2-7 work units (0: the
//            defaults, else small ones derived from these bits)
//   byte 4   bits 0-5 thresholds RD (bits 0-2) and DD (bits 3-5), bit 6 the
//            strong test, bit 7 the flag line of "md"
//   then one byte per group size (0 to 5), then the values.
// Values lie on a grid k / L, k = 1 .. L, for L of 2 to 1000: few levels
// give many ties, and 1.0 is always among them.  Grid 0 takes four bytes
// per value instead, any float below 1 (subnormals included), 0 becoming
// 1.0.  When the bytes run out the values repeat them.  Group sizes are
// raised, last group first, until the matrix has two columns per group as
// the driver requires.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <omp.h>

#include "engine/dispatch.h"
#include "cli/write.h"
#include "engine/engine.h"
#include "reference/analyses.h"
#include "support/capture.h"

namespace {

using rp::rank_matrix_t;

// Thresholds to draw from: 0, the two the programs compile in, and others.
const float THRESHOLDS[] = {0.0f, 0.0f, 0.125f, 0.25f, 0.5f, 0.75f, 1.0f, 0.3f};

// The options of the input being run, for the report.
rp::engine::options_t OPT{};

rp::engine::tuning_t tuning_from(unsigned b)
{
    rp::engine::tuning_t t;
    if (b == 0)
        return t;
    t.md_item_pairs = 1 + b % 50;
    t.dd_counts_bytes = 1 + (b * 37) % 3000;
    t.out_bytes = 1 + (b * 13) % 700;
    t.dd_tile_chunks = 1 + b % 3;
    t.mdd_block = 16 * (1 + b % 4);
    t.fp_strip = 1 + b % 9;
    return t;
}

using support::capture;

const rank_matrix_t *current;

void dump_matrix()
{
    const rank_matrix_t *m = current;
    fprintf(stderr, "groups:");
    for (uint32_t g = 0; g < m->groups; g++)
        fprintf(stderr, " %u", m->group_size[g]);
    fprintf(stderr, "\nrows %u, columns %u\n", m->rows, m->columns);
    for (uint32_t r = 0; r < m->rows; r++) {
        for (uint32_t c = 0; c < m->columns; c++)
            fprintf(stderr, "%s%a", c ? " " : "", (double)m->data[(size_t)r * m->columns + c]);
        fprintf(stderr, "\n");
    }
}

void compare(const std::string &what, const std::string &ref, const std::string &fast)
{
    if (ref == fast)
        return;
    size_t i = 0;
    while (i < ref.size() && i < fast.size() && ref[i] == fast[i])
        i++;
    const rp::engine::tuning_t &t = OPT.tuning;
    fprintf(stderr, "\n*** %s (%s test, %s, %d threads, units %lld/%zu/%zu/%u/%u/%u): outputs differ at byte %zu\n",
            what.c_str(), rp::_dd_threshold_name(OPT.rules), rp::engine::_target_name(rp::engine::_kernels(OPT.simd).target),
            omp_get_max_threads(), (long long)t.md_item_pairs, t.dd_counts_bytes, t.out_bytes, t.dd_tile_chunks,
            t.mdd_block, t.fp_strip, i);
    const size_t from = i > 40 ? i - 40 : 0;
    fprintf(stderr, "literal: ...%s\nengine:  ...%s\n", ref.substr(from, 120).c_str(), fast.substr(from, 120).c_str());
    dump_matrix();
    abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Idle engine threads must not spin between the many short analyses.
    setenv("OMP_WAIT_POLICY", "passive", 0);
    setenv("KMP_BLOCKTIME", "0", 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 5)
        return 0;
    const uint32_t G = 1 + (data[0] & 7) % 6;
    const int threads = 1 + ((data[0] >> 3) & 3);
    static const int GRID[] = {0, 2, 3, 4, 5, 8, 64, 1000};
    const int L = GRID[data[0] >> 5];
    const uint32_t rows = data[1] % 72;
    const unsigned pair = data[2];
    static const std::vector<int64_t> TARGETS = rp::engine::_runnable_targets();
    OPT.simd = TARGETS[(data[3] & 3) % TARGETS.size()];
    OPT.tuning = tuning_from(data[3] >> 2);
    OPT.rules.rd_threshold = THRESHOLDS[data[4] & 7];
    OPT.rules.dd_threshold = THRESHOLDS[(data[4] >> 3) & 7] * 2;
    OPT.rules.strong = data[4] >> 6 & 1;
    OPT.rules.flag_line = data[4] >> 7 & 1;
    size_t pos = 5;

    std::vector<uint32_t> sizes(G);
    uint32_t columns = 0;
    for (uint32_t g = 0; g < G; g++) {
        sizes[g] = pos < size ? data[pos++] % 6 : 2;
        columns += sizes[g];
    }
    for (uint32_t g = G; columns < 2 * G; g = g > 1 ? g - 1 : G) {
        sizes[g - 1]++;
        columns++;
    }

    // Values from the remaining bytes, repeated as needed.
    const uint8_t *v = data + pos;
    const size_t nv = size - pos;
    std::vector<float> values((size_t)rows * columns);
    size_t k = 0;
    auto next = [&]() -> uint8_t { return nv ? v[k++ % nv] : 0; };
    for (float &x : values) {
        if (L == 0) {
            uint32_t w = 0;
            for (int b = 0; b < 4; b++)
                w = w << 8 | next();
            w &= 0x3F7FFFFFu;   // exponent at most that of 0.5: below 1
            memcpy(&x, &w, 4);
            if (x == 0.0f)
                x = 1.0f;
        } else {
            x = (float)(next() % L + 1) / (float)L;
        }
    }

    rank_matrix_t m;
    m.rows = rows;
    m.columns = columns;
    m.groups = G;
    m.data = values.empty() ? nullptr : values.data();
    m.group_size = sizes.data();
    current = &m;
    omp_set_num_threads(threads);

    using namespace rp;
    const rules_t &r = OPT.rules;
    for (bool x : {false, true})
        compare(x ? "dd -x" : "dd", capture([&](FILE *f) { _deltadelta_by_row_pairs(&m, r, x, f); }),
                capture([&](FILE *f) { engine::deltadelta_by_row_pairs(&m, OPT, x, f); }));
    compare("mdd", capture([&](FILE *f) { _gene_participation(&m, r, f); }),
            capture([&](FILE *f) { engine::gene_participation(&m, OPT, f); }));
    if (rows >= 2) {
        // Two row pairs, and spellings that read the same numbers or none.
        for (unsigned p : {pair, pair * 7u + 3u}) {
            const std::string a = std::to_string(1 + p % rows);
            std::string b = std::to_string(1 + (p / 8) % rows);
            if (b == a)
                b = std::to_string(std::stoul(a) % rows + 1);
            const std::string specs[] = {
                "dd(" + a + "," + b + ")",
                "dd(" + b + ", " + a,
                "dd(+" + a + ",  0" + b + ")xyz",
                "dd(" + a + " ," + b + ")",
                "DD(" + a + "," + b + ")",
                "dd(" + a + ")",
            };
            for (const std::string &spec : specs)
                compare(spec, capture([&](FILE *f) { _gene_pair_portrait(&m, r, spec.c_str(), f); }),
                        capture([&](FILE *f) { engine::gene_pair_portrait(&m, OPT, spec.c_str(), f); }));
        }
    }
    compare("fp", capture([&](FILE *f) { _count_fixed_pairs_by_column_group(&m, r, f); }),
            capture([&](FILE *f) { engine::count_fixed_pairs_by_column_group(&m, OPT, f); }));
    for (bool x : {false, true})
        compare(x ? "md" : "md without cells", capture([&](FILE *f) { _delta_by_column_group(&m, r, x, f); }),
                capture([&](FILE *f) { engine::delta_by_column_group(&m, OPT, x, f); }));
    return 0;
}
