// rankpair_rt-mpi: rankpair_rt on many processes (-t and -T; no flag line in
// "md"), with -o FILE.
#include "cli/driver.h"
#include "mpi/mpi_main.h"

namespace rp {
const program_t PROGRAM = {{0.0f, 0.0f, false, false}, true, true};
}

int main(int argc, char **argv) { return rp::mpi::mpi_main(argc, argv); }
