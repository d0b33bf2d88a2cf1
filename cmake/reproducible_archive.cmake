# Run by cpack after it has made its packages (CPACK_POST_BUILD_SCRIPTS):
# packs each .tar.gz, .zip and .deb of CPACK_PACKAGE_FILES again so that the
# same files give the same bytes, whatever the folder, its file system and
# the order in which that lists them, the umask or the time zone: entries
# sorted by name, owned by root, modes 644 or 755, and gzip with no name or
# time. The entries' dates are CPack's, which are
# SOURCE_DATE_EPOCH when it is set (dist.sh sets it to the commit's date),
# and none is later.
#
# Needs GNU tar, find and touch, gzip for a .tar.gz, zip and unzip for a
# .zip, dpkg-deb for a .deb.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  set(unpacked ${package}.unpacked)
  file(REMOVE_RECURSE ${unpacked})
  if(package MATCHES "\\.deb$")
    # CPack's Installed-Size adds up the sizes of the folders too, which
    # differ from one file system to another. Counted as dpkg-gencontrol
    # does (each file in KiB, rounded up, and 1 for each folder) and built
    # again with dpkg-deb, which dates and sorts as reproducible builds want.
    execute_process(COMMAND dpkg-deb -R ${package} ${unpacked} COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND chmod -R u+rwX,go=rX,-s ${unpacked} COMMAND_ERROR_IS_FATAL ANY)
    file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${unpacked} ${unpacked}/*)
    set(kib 0)
    foreach(entry IN LISTS entries)
      if(entry MATCHES "^DEBIAN(/|$)")
        continue()
      elseif(IS_DIRECTORY ${unpacked}/${entry})
        math(EXPR kib "${kib} + 1")
      else()
        file(SIZE ${unpacked}/${entry} size)
        math(EXPR kib "${kib} + (${size} + 1023) / 1024")
      endif()
    endforeach()
    file(READ ${unpacked}/DEBIAN/control control)
    string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control "${control}")
    file(WRITE ${unpacked}/DEBIAN/control "${control}")
    execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -z9 --build ${unpacked} ${package}.new
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(RENAME ${package}.new ${package})
    file(REMOVE_RECURSE ${unpacked})
    continue()
  elseif(package MATCHES "\\.tar\\.gz$")
    set(kind tar)
  elseif(package MATCHES "\\.zip$")
    set(kind zip)
  else()
    continue()
  endif()
  file(MAKE_DIRECTORY ${unpacked})
  if(kind STREQUAL tar)
    set(unpack tar -xzf ${package} -C ${unpacked})
  else()
    set(unpack ${CMAKE_COMMAND} -E env TZ=UTC unzip -q ${package} -d ${unpacked})
  endif()
  execute_process(COMMAND ${unpack} COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND chmod -R u+rwX,go=rX,-s ${unpacked} COMMAND_ERROR_IS_FATAL ANY)
  # What unpacking made with no date of its own (the top folder) is dated
  # as the rest: nothing after SOURCE_DATE_EPOCH.
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    execute_process(COMMAND find ${unpacked} -newermt @$ENV{SOURCE_DATE_EPOCH} -exec touch -h -d
                            @$ENV{SOURCE_DATE_EPOCH} {} + COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(GLOB top RELATIVE ${unpacked} ${unpacked}/*)
  if(kind STREQUAL tar)
    execute_process(
      COMMAND tar --sort=name --format=gnu --owner=root:0 --group=root:0 -C ${unpacked} -cf - ${top}
      COMMAND gzip -9n
      OUTPUT_FILE ${package}.new
      COMMAND_ERROR_IS_FATAL ANY)
  else()
    # zip takes the names, sorted, on its standard input; -X leaves out the
    # owners and the extra time stamps, and the DOS times are in UTC.
    file(GLOB_RECURSE names LIST_DIRECTORIES true RELATIVE ${unpacked} ${unpacked}/*)
    list(SORT names)
    list(JOIN names "\n" names)
    file(WRITE ${package}.names "${names}\n")
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env TZ=UTC zip -X -9 -q ${package}.new -@
      WORKING_DIRECTORY ${unpacked}
      INPUT_FILE ${package}.names
      COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE ${package}.names)
  endif()
  file(RENAME ${package}.new ${package})
  file(REMOVE_RECURSE ${unpacked})
endforeach()
