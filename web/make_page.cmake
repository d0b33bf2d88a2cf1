# Writes varnolt.html: TEMPLATE with STYLE, the zip library ZIP, the
# emscripten MODULE, the worker's ZIPREAD, CONVERTER, WORKER_FILES and
# WORKER scripts and the page's VIEW, FILES, ROWS, SAVE, DROP and SCRIPT put
# in the places of their names (@STYLE@, @ZIP@, ...), and VERSION in
# @VERSION@. Fails when the page gzipped takes more
# than BUDGET bytes.
cmake_minimum_required(VERSION 3.25)
file(READ ${TEMPLATE} page)
file(READ ${STYLE} style)
string(REPLACE "@STYLE@" "${style}" page "${page}")
string(REPLACE "@VERSION@" "${VERSION}" page "${page}")
# The scripts last, each in its place in turn: their text is never searched
# for places. Inside a script element, "</script" would end it early and
# "<!--" change how it is read; "<\/" and "<\!" are the same text to
# JavaScript in a string, a template or a regular expression.
set(done "")
foreach(part ZIP MODULE ZIPREAD CONVERTER WORKER_FILES WORKER VIEW FILES ROWS SAVE DROP SCRIPT)
  string(FIND "${page}" "@${part}@" at)
  if(at LESS 0)
    message(FATAL_ERROR "${TEMPLATE} needs @ZIP@, @MODULE@, @ZIPREAD@, @CONVERTER@, @WORKER_FILES@, @WORKER@, @VIEW@, @FILES@, @ROWS@, @SAVE@, @DROP@ and @SCRIPT@, in that order")
  endif()
  file(READ ${${part}} text)
  string(REPLACE "</script" "<\\/script" text "${text}")
  string(REPLACE "<!--" "<\\!--" text "${text}")
  string(SUBSTRING "${page}" 0 ${at} head)
  string(LENGTH "@${part}@" length)
  math(EXPR after "${at} + ${length}")
  string(SUBSTRING "${page}" ${after} -1 page)
  string(APPEND done "${head}${text}")
endforeach()
file(WRITE ${OUTPUT}.part "${done}${page}")

file(ARCHIVE_CREATE OUTPUT ${OUTPUT}.gz PATHS ${OUTPUT}.part FORMAT raw COMPRESSION GZip)
file(SIZE ${OUTPUT}.gz gzipped)
file(REMOVE ${OUTPUT}.gz)
if(gzipped GREATER BUDGET)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "varnolt.html takes ${gzipped} bytes gzipped, more than its budget of ${BUDGET}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
message(STATUS "varnolt.html: ${gzipped} bytes gzipped (budget ${BUDGET})")
