# Cross-build for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu and
# the arm64 multiarch libraries (libhwy-dev:arm64, libgtest-dev:arm64); the
# programs and tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /usr/lib/aarch64-linux-gnu/cmake)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# The arm64 multiarch libraries (libc6:arm64, libgomp1:arm64, ...) are found
# where the binaries name them: no -L prefix, which would pair the cross
# toolchain's dynamic loader with the multiarch C library.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
