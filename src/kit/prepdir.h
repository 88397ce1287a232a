// A directory written by prep, read back for the names of rows and groups.
#pragma once
#include <string>
#include <vector>

namespace rp::kit {

struct prep_dir_t {
    std::string dir;
    std::vector<std::string> genes;       // row order
    std::vector<std::string> group_names; // column group order
    std::vector<unsigned> group_sizes;
    size_t columns = 0;
};

// Reads genes.txt, samples.tsv and groups.txt of `dir` and checks that they
// agree with each other. Throws input_error naming the file and the line.
prep_dir_t load_prep_dir(const std::string &dir);

} // namespace rp::kit
