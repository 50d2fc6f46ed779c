# Cross-building for 32-bit ARM boards (armhf) with Debian's cross compiler
# (g++-arm-linux-gnueabihf) and the armhf libraries installed through
# multiarch (libfmt-dev:armhf, ...). Test programs run under qemu-arm.
#
#   cmake -S . -B build-armhf -G Ninja --toolchain cmake/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# The multiarch libraries live beside the build machine's own under /usr, so
# the search root stays / and only the architecture's directories count.
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake
  /usr/lib/i386-linux-gnu /usr/lib/i386-linux-gnu/cmake)
set(CMAKE_PREFIX_PATH /usr/lib/arm-linux-gnueabihf/cmake)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)

# Runs the built ARM programs (test discovery, ctest, the end-to-end tests'
# child processes). -L / takes the loader and C library of libc6:armhf; the
# cross toolchain's own sysroot pairs a different loader with it.
find_program(SONDRIL_QEMU_ARM qemu-arm)
if(SONDRIL_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SONDRIL_QEMU_ARM} -L /)
endif()
