# Cross-building for 32-bit ARM boards (armhf) with Debian's cross compiler
# (g++-arm-linux-gnueabihf) and the armhf libraries installed through
# multiarch (libfmt-dev:armhf, ...). Test programs run under qemu-arm.
#
#   cmake -S . -B build-armhf -G Ninja --toolchain cmake/arm-linux-gnueabihf.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(SONDRIL_CROSS_TRIPLET arm-linux-gnueabihf)
set(SONDRIL_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
