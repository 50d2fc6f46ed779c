# Cross-building for 64-bit ARM boards (arm64: Raspberry Pi 3, 4 and 5 on
# 64-bit systems, most Armbian images) with Debian's cross compiler
# (g++-aarch64-linux-gnu) and the arm64 libraries installed through multiarch
# (libfmt-dev:arm64, ...). Test programs run under qemu-aarch64.
#
#   cmake -S . -B build-arm64 -G Ninja --toolchain cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(SONDRIL_CROSS_TRIPLET aarch64-linux-gnu)
set(SONDRIL_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
