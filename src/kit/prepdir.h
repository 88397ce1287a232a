// A directory written by prep, read back for the names of rows and groups
// and the rank file its manifest names.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace rp::kit {

struct prep_dir_t {
    std::string dir;
    std::vector<std::string> genes;       // row order
    std::vector<std::string> group_names; // column group order
    std::vector<unsigned> group_sizes;
    size_t columns = 0;
    std::string rank_file; // the path of the run's ranks (ranks.bin or ranks.tab)
};

// Reads manifest.tsv, genes.txt, samples.tsv and groups.txt of `dir` and
// checks them against each other and the manifest: the gene and sample
// counts, the group sizes, the size of the rank file it names. Throws
// input_error naming the file and the line.
prep_dir_t load_prep_dir(const std::string &dir);

// The same checks on texts already read: the manifest, genes.txt,
// samples.tsv, groups.txt and the sizes of ranks.bin and ranks.tab (-1 for
// none; for the fuzz target).
prep_dir_t check_prep_texts(const std::string &dir, std::string_view manifest, std::string_view genes,
                            std::string_view samples, std::string_view groups, long long bin_bytes,
                            long long tab_bytes);

} // namespace rp::kit
