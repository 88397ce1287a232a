// rankpair0-mpi: rankpair0 on many processes (DD_THRESHOLD 0.0), with -o FILE.
#include "cli/driver.h"
#include "mpi/mpi_main.h"

namespace rp {
const program_t PROGRAM = {{0.0f, 0.0f, false, true}, false, true};
}

int main(int argc, char **argv) { return rp::mpi::mpi_main(argc, argv); }
