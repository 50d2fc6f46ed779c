# Shared by the toolchain files for Debian's cross compilers: the toolchain
# file sets SONDRIL_CROSS_TRIPLET (arm-linux-gnueabihf, ...), the processor
# and the qemu user-mode emulator, then includes this file. The target's
# libraries come from Debian's multiarch packages (libfmt-dev:armhf, ...).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_LIBRARY_ARCHITECTURE ${SONDRIL_CROSS_TRIPLET})

set(CMAKE_C_COMPILER ${SONDRIL_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${SONDRIL_CROSS_TRIPLET}-g++)

# The multiarch libraries live beside the build machine's own under /usr, so
# the search root stays / and only the architecture's directories count.
set(CMAKE_FIND_ROOT_PATH /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /usr/lib/x86_64-linux-gnu/cmake
  /usr/lib/i386-linux-gnu /usr/lib/i386-linux-gnu/cmake)
set(CMAKE_PREFIX_PATH /usr/lib/${SONDRIL_CROSS_TRIPLET}/cmake)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${SONDRIL_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)

# Runs the built programs (test discovery, ctest, the end-to-end tests'
# child processes). -L / takes the loader and C library of the target's
# libc6 package; the cross toolchain's own sysroot pairs a different loader
# with it.
find_program(SONDRIL_QEMU ${SONDRIL_CROSS_QEMU})
if(SONDRIL_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SONDRIL_QEMU} -L /)
endif()
