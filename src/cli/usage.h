// The help text of an analysis program.
#pragma once
#include <string>
#include "cli/driver.h"

namespace rp {

// USAGE for program `p`: a printf format taking the program name, the two
// thresholds (as doubles), the build date and the build time.
std::string _usage_format(const program_t &p);

} // namespace rp
