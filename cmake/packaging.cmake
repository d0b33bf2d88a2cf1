# The Debian package: `cpack -G DEB` in a build directory that has been built.
#
# It holds /usr/bin/varnolt, /usr/share/man/man1/varnolt.1.gz, the licence
# and the changelogs under /usr/share/doc/varnolt, and the lintian overrides
# (see cmake/debian_docs.cmake); lintian finds no fault with it. The man
# page goes in compressed as Debian wants it (gzip -9n: no name, no time, so
# the same page gives the same bytes); a plain `cmake --install` puts it in
# uncompressed. The two are the install components Manual (plain, for
# `cmake --install`) and DebianManual (compressed, installed only by CPack).
#
# The package's Depends are worked out by dpkg-shlibdeps from what the
# binary really links to, so they stay right whether varnolt is linked
# dynamically (libc6, libstdc++6, libgcc-s1) or statically (nothing). Without
# dpkg-shlibdeps (Debian package dpkg-dev) the package is not made at all,
# rather than made with Depends that may be wrong; nor without gzip, which
# Debian wants the man page and the changelogs compressed with.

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
  message(STATUS "gzip not found: no Debian package can be made")
  set(VARNOLT_PACKAGE_MANUAL Manual)
endif()

# The program in the package is stripped as Debian's own are (dh_strip):
# CPack strips it, and this takes out the compiler's notes as well. Also
# done by `cmake --install --strip`.
if(CMAKE_STRIP)
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:varnolt>\"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT Program)
endif()

# The maintainer, as the Debian tools (dch) find one: DEBFULLNAME and
# DEBEMAIL of the environment that first configures, else the developers.
if(DEFINED ENV{DEBEMAIL} AND "$ENV{DEBEMAIL}" MATCHES "<")
  set(maintainer "$ENV{DEBEMAIL}")
elseif(DEFINED ENV{DEBEMAIL} AND DEFINED ENV{DEBFULLNAME})
  set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(maintainer "varnolt developers <varnolt@example.org>")
endif()
set(VARNOLT_MAINTAINER "${maintainer}"
    CACHE STRING "The Maintainer field of the Debian package: Name <address>")
unset(maintainer)

# The Debian revision: 1 for the first package of each upstream version.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(VARNOLT_DEBIAN_VERSION "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
include(${CMAKE_CURRENT_LIST_DIR}/debian_docs.cmake)

set(CPACK_GENERATOR DEB)
# The settings reach cpack as they are written here, backslashes and all
# (the source package's patterns are regular expressions).
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME varnolt)
set(CPACK_PACKAGE_VENDOR "varnolt developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VARNOLT_MAINTAINER}")
# (Each package's summary is the first line of its own description; see
# cmake/cpack_checks.cmake.)
# The extended description, as Debian shows it: lines under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "varnolt converts an Atari ST floppy disk image in the MSA format, made by
the Magic Shadow Archiver, into a plain .ST image: the raw sectors of every
track back to back, as emulators load it. Every well-formed image converts
byte for byte; anything else gets a clear message and a non-zero exit
status, and an output file is never left half written.")
# Two packages: varnolt, the program, the compressed man page (not the
# plain one) and the documentation Debian wants; libvarnolt-dev, the core
# as a library (cmake/library.cmake) with the same documentation in its own
# folder. Each is a group of install components.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENTS_ALL Program ${VARNOLT_PACKAGE_MANUAL} DebianDocs Development LibraryDebianDocs)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME varnolt)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION
    "convert Atari ST floppy disk images from MSA to plain ST\n${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libvarnolt-dev)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "MSA floppy disk image reader, static C library
The core of varnolt, which converts Atari ST floppy disk images in the MSA
format into plain .ST images, as a static library with a C99 and C++
header: a streaming conversion of a whole image, and random access to any
track of an image read through a callback, as floppy emulators need. It
allocates nothing and calls nothing of the system. With a CMake package
(find_package(varnolt) gives varnolt::core) and a pkg-config file.")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VARNOLT_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Read by cpack itself when it runs: refuses to make the package without
# dpkg-shlibdeps or gzip.
set(CPACK_VARNOLT_GZIP "${VARNOLT_GZIP}")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_checks.cmake)

include(${CMAKE_CURRENT_LIST_DIR}/source_package.cmake)

include(CPack)
cpack_add_component_group(program)
cpack_add_component_group(library)
foreach(component Program ${VARNOLT_PACKAGE_MANUAL} DebianDocs)
  cpack_add_component(${component} GROUP program)
endforeach()
foreach(component Development LibraryDebianDocs)
  cpack_add_component(${component} GROUP library)
endforeach()
