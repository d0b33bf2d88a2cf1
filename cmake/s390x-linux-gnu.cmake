# 64-bit IBM Z Linux (Debian's s390x): the big-endian build, which proves
# that no part of the program or its tests takes the bytes of a word in
# the build machine's order. Debian package g++-s390x-linux-gnu. See
# cmake/linux-cross.cmake.
set(VARNOLT_CROSS_TARGET s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
