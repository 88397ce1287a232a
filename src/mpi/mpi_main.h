// The entry point of the MPI programs (src/mpi/program_*.cpp).
#pragma once

namespace rp::mpi {
int mpi_main(int argc, char **argv);
}
