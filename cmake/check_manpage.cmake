# cmake -DPAGE=build/release/varnolt.1 -DVERSION=X.Y.Z -P cmake/check_manpage.cmake
#
# Fails when groff has any warning about the man page (written by
# cmake/release.cmake from doc/varnolt.1.in), or when its title line does not
# name the project's version, as it does not when a placeholder in the
# template is misspelt. Says "groff is not
# installed" and passes (the test is then counted as skipped) without groff.
find_program(GROFF groff)
if(NOT GROFF)
  message("groff is not installed (Debian package groff-base): the man page is not checked")
  return()
endif()
execute_process(COMMAND ${GROFF} -man -ww -z ${PAGE} RESULT_VARIABLE status ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff -man -ww finds fault with ${PAGE} (status ${status}):\n${warnings}")
endif()
file(STRINGS ${PAGE} title REGEX "^\\.TH ")
if(NOT title MATCHES "\"varnolt ${VERSION}\"")
  message(FATAL_ERROR "the title line of ${PAGE} does not name varnolt ${VERSION}: ${title}")
endif()
