# The Windows release: `cpack` in a build directory of the `windows` preset
# (the `windows` workflow runs it) makes varnolt-VERSION-win64.zip, holding
# varnolt.exe, README.md and LICENSE in one folder. The texts get CR LF line
# ends, so that every Windows editor shows them right. LICENSE goes in when
# the source tree has one.

set(VARNOLT_PACKAGE_TEXTS ${PROJECT_SOURCE_DIR}/README.md)
if(EXISTS ${PROJECT_SOURCE_DIR}/LICENSE)
  list(APPEND VARNOLT_PACKAGE_TEXTS ${PROJECT_SOURCE_DIR}/LICENSE)
endif()
foreach(text IN LISTS VARNOLT_PACKAGE_TEXTS)
  get_filename_component(name ${text} NAME)
  file(READ ${text} content)
  string(REPLACE "\r\n" "\n" content "${content}")
  string(REPLACE "\n" "\r\n" content "${content}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/package-texts/${name} "${content}")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package-texts/${name} DESTINATION . COMPONENT Program)
  # A changed text is picked up by the next build.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${text})
endforeach()
install(TARGETS varnolt RUNTIME DESTINATION . COMPONENT Program)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME varnolt)
set(CPACK_PACKAGE_VENDOR "varnolt developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert Atari ST floppy disk images from MSA to plain ST")
set(CPACK_SYSTEM_NAME win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Program;/")
include(CPack)
