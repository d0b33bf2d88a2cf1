# The part that the Linux cross toolchains share: each toolchain file
# (cmake/aarch64-linux-gnu.cmake and its siblings) names its target,
# VARNOLT_CROSS_TARGET, and includes this, which takes the target's line of
# cmake/cross-targets. They use Debian's cross compilers (g++-TRIPLET),
# whose C and C++ libraries live under /usr/TRIPLET, and run the tests under
# qemu-user (Debian package qemu-user; no binfmt needed). From the line:
#
#   VARNOLT_CROSS_TRIPLET        the GNU triplet, the compilers' prefix
#   VARNOLT_CROSS_PROCESSOR      CMAKE_SYSTEM_PROCESSOR
#   VARNOLT_CROSS_QEMU           qemu-user's program for the target
#   VARNOLT_CROSS_QEMU_CPU       the CPU model the tests run on: the oldest
#                                one the build is for
#   VARNOLT_CROSS_DEBIAN_ARCH    dpkg's name of the architecture
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/cross-targets VARNOLT_CROSS_LINE
     REGEX "^${VARNOLT_CROSS_TARGET}[ \t]")
if(NOT VARNOLT_CROSS_LINE MATCHES "^[^ \t]+[ \t]+([^ \t]+)[ \t]+([^ \t]+)[ \t]+([^ \t]+)[ \t]+([^ \t]+)[ \t]+([^ \t]+)")
  message(FATAL_ERROR "cmake/cross-targets has no line for the target '${VARNOLT_CROSS_TARGET}'")
endif()
set(VARNOLT_CROSS_TRIPLET ${CMAKE_MATCH_1})
set(VARNOLT_CROSS_PROCESSOR ${CMAKE_MATCH_2})
set(VARNOLT_CROSS_DEBIAN_ARCH ${CMAKE_MATCH_3})
set(VARNOLT_CROSS_QEMU ${CMAKE_MATCH_4})
set(VARNOLT_CROSS_QEMU_CPU ${CMAKE_MATCH_5})
unset(VARNOLT_CROSS_LINE)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${VARNOLT_CROSS_PROCESSOR})

find_program(CMAKE_CXX_COMPILER NAMES ${VARNOLT_CROSS_TRIPLET}-g++ REQUIRED)
find_program(CMAKE_C_COMPILER NAMES ${VARNOLT_CROSS_TRIPLET}-gcc)
# CPack strips the packaged program with the target's own strip.
find_program(CMAKE_STRIP NAMES ${VARNOLT_CROSS_TRIPLET}-strip REQUIRED)

# Headers and libraries for the target come from its tree only; the build
# machine's programs are still found.
set(CMAKE_FIND_ROOT_PATH /usr/${VARNOLT_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The Debian package is for the target, not for the build machine that
# dpkg --print-architecture would name.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VARNOLT_CROSS_DEBIAN_ARCH})

# The program is linked statically; the tests are not, so qemu finds the
# target's dynamic loader and libraries under /usr/TRIPLET.
find_program(VARNOLT_QEMU ${VARNOLT_CROSS_QEMU})
if(VARNOLT_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VARNOLT_QEMU} -L /usr/${VARNOLT_CROSS_TRIPLET} -cpu ${VARNOLT_CROSS_QEMU_CPU})
  set(VARNOLT_EMULATOR_IS_QEMU ON)
endif()
