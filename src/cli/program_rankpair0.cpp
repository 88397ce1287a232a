// rankpair0: the same with DD_THRESHOLD 0.0: every reversal counts.
#include "cli/driver.h"

namespace rp {
const program_t PROGRAM = {{0.0f, 0.0f, false, true}, false};
}

int main(int argc, char **argv) { return rp::driver_main(argc, argv); }
