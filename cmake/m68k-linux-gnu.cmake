# Motorola 68k Linux (Debian's m68k port): the 68020 and later with an FPU,
# big-endian, with 16-bit alignment of wider types. Debian package
# g++-m68k-linux-gnu. Tested on a 68020, the oldest CPU the compiler's code
# is for. See cmake/linux-cross.cmake.
set(VARNOLT_CROSS_TARGET m68k)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
