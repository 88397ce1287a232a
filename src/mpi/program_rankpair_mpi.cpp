// rankpair-mpi: rankpair on many processes (RD_THRESHOLD 0.0, DD_THRESHOLD 1.0,
// the flag line in "md"), with -o FILE.
#include "cli/driver.h"
#include "mpi/mpi_main.h"

namespace rp {
const program_t PROGRAM = {{0.0f, 1.0f, false, true}, false, true};
}

int main(int argc, char **argv) { return rp::mpi::mpi_main(argc, argv); }
