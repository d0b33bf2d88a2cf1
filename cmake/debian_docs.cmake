# The Debian package's documentation, made from the files that hold each
# fact once:
#
#   /usr/share/doc/varnolt/copyright            LICENSE, in Debian's
#                                               machine-readable form (DEP-5)
#   /usr/share/doc/varnolt/changelog.gz         CHANGELOG.md
#   /usr/share/doc/varnolt/changelog.Debian.gz  an entry for each release
#                                               that CHANGELOG.md names, with
#                                               its date; the newest has the
#                                               package's version
#   /usr/share/lintian/overrides/varnolt        cmake/debian/lintian-overrides.in,
#                                               with the override that the
#                                               program's link needs
#
# The changelogs are compressed with gzip -9n, as the man page is. All four
# are the install component DebianDocs, which only CPack installs.
#
# Uses VARNOLT_GZIP, VARNOLT_MAINTAINER, VARNOLT_DEBIAN_VERSION,
# VARNOLT_CHANGELOG and VARNOLT_LINK; needs GNUInstallDirs.

set(VARNOLT_DEBIAN_DIR ${CMAKE_CURRENT_BINARY_DIR}/debian)
set(VARNOLT_DEBIAN_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/varnolt)

# copyright: the holders from LICENSE's copyright line, and the licence
# text below it as a DEP-5 field's continuation lines (each indented by one
# space, an empty line written as " .").
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
if(NOT licence MATCHES "\nCopyright \\(c\\) ([^\n]+)\n(.+)$")
  message(FATAL_ERROR "LICENSE has no line \"Copyright (c) YEAR HOLDERS\" followed by the licence")
endif()
set(VARNOLT_COPYRIGHT "${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" licence)
# Twice, for runs of empty lines: each replacement ends with the line end
# that the next one would start with.
string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" licence "${licence}")
string(REGEX REPLACE "\n[ \t]*\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " licence "${licence}")
set(VARNOLT_LICENCE_TEXT " ${licence}")
unset(licence)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${VARNOLT_DEBIAN_DIR}/copyright @ONLY)
# libvarnolt-dev's: the same without the comment on the program's static
# link (its archive holds the core alone).
file(READ ${VARNOLT_DEBIAN_DIR}/copyright library_copyright)
string(REGEX REPLACE "\nComment:[^\n]*(\n [^\n]*)*" "" library_copyright "${library_copyright}")
file(WRITE ${VARNOLT_DEBIAN_DIR}/copyright-library.new "${library_copyright}")
configure_file(${VARNOLT_DEBIAN_DIR}/copyright-library.new ${VARNOLT_DEBIAN_DIR}/copyright-library COPYONLY)
unset(library_copyright)

# changelog.Debian: an entry for each release heading of CHANGELOG.md,
# "## [X.Y.Z] - YYYY-MM-DD", newest first as there. The newest is this
# package's version (cmake/release.cmake has made sure there is a heading
# for it); the older ones had Debian revision 1.

