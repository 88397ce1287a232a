// reversals' exact tests: the summary per group pair (strict q, the
// permutation check, the relaxed counts) and the relaxed reversals.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include "core/rules.h"

namespace CLI { class App; }

namespace rp::kit {

struct named_matrix_t;

struct significance_args_t {
    double relaxed = 0.0;        // --relaxed ALPHA; 0: the strict reversals
    double fdr = 0.05;           // --fdr Q
    uint32_t permutations = 0;   // --permutations B
    uint64_t seed = 1;           // --seed S
    std::string summary;         // --summary FILE
    bool wanted() const { return relaxed > 0.0 || permutations > 0 || !summary.empty(); }
};

// --relaxed, --fdr, --permutations, --seed, --summary.
void add_significance_options(CLI::App *c, significance_args_t &a);

// The summary table to --summary FILE and, with --relaxed, the relaxed
// reversals at q <= --fdr to `out` ("-": standard output) instead of the
// counted reversals; `keep` the group pairs of --groups (empty: all).
// True when it wrote the main output.  Throws input_error.
bool run_significance(const named_matrix_t &nm, const rules_t &rules, const std::vector<char> &keep,
                      const significance_args_t &a, const std::string &out, long long top,
                      const std::vector<std::string> &inputs);

// The strict reversals and their q per group pair (the library's
// strict_significance on the loaded matrix); throws input_error.
struct strict_summary_t {
    int64_t reversals;
    double p, q;
};
std::vector<strict_summary_t> strict_summary(const named_matrix_t &nm);

} // namespace rp::kit
