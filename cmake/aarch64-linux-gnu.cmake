# 64-bit ARM Linux (Debian's arm64): the Raspberry Pi 3, 4, 5 and Zero 2
# with a 64-bit system. Debian package g++-aarch64-linux-gnu. Tested on a
# Cortex-A53, the Pi 3's and Zero 2's core. See cmake/linux-cross.cmake.
set(VARNOLT_CROSS_TARGET aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
