# find_package(varnolt): the imported target varnolt::core, the static
# library libvarnolt.a with include/varnolt.h on its include path. C
# callers link it with the C compiler alone; it needs no C++ library.
include("${CMAKE_CURRENT_LIST_DIR}/varnolt-targets.cmake")
