# The version and the release date, each written in one place.
#
# The version is project(VERSION ...) in CMakeLists.txt and nowhere else:
# the usage screen (as major.minor, through a compile definition), the man
# page and the packages take it from there. The release date is the one in
# CHANGELOG.md's heading for that version, "## [X.Y.Z] - YYYY-MM-DD", which
# a release adds together with the new version; without it the project does
# not configure, so that no build names a version that the changelog does
# not know.
#
# Sets VARNOLT_RELEASE_DATE and writes the man page, with both filled in,
# from doc/varnolt.1.in to ${PROJECT_BINARY_DIR}/varnolt.1.

set(VARNOLT_CHANGELOG ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VARNOLT_CHANGELOG})
file(READ ${VARNOLT_CHANGELOG} changelog)
string(REPLACE "." "\\." version_pattern "${PROJECT_VERSION}")
if(NOT changelog MATCHES "\n## \\[${version_pattern}\\] - ([0-9][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9])\n")
  message(FATAL_ERROR "CHANGELOG.md has no heading \"## [${PROJECT_VERSION}] - YYYY-MM-DD\" for the version "
                      "that CMakeLists.txt sets: a new version gets its heading there in the same change")
endif()
set(VARNOLT_RELEASE_DATE ${CMAKE_MATCH_1})
unset(changelog)
unset(version_pattern)

set(VARNOLT_MANPAGE ${PROJECT_BINARY_DIR}/varnolt.1)
configure_file(${PROJECT_SOURCE_DIR}/doc/varnolt.1.in ${VARNOLT_MANPAGE} @ONLY)
