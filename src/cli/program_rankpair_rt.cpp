// rankpair_rt: both thresholds set at run time with -t and -T (0.0 at start); no
// flag line in "md".
#include "cli/driver.h"

namespace rp {
const program_t PROGRAM = {{0.0f, 0.0f, false, false}, true};
}

int main(int argc, char **argv) { return rp::driver_main(argc, argv); }
