// names: the analysis programs' output with the names of a prep directory.
#pragma once
#include "prepdir.h"

namespace rp::kit {

class line_reader;
class out_stream;

// Recognises the analysis that wrote `in`, checks every line against `d` and
// writes the named table to `out` (the dd totals as a section at its end).
// Throws input_error at the first line that does not fit.
void name_analysis_output(const prep_dir_t &d, line_reader &in, out_stream &out);

} // namespace rp::kit