# A date YYYY-MM-DD and an hour HH as Debian's changelog wants them, "Sun,
# 20 Dec 2026 HH:00:00 +0000"; the weekday by Sakamoto's method.
function(varnolt_debian_date date hour result)
  if(NOT date MATCHES "^([0-9]+)-([0-9]+)-([0-9]+)$")
    message(FATAL_ERROR "not a date YYYY-MM-DD: ${date}")
  endif()
  set(year ${CMAKE_MATCH_1})
  set(day ${CMAKE_MATCH_3})
  # "1MM - 101" is the month less one: MM itself may start with a 0.
  math(EXPR month_index "1${CMAKE_MATCH_2} - 101")
  set(month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  set(weekday_names Sun Mon Tue Wed Thu Fri Sat)
  list(GET month_offsets ${month_index} offset)
  list(GET month_names ${month_index} month_name)
  set(y ${year})
  if(month_index LESS 2)
    math(EXPR y "${year} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + 1${day} - 100) % 7")
  list(GET weekday_names ${weekday} weekday_name)
  set(${result} "${weekday_name}, ${day} ${month_name} ${year} ${hour}:00:00 +0000" PARENT_SCOPE)
endfunction()

function(varnolt_debian_changelog output)
  file(READ ${VARNOLT_CHANGELOG} changelog)
  string(REGEX MATCHALL "\n## \\[[0-9]+\\.[0-9]+\\.[0-9]+\\] - [0-9-]+" headings "${changelog}")
  file(READ ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/debian/changelog.in entry_template)
  # Each entry must be later than the one below it: releases of one day
  # are an hour apart, the oldest of them at midnight.
  set(dates "")
  foreach(heading IN LISTS headings)
    string(REGEX MATCH "\\] - (.+)$" date "${heading}")
    list(APPEND dates ${CMAKE_MATCH_1})
  endforeach()
  set(entries "")
  set(index 0)
  foreach(heading IN LISTS headings)
    string(REGEX MATCH "\\[(.+)\\] - (.+)$" heading "${heading}")
    set(VERSION ${CMAKE_MATCH_1})
    set(date ${CMAKE_MATCH_2})
    list(SUBLIST dates ${index} -1 older)
    list(FILTER older INCLUDE REGEX "^${date}$")
    list(LENGTH older hour)
    math(EXPR hour "${hour} - 1")
    if(hour LESS 10)
      set(hour "0${hour}")
    endif()
    math(EXPR index "${index} + 1")
    varnolt_debian_date(${date} ${hour} DATE)
    if(entries STREQUAL "")
      if(NOT VERSION STREQUAL PROJECT_VERSION)
        message(FATAL_ERROR "the newest release in CHANGELOG.md is ${VERSION}, not ${PROJECT_VERSION}")
      endif()
      set(DEBIAN_VERSION ${VARNOLT_DEBIAN_VERSION})
    else()
      string(APPEND entries "\n")
      set(DEBIAN_VERSION ${VERSION}-1)
    endif()
    string(CONFIGURE "${entry_template}" entry @ONLY)
    string(APPEND entries "${entry}")
  endforeach()
  # Through a copy that replaces the file only when it changes, so that the
  # compressed changelog is not made again at every configure.
  file(WRITE ${output}.new "${entries}")
  configure_file(${output}.new ${output} COPYONLY)
endfunction()
varnolt_debian_changelog(${VARNOLT_DEBIAN_DIR}/changelog.Debian)

# The lintian override that the program's link needs, with the reason.
set(VARNOLT_STATIC_REASON [=[
# varnolt is linked statically on purpose: it is run once for each image,
# often for thousands of images from a script, and without the dynamic
# loader and the C++ library to load a run starts in well under half the
# time (0.7 ms against 1.9 ms for the usage screen; bench/README.md
# in the source has the figures).]=])
if(VARNOLT_LINK STREQUAL "static-pie")
  set(VARNOLT_LINK_OVERRIDE "${VARNOLT_STATIC_REASON}
# It is a static position-independent executable: an ELF object of type DYN
# that needs no library, which lintian takes for a shared library that does
# not name the libraries it needs.
varnolt: shared-library-lacks-prerequisites [usr/bin/varnolt]")
elseif(VARNOLT_LINK STREQUAL "static")
  set(VARNOLT_LINK_OVERRIDE "${VARNOLT_STATIC_REASON}
varnolt: statically-linked-binary [usr/bin/varnolt]")
else()
  set(VARNOLT_LINK_OVERRIDE "")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides.in ${VARNOLT_DEBIAN_DIR}/lintian-overrides @ONLY)

if(VARNOLT_GZIP)
  set(VARNOLT_DEBIAN_CHANGELOGS ${VARNOLT_DEBIAN_DIR}/changelog.gz ${VARNOLT_DEBIAN_DIR}/changelog.Debian.gz)
  add_custom_command(
    OUTPUT ${VARNOLT_DEBIAN_DIR}/changelog.gz
    COMMAND ${VARNOLT_GZIP} -9nc ${VARNOLT_CHANGELOG} > ${VARNOLT_DEBIAN_DIR}/changelog.gz
    DEPENDS ${VARNOLT_CHANGELOG}
    COMMENT "Compressing the changelog for the Debian package"
    VERBATIM)
  add_custom_command(
    OUTPUT ${VARNOLT_DEBIAN_DIR}/changelog.Debian.gz
    COMMAND ${VARNOLT_GZIP} -9nc ${VARNOLT_DEBIAN_DIR}/changelog.Debian > ${VARNOLT_DEBIAN_DIR}/changelog.Debian.gz
    DEPENDS ${VARNOLT_DEBIAN_DIR}/changelog.Debian
    COMMENT "Compressing the Debian changelog"
    VERBATIM)
  add_custom_target(varnolt_debian_changelogs ALL DEPENDS ${VARNOLT_DEBIAN_CHANGELOGS})
  install(FILES ${VARNOLT_DEBIAN_CHANGELOGS} DESTINATION ${VARNOLT_DEBIAN_DOCDIR}
          COMPONENT DebianDocs EXCLUDE_FROM_ALL)
  install(FILES ${VARNOLT_DEBIAN_CHANGELOGS} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libvarnolt-dev
          COMPONENT LibraryDebianDocs EXCLUDE_FROM_ALL)
endif()
install(FILES ${VARNOLT_DEBIAN_DIR}/copyright DESTINATION ${VARNOLT_DEBIAN_DOCDIR}
        COMPONENT DebianDocs EXCLUDE_FROM_ALL)
# libvarnolt-dev has the same documents in a folder of its own (the
# component LibraryDebianDocs), but for the lintian overrides, which only
# the program needs.
install(FILES ${VARNOLT_DEBIAN_DIR}/copyright-library DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libvarnolt-dev
        RENAME copyright COMPONENT LibraryDebianDocs EXCLUDE_FROM_ALL)
install(FILES ${VARNOLT_DEBIAN_DIR}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME varnolt
        COMPONENT DebianDocs EXCLUDE_FROM_ALL)
