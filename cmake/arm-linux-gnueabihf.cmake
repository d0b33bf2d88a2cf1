# 32-bit ARM Linux with hardware floating point (Debian's armhf): ARMv7-A
# and later, such as the Raspberry Pi 2, 3 and 4 with a 32-bit system and
# the MiSTer's Cyclone V. Debian package g++-arm-linux-gnueabihf. Tested on
# a Cortex-A7, the Pi 2's core. It does not run on the ARMv6 of the Pi 1 and
# Zero; arm-linux-gnueabi.cmake is for those. See cmake/linux-cross.cmake.
set(VARNOLT_CROSS_TARGET armhf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
