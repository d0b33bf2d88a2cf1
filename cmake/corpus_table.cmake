# The corpus's table of expected conversions (EXPECTED.md in
# VARNOLT_CORPUS_DIR: each real image's name, and the size and SHA-1 of
# its ST image), read here once when configuring, for every test of the
# real images:
# - VARNOLT_CORPUS_HEADER, corpus_table.h, for the C and C++ tests: the
#   rows as VARNOLT_CORPUS_ROWS(ROW), which calls ROW(NAME, BYTES, SHA1)
#   for each, and VARNOLT_CORPUS_MISSING, why there are none ("" when
#   there is a table);
# - VARNOLT_CORPUS_JSON, corpus_table.json, for the page's tests:
#   {"missing": "...", "images": [{"name", "size", "sha1"}, ...]};
# - for the build itself (the firmware's, a firmware per image): the lists
#   VARNOLT_CORPUS_NAMES and VARNOLT_CORPUS_SHA1S, and VARNOLT_CORPUS_MISSING.
# Where there is no corpus, the tests skip with VARNOLT_CORPUS_MISSING.
include_guard(GLOBAL)

set(VARNOLT_CORPUS_HEADER ${PROJECT_BINARY_DIR}/corpus_table/corpus_table.h)
set(VARNOLT_CORPUS_JSON ${PROJECT_BINARY_DIR}/corpus_table/corpus_table.json)
set(VARNOLT_CORPUS_NAMES "")
set(VARNOLT_CORPUS_SHA1S "")
set(VARNOLT_CORPUS_MISSING "")

set(table ${VARNOLT_CORPUS_DIR}/EXPECTED.md)
set(rows_c "")
set(rows_json "")
if(EXISTS ${table})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table})
  # | `NAME` | sectors per track | sides | tracks | ST bytes | SHA-1 |
  file(STRINGS ${table} rows REGEX "^\\| `")
  foreach(row IN LISTS rows)
    if(NOT row MATCHES "^\\| `([^`\"\\\\]+)` \\|.*\\| ([0-9]+) \\| ([0-9a-f]+) \\|$")
      message(FATAL_ERROR "a row of ${table} not in the form of the others: ${row}")
    endif()
    string(LENGTH "${CMAKE_MATCH_3}" digits)
    if(NOT digits EQUAL 40)
      message(FATAL_ERROR "a row of ${table} whose SHA-1 is not 40 hex digits: ${row}")
    endif()
    list(APPEND VARNOLT_CORPUS_NAMES "${CMAKE_MATCH_1}")
    list(APPEND VARNOLT_CORPUS_SHA1S "${CMAKE_MATCH_3}")
    string(APPEND rows_c " \\\n    ROW(\"${CMAKE_MATCH_1}\", ${CMAKE_MATCH_2}, \"${CMAKE_MATCH_3}\")")
    if(rows_json)
      string(APPEND rows_json ",")
    endif()
    string(APPEND rows_json "\n    {\"name\": \"${CMAKE_MATCH_1}\", \"size\": ${CMAKE_MATCH_2}, \"sha1\": \"${CMAKE_MATCH_3}\"}")
  endforeach()
  if(NOT VARNOLT_CORPUS_NAMES)
    message(FATAL_ERROR "${table} lists no image")
  endif()
else()
  set(VARNOLT_CORPUS_MISSING
      "no corpus of real images at ${VARNOLT_CORPUS_DIR} (configure with -DVARNOLT_CORPUS_DIR=FOLDER)")
  # CTest does not show why a test skipped; this does.
  message(STATUS "No corpus of real images at ${VARNOLT_CORPUS_DIR}: the tests of real images "
                 "will be skipped (-DVARNOLT_CORPUS_DIR=FOLDER names one)")
endif()
unset(table)
unset(rows)

# The folder's name goes into C and JSON strings as it is: where it holds
# a quote or a backslash, the reason says only that there is no corpus.
set(missing "${VARNOLT_CORPUS_MISSING}")
if(missing MATCHES "[\"\\\\]")
  set(missing "no corpus of real images (configure with -DVARNOLT_CORPUS_DIR=FOLDER)")
endif()
# Each written only when it changes, so that nothing built on it is made again.
file(CONFIGURE OUTPUT ${VARNOLT_CORPUS_HEADER} @ONLY CONTENT
"/* Written by the build (cmake/corpus_table.cmake) from the corpus's
   EXPECTED.md; not to be edited. */
#ifndef VARNOLT_CORPUS_TABLE_H
#define VARNOLT_CORPUS_TABLE_H

#define VARNOLT_CORPUS_MISSING \"${missing}\"
#define VARNOLT_CORPUS_ROWS(ROW)${rows_c}

#endif
")
file(CONFIGURE OUTPUT ${VARNOLT_CORPUS_JSON} @ONLY CONTENT
"{
  \"missing\": \"${missing}\",
  \"images\": [${rows_json}
  ]
}
")
unset(missing)
unset(rows_c)
unset(rows_json)
