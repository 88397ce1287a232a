// An analysis cut into parts (part_t in engine.h) and put back together:
// where the parts begin, and the text of the whole run that sums over all
// of them.  The analyses write these lines with the same functions.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace rp::engine {

// n + 1 row boundaries b[0] = 0 <= b[1] <= ... <= b[n] = R that cut the row
// pairs into n runs of first rows with (nearly) equal pair counts: part k
// is rows [b[k], b[k+1]), the first rows of its pairs.
std::vector<uint32_t> _split_pairs(uint32_t R, int n);
// The same with equal row counts ("mdd": every fixed row meets all others).
std::vector<uint32_t> _split_rows(uint32_t R, int n);

// "fp": the counts of the groups, tab-separated, and a newline.
std::string _fp_line(const int64_t *counts, int groups);
// "dd": the last line, ">\t>" and the counter of every group pair.
std::string _dd_last_line(const int64_t *counters, int64_t group_pairs);
// "md": the start of group g's line (0-based g) and its end, the five bins.
std::string _md_head(int g, bool emit_all);
std::string _md_tail(const int64_t *bins);

} // namespace rp::engine
