# 32-bit ARM Linux with software floating point (Debian's armel): ARMv5TE
# and later, so also the ARMv6 (ARM1176) of the Raspberry Pi 1, Zero and
# Zero W. Debian package g++-arm-linux-gnueabi, whose compiler and
# libraries are for ARMv5TE; the program does no floating point to speak
# of. Tested on an ARM1176. See cmake/linux-cross.cmake.
set(VARNOLT_CROSS_TARGET armel)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
