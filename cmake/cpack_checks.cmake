# Run by cpack for each generator, before it makes a package: what each
# generator needs of its own.
if(CPACK_GENERATOR STREQUAL "DEB")
  # Installed under /usr. Set here, for this generator alone: the source
  # package, which reads the same settings, holds the tree at its top.
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # Each package's summary is the first line of its own description: CPack
  # puts no other before it when the summary is its default.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CPACK_DEFAULT_PACKAGE_DESCRIPTION_SUMMARY}")
  find_program(VARNOLT_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT VARNOLT_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps not found (Debian package dpkg-dev): it works out the package's "
                        "Depends from the binary, and without it they could be wrong")
  endif()
  if(NOT CPACK_VARNOLT_GZIP)
    message(FATAL_ERROR "gzip was not found when the project was configured: Debian wants the man page and "
                        "the changelogs compressed")
  endif()
endif()
if(CPACK_GENERATOR STREQUAL "ZIP" AND NOT CPACK_VARNOLT_GROFF)
  message(FATAL_ERROR "groff was not found when the project was configured (Debian package groff-base): the "
                      "ZIP would lack the manual")
endif()
