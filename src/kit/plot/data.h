// What the plots and the report show, computed with the engine on a named
// matrix.  Each holds only what is drawn: a few numbers per group or group
// pair, the histogram bins, the top entries, per-gene counters.
#pragma once
#include "matrix_input.h"
#include "engine/engine.h"

#include <cstdint>
#include <string>
#include <vector>

namespace rp::kit::plot {

// The input and the rules, for titles: "prep directory 'bladder'",
// "weak test, delta-delta threshold 1".
struct caption_t {
    std::string input;
    std::string rules;
};
// `dd`: whether the delta-delta test applies (reversals), or only the
// rank-difference threshold (fp, md).
caption_t caption_of(const matrix_args_t &a, bool dd);

// "dd(a,b)" of rows a, b and their ranks in every column.
struct portrait_t {
    std::string gene_a, gene_b;
    std::vector<std::string> groups;
    std::vector<uint32_t> sizes;
    std::vector<double> dd;           // groups x groups, row-major, as printed (3 decimals)
    std::vector<float> rank_a, rank_b; // per column, scaled into (0, 1]
};
portrait_t portrait_of(const named_matrix_t &nm, const engine::options_t &eo, size_t a, size_t b);

// Per group: its size, the gene pairs in consistent order ("fp"), the
// five-bin histogram ("md").
struct groups_summary_t {
    std::vector<std::string> groups;
    std::vector<uint32_t> sizes;
    int64_t pairs = 0;                       // all gene pairs
    std::vector<int64_t> fixed;              // per group
    std::vector<std::vector<int64_t>> bins;  // per group, five
};
groups_summary_t fixed_pairs_of(const named_matrix_t &nm, const engine::options_t &eo);
groups_summary_t histograms_of(const named_matrix_t &nm, const engine::options_t &eo);

// The counted reversals of some group pairs, in one pass: per group pair
// the count, a histogram of delta-deltas over [-2, 2] and the strongest
// `top`; when asked, every gene's number of reversing partners over them.
struct pair_reversals_t {
    uint32_t g1 = 0, g2 = 0;                  // 0-based, g1 < g2
    int64_t count = 0;
    std::vector<int64_t> bins;                // kBins over [-2, 2]
    std::vector<engine::reversal_t> top;      // strongest first
};
inline constexpr int kBins = 40;
struct reversal_scan_t {
    std::vector<pair_reversals_t> pairs;      // the selected group pairs, in group-pair order
    std::vector<uint32_t> partners;           // per gene, summed over the pairs (with `participation`)
};
// `pick`: per group-pair index, whether to scan it (empty: all).
reversal_scan_t scan_reversals(const named_matrix_t &nm, const engine::options_t &eo, const std::vector<char> &pick,
                               size_t top, bool participation);

// Only the count of every group pair and, per gene, its reversing
// partners over all of them: what an overview of many groups needs, in
// memory of the group pairs' and genes' number (no bins, no heaps).
struct pair_counts_t {
    std::vector<int64_t> count;     // per group-pair index
    std::vector<uint32_t> partners; // per gene
    int64_t total = 0;
};
pair_counts_t count_reversals(const named_matrix_t &nm, const engine::options_t &eo);

// The group-pair indices of the `n` largest counts, largest first, the
// earlier pair among equals; pairs of count 0 only where fewer have more.
std::vector<size_t> largest_counts(const std::vector<int64_t> &count, size_t n);

// The `top` genes of most partners, most first, the earlier row among
// equals; genes without a partner left out.
std::vector<uint32_t> top_genes(const std::vector<uint32_t> &partners, size_t top);

// Group lookup by name for --groups, with the message that lists them.
uint32_t group_index(const named_matrix_t &nm, const std::string &name);
// The group-pair index of groups g1 < g2 among G.
inline size_t pair_index(size_t g1, size_t g2, size_t G) { return g1 * (2 * G - g1 - 1) / 2 + (g2 - g1 - 1); }

// "12,345,678".
std::string grouped(int64_t v);

} // namespace rp::kit::plot
