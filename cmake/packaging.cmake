# The Debian package: `cpack -G DEB` in a build directory that has been built.
#
# It holds /usr/bin/varnolt and /usr/share/man/man1/varnolt.1.gz. The man
# page goes in compressed as Debian wants it (gzip -9n: no name, no time, so
# the same page gives the same bytes); a plain `cmake --install` puts it in
# uncompressed. The two are the install components Manual (plain, for
# `cmake --install`) and DebianManual (compressed, installed only by CPack).
#
# The package's Depends are worked out by dpkg-shlibdeps from what the
# binary really links to, so they stay right whether varnolt is linked
# dynamically (libc6, libstdc++6, libgcc-s1) or statically (nothing). Without
# dpkg-shlibdeps (Debian package dpkg-dev) the package is not made at all,
# rather than made with Depends that may be wrong.

find_program(VARNOLT_GZIP gzip)
if(VARNOLT_GZIP)
  add_custom_command(
    OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/varnolt.1.gz
    COMMAND ${VARNOLT_GZIP} -9nc ${VARNOLT_MANPAGE} > ${CMAKE_CURRENT_BINARY_DIR}/varnolt.1.gz
    DEPENDS ${VARNOLT_MANPAGE}
    COMMENT "Compressing the man page for the Debian package"
    VERBATIM)
  add_custom_target(varnolt_manpage_gz ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/varnolt.1.gz)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/varnolt.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT DebianManual EXCLUDE_FROM_ALL)
  set(VARNOLT_PACKAGE_MANUAL DebianManual)
else()
  message(STATUS "gzip not found: the Debian package will hold the man page uncompressed")
  set(VARNOLT_PACKAGE_MANUAL Manual)
endif()

set(VARNOLT_MAINTAINER "varnolt developers <varnolt@example.org>"
    CACHE STRING "The Maintainer field of the Debian package: Name <address>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnolt)
set(CPACK_PACKAGE_VENDOR "varnolt developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VARNOLT_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert Atari ST floppy disk images from MSA to plain ST")
# The extended description, as Debian shows it: lines under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "varnolt converts an Atari ST floppy disk image in the MSA format, made by
the Magic Shadow Archiver, into a plain .ST image: the raw sectors of every
track back to back, as emulators load it. Every well-formed image converts
byte for byte; anything else gets a clear message and a non-zero exit
status, and an output file is never left half written.")
# Only the program and the compressed man page; not the plain page.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};Program;/"
    "${CMAKE_BINARY_DIR};${PROJECT_NAME};${VARNOLT_PACKAGE_MANUAL};/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VARNOLT_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Read by cpack itself when it runs: refuses to make the package without
# dpkg-shlibdeps.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_checks.cmake)

include(CPack)
