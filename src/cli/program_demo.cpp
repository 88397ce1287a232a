// demo: the demonstration program, in the run-time threshold configuration.
#include "cli/driver.h"

namespace rp {
const program_t PROGRAM = {{0.0f, 0.0f, false, false}, true};
}

int main(int argc, char **argv) { return rp::demo_main(argc, argv); }
