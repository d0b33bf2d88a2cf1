# Motorola 68k Linux (Debian's m68k port): the 68020 and later with an FPU,
# big-endian, with 16-bit alignment of wider types. Debian package
# g++-m68k-linux-gnu. Tested on a 68020, the oldest CPU the compiler's code
# is for. See cmake/linux-cross.cmake.
set(VARNOLT_CROSS_TRIPLET m68k-linux-gnu)
set(VARNOLT_CROSS_PROCESSOR m68k)
set(VARNOLT_CROSS_QEMU qemu-m68k)
set(VARNOLT_CROSS_QEMU_CPU m68020)
set(VARNOLT_CROSS_DEBIAN_ARCH m68k)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
