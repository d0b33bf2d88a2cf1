# Checks that the core takes at most LIMIT bytes of flash: the code, the
# constants and the initial data of every object in its archive, as
# `size` counts them (more than a firmware links, which keeps only what
# it calls); with WITHOUT, of every object but those whose names match
# that regular expression.
#
#   cmake -DSIZE=arm-none-eabi-size -DARCHIVE=libvarnolt_core.a -DLIMIT=4096 [-DWITHOUT=REGEX] -P check_core_size.cmake

cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${SIZE} -t ${ARCHIVE} OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${SIZE} -t ${ARCHIVE} failed")
endif()
if(NOT table MATCHES "\n *([0-9]+)[ \t]+([0-9]+)[ \t]+[0-9]+[ \t]+[0-9]+[ \t]+[0-9a-f]+[ \t]+\\(TOTALS\\)")
  message(FATAL_ERROR "no totals in the output of ${SIZE}:\n${table}")
endif()
math(EXPR flash "${CMAKE_MATCH_1} + ${CMAKE_MATCH_2}")
message("${table}")
if(WITHOUT)
  set(kept 0)
  string(REGEX MATCHALL "[^\n]+\n" lines "${table}")
  set(left "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^ *([0-9]+)[ \t]+([0-9]+)[ \t]+[0-9]+[ \t]+[0-9]+[ \t]+[0-9a-f]+[ \t]+([^ \n]+)")
      set(object "${CMAKE_MATCH_3}")
      math(EXPR bytes "${CMAKE_MATCH_1} + ${CMAKE_MATCH_2}")
      if(NOT object STREQUAL "(TOTALS)" AND NOT object MATCHES "${WITHOUT}")
        list(APPEND left "${object}")
        math(EXPR kept "${kept} + ${bytes}")
      endif()
    endif()
  endforeach()
  if(NOT left)
    message(FATAL_ERROR "no object of ${ARCHIVE} is left without those matching ${WITHOUT}")
  endif()
  set(flash ${kept})
  set(what "the core without ${WITHOUT} (${left})")
else()
  set(what "the core")
endif()
if(flash GREATER LIMIT)
  message(FATAL_ERROR "${what} takes ${flash} bytes of flash, more than ${LIMIT}")
endif()
message(STATUS "${what} takes ${flash} bytes of flash, at most ${LIMIT}")
