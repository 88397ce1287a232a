// The rank matrix with its gene and group names, for the subcommands that
// run the engine: from a prep directory, or from the analysis programs'
// -g/-m files with an optional list of gene ids.
#pragma once
#include <queue>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "core/rules.h"
#include "engine/engine.h"
#include "rankpair/rankpair.h"

namespace CLI { class App; }

namespace rp::kit {

struct matrix_args_t {
    std::string dir, groups_file, matrix_file, genes_file;
    bool raw_ranks = false;                // -r with -g/-m
    bool strong = false, weak = false;
    float dd_threshold = 1.0f, rd_threshold = 0.0f;
};

// -d, -g, -m, --genes, -r, the test and both thresholds.
void add_matrix_options(CLI::App *c, matrix_args_t &a);
// The test and both thresholds (`dd`), or only the rank-difference
// threshold, for the analyses without a delta-delta test.
void add_rules_options(CLI::App *c, matrix_args_t &a, bool dd);

struct named_matrix_t {
    rank_matrix_t m{};                     // arrays owned, from the loaders
    std::vector<std::string> genes;        // row order
    std::vector<std::string> group_names;  // column group order
    std::string genes_source;              // for messages
    named_matrix_t() = default;
    named_matrix_t(const named_matrix_t &) = delete;
    ~named_matrix_t();
};

// Loads and checks the matrix and its names; throws input_error.
void load_named_matrix(const matrix_args_t &a, named_matrix_t &out);

// The rules of the run the options give.
rules_t rules_of(const matrix_args_t &a);

// The 0-based row of a gene id; throws input_error naming the list.
size_t gene_row(const named_matrix_t &nm, const std::string &gene);

// The order of the strongest reversals lists: larger |delta-delta| first,
// then the earlier row pair.
bool stronger(const engine::reversal_t &x, const engine::reversal_t &y);

// The `top` strongest reversals of each of `lists` group pairs (by the
// caller's numbering), as `stronger` orders them.
class top_reversals_t {
public:
    top_reversals_t(size_t lists, size_t top);
    void offer(size_t list, const engine::reversal_t &r);
    // The list's reversals, strongest first; empties it.
    std::vector<engine::reversal_t> take(size_t list);

private:
    using heap_t = std::priority_queue<engine::reversal_t, std::vector<engine::reversal_t>, decltype(&stronger)>;
    std::vector<heap_t> heaps_;
    size_t top_;
};

// The matrix and the rules as the library takes them.
rankpair::matrix_view view_of(const named_matrix_t &nm);
rankpair::options library_options(const rules_t &rules);
// A call's failure as the kit's: std::bad_alloc or input_error.
void check(rankpair::status status, const std::string &message);

} // namespace rp::kit
