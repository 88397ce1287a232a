// The sample sheet: which group each sample belongs to, and the column
// order that prep gives the rank matrix.
#pragma once
#include <string>
#include <vector>

namespace rp::kit {

struct sheet_options_t {
    std::string path, sep, sample_column, group_column, groups;
    bool ignore_unlisted = false;
};

struct column_plan_t {
    std::vector<std::string> group_names; // in output order
    std::vector<unsigned> group_sizes;
    std::vector<size_t> order;       // table sample index of each output column
    std::vector<std::string> group_of_column; // group of each output column
    size_t unlisted_ignored = 0;     // table samples absent from the sheet, left out
    size_t other_groups = 0;         // table samples whose group was not picked
    std::string sheet_separator, sheet_compression, sample_column;
};

// Reads the sheet and matches it against the table's sample ids.
// `table_name` is for messages. Throws input_error on every fault.
column_plan_t plan_columns(const sheet_options_t &opt, const std::vector<std::string> &table_samples,
                           const std::string &table_name);

// "a, b, c and 4 more": the first ten of a list, for messages.
std::string first_ten(const std::vector<std::string> &items, bool quote = true);

} // namespace rp::kit
