// rankpair: RD_THRESHOLD 0.0 and DD_THRESHOLD 1.0, compiled in; "md" ends with its
// row-pair flag line.
#include "cli/driver.h"

namespace rp {
const program_t PROGRAM = {{0.0f, 1.0f, false, true}, false};
}

int main(int argc, char **argv) { return rp::driver_main(argc, argv); }
