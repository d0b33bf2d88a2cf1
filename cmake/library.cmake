# The core as a library for other programs, installed as the component
# Development (the Debian package libvarnolt-dev holds it):
#
#   include/varnolt.h                     the one header, C99 and C++
#   lib/libvarnolt.a                      the core (src/core/), static
#   lib/cmake/varnolt/                    the CMake package: find_package(varnolt)
#                                         gives the target varnolt::core
#   lib/pkgconfig/varnolt.pc              for pkg-config --cflags --libs varnolt
#
# A project that takes the source tree itself (add_subdirectory or
# FetchContent) gets the same varnolt::core, and builds the core alone.
# The CMake package finds its files from where it lies, wherever the prefix
# is; the pkg-config file names the prefix that the install is made under
# (`cmake --install --prefix`, or /usr in the Debian package), written at
# install time.

include(CMakePackageConfigHelpers)
set(VARNOLT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/varnolt)
install(TARGETS varnolt_core EXPORT varnolt-targets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
# Stripped as Debian's dh_strip strips an archive: no debugging symbols,
# no compiler notes (CPack for the package, or `cmake --install --strip`).
if(CMAKE_STRIP)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --remove-section=.comment --remove-section=.note
      --enable-deterministic-archives
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:varnolt_core>\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT Development)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/include/varnolt.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT Development)
install(EXPORT varnolt-targets NAMESPACE varnolt:: DESTINATION ${VARNOLT_CMAKE_DIR} COMPONENT Development)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/varnolt-config-version.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/varnolt-config.cmake ${CMAKE_CURRENT_BINARY_DIR}/varnolt-config-version.cmake
        DESTINATION ${VARNOLT_CMAKE_DIR} COMPONENT Development)

# varnolt.pc, with @prefix@ left for the install to fill in.
set(prefix @prefix@)
configure_file(${CMAKE_CURRENT_LIST_DIR}/varnolt.pc.in ${CMAKE_CURRENT_BINARY_DIR}/varnolt.pc.in @ONLY)
unset(prefix)
install(CODE "set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/varnolt.pc.in\" \"${CMAKE_CURRENT_BINARY_DIR}/installed/varnolt.pc\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\" TYPE FILE
       FILES \"${CMAKE_CURRENT_BINARY_DIR}/installed/varnolt.pc\")"
  COMPONENT Development)
