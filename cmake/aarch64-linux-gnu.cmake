# Cross-building for 64-bit ARM boards (arm64: Raspberry Pi 3, 4 and 5 on
# 64-bit systems, most Armbian images) with Debian's cross compiler
# (g++-aarch64-linux-gnu) and the arm64 libraries installed through multiarch
# (libfmt-dev:arm64, ...). Test programs run under qemu-aarch64.
#
#   cmake -S . -B build-arm64 -G Ninja --toolchain cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# The multiarch libraries live beside the build machine's own under /usr, so
# the search root stays / and only the architecture's directories count.
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake
  /usr/lib/i386-linux-gnu /usr/lib/i386-linux-gnu/cmake)
set(CMAKE_PREFIX_PATH /usr/lib/aarch64-linux-gnu/cmake)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)

# Runs the built programs (test discovery, ctest, the end-to-end tests' child
# processes). -L / takes the loader and C library of libc6:arm64.
find_program(SONDRIL_QEMU_AARCH64 qemu-aarch64)
if(SONDRIL_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SONDRIL_QEMU_AARCH64} -L /)
endif()
