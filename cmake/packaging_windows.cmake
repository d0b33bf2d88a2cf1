# The Windows release: `cpack` in a build directory of the `windows` preset
# (the `windows` workflow runs it) makes varnolt-VERSION-win64.zip, holding
# varnolt.exe, README.md, LICENSE and the manual as plain text, varnolt.txt,
# in one folder. The texts get CR LF line ends, so that every Windows editor
# shows them right. LICENSE goes in when the source tree has one. The manual
# is rendered from the man page by groff (Debian package groff-base) at
# build time (cmake/render_manual.cmake); without groff the ZIP is not made
# at all, rather than made without its manual (cmake/cpack_checks.cmake).

set(VARNOLT_PACKAGE_TEXTS ${PROJECT_SOURCE_DIR}/README.md)
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  list(APPEND VARNOLT_PACKAGE_TEXTS ${PROJECT_SOURCE_DIR}/LICENSE)
endif()
foreach(text IN LISTS VARNOLT_PACKAGE_TEXTS)
  get_filename_component(name ${text} NAME)
  file(READ ${text} content)
  # A shipped text links only to what ships with it: the README's pictures
  # (each a paragraph of its own) are left out, and its links into the
  # source tree become their plain text; links to the web stay.
  string(REGEX REPLACE "\n\n!\\[[^]\n]*\\]\\([^)\n]*\\)\n" "\n" content "${content}")
  string(REGEX REPLACE "\\[([^]\n]*)\\]\\(([^):\n]*)\\)" "\\1" content "${content}")
  string(REPLACE "\r\n" "\n" content "${content}")
  string(REPLACE "\n" "\r\n" content "${content}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/package-texts/${name} "${content}")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package-texts/${name} DESTINATION . COMPONENT Program)
  # A changed text is picked up by the next build.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${text})
endforeach()
install(TARGETS varnolt RUNTIME DESTINATION . COMPONENT Program)

find_program(VARNOLT_GROFF groff)
if(VARNOLT_GROFF)
  set(manual_text ${CMAKE_CURRENT_BINARY_DIR}/package-texts/varnolt.txt)
  add_custom_command(
    OUTPUT ${manual_text}
    COMMAND ${CMAKE_COMMAND} -DGROFF=${VARNOLT_GROFF} -DPAGE=${VARNOLT_MANPAGE} -DOUTPUT=${manual_text}
            -P ${CMAKE_CURRENT_LIST_DIR}/render_manual.cmake
    DEPENDS ${VARNOLT_MANPAGE} ${CMAKE_CURRENT_LIST_DIR}/render_manual.cmake
    COMMENT "Rendering the manual as text for the ZIP"
    VERBATIM)
  add_custom_target(varnolt_manual_text ALL DEPENDS ${manual_text})
  install(FILES ${manual_text} DESTINATION . COMPONENT Program)
  unset(manual_text)
else()
  message(STATUS "groff not found: no Windows ZIP can be made, it would lack the manual")
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME varnolt)
set(CPACK_PACKAGE_VENDOR "varnolt developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert Atari ST floppy disk images from MSA to plain ST")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Program;/")
# The same files give the same bytes: see reproducible_archive.cmake.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/reproducible_archive.cmake)
# Read by cpack itself when it runs: refuses to make the ZIP without the manual.
set(CPACK_VARNOLT_GROFF "${VARNOLT_GROFF}")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_checks.cmake)
include(CPack)
