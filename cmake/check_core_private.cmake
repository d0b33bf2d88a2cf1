# Checks that every caller reaches the core through include/varnolt.h alone:
# no source outside src/core/ includes one of the core's own headers, but
# for the tests and benchmarks of its internals that ALLOWED names.
#
#   cmake -DSOURCE_DIR=... "-DALLOWED=tests/core/format_test.cpp;..." -P check_core_private.cmake

cmake_minimum_required(VERSION 3.25)

file(GLOB core_headers RELATIVE ${SOURCE_DIR}/src/core ${SOURCE_DIR}/src/core/*.h)
if(NOT core_headers)
  message(FATAL_ERROR "no headers in ${SOURCE_DIR}/src/core")
endif()
set(names "")
foreach(header IN LISTS core_headers)
  string(REPLACE "." "\\." header "${header}")
  list(APPEND names "${header}")
endforeach()
list(JOIN names "|" names)
set(pattern "#[ \t]*include[ \t]*[\"<]([^\">]*/)?(${names})[\">]")

set(sources "")
foreach(room IN ITEMS src web fuzz bench tests examples firmware)
  file(GLOB_RECURSE found RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${room}/*.c ${SOURCE_DIR}/${room}/*.cpp
       ${SOURCE_DIR}/${room}/*.h ${SOURCE_DIR}/${room}/*.inc)
  list(APPEND sources ${found})
endforeach()
list(FILTER sources EXCLUDE REGEX "^src/core/|/node_modules/")
set(offenders "")
foreach(source IN LISTS sources)
  if(source IN_LIST ALLOWED)
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "${pattern}")
  foreach(line IN LISTS lines)
    list(APPEND offenders "${source}: ${line}")
  endforeach()
endforeach()
if(offenders)
  list(JOIN offenders "\n  " offenders)
  message(FATAL_ERROR "the core is reached through include/varnolt.h, but these include its own headers:\n  "
                      "${offenders}")
endif()
list(LENGTH sources count)
message(STATUS "${count} sources outside src/core/ include none of its headers (${names})")
