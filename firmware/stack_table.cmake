# The stack that each entry of the core needs at most: its own frame and
# the deepest chain of the core's functions that it calls, from the call
# graphs and frame sizes that GCC writes with -fcallgraph-info=su (a .ci
# file beside each object). Calls out of the core (memcpy, memset,
# memmove, libgcc's helpers, and the caller's read callback) are not in
# it: docs/embedding.md says what to add for them. Prints the table of
# docs/embedding.md, and fails on a frame of unknown size, on recursion,
# or on an entry that needs more than LIMIT bytes.
#
#   cmake "-DOBJECTS=a.cpp.obj;b.cpp.obj" -DENTRIES=REGEX -DLIMIT=BYTES -P stack_table.cmake

cmake_minimum_required(VERSION 3.25)
set(functions "")
foreach(object IN LISTS OBJECTS)
  string(REGEX REPLACE "\\.[^./]+$" ".ci" graph "${object}")
  if(NOT EXISTS ${graph})
    message(FATAL_ERROR "no call graph ${graph} beside ${object} (compiled without -fcallgraph-info=su?)")
  endif()
  file(STRINGS ${graph} lines)
  foreach(line IN LISTS lines)
    if(line MATCHES "^node: { title: \"([^\"]+)\" label: \"[^\"]*\\\\n([0-9]+) bytes \\(([a-z,]+)\\)")
      set(name ${CMAKE_MATCH_1})
      if(NOT CMAKE_MATCH_3 STREQUAL "static")
        message(FATAL_ERROR "${name} has a frame of unknown size (${CMAKE_MATCH_3})")
      endif()
      set(frame_${name} ${CMAKE_MATCH_2})
      list(APPEND functions ${name})
    elseif(line MATCHES "^edge: { sourcename: \"([^\"]+)\" targetname: \"([^\"]+)\"")
      list(APPEND calls_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
    endif()
  endforeach()
endforeach()

# The global property depth_NAME: the stack NAME needs with the core's
# functions it calls.
function(depth name chain)
  get_property(known GLOBAL PROPERTY depth_${name} SET)
  if(known)
    return()
  endif()
  if(name IN_LIST chain)
    message(FATAL_ERROR "recursion: ${chain} ${name}")
  endif()
  set(deepest 0)
  set(calls ${calls_${name}})
  list(REMOVE_DUPLICATES calls)
  foreach(callee IN LISTS calls)
    if(DEFINED frame_${callee})
      depth(${callee} "${chain};${name}")
      get_property(callee_depth GLOBAL PROPERTY depth_${callee})
      if(callee_depth GREATER deepest)
        set(deepest ${callee_depth})
      endif()
    endif()
  endforeach()
  math(EXPR total "${frame_${name}} + ${deepest}")
  set_property(GLOBAL PROPERTY depth_${name} ${total})
endfunction()

list(REMOVE_DUPLICATES functions)
list(SORT functions)
set(table "| entry | stack (bytes) |\n|---|---|\n")
set(over "")
foreach(name IN LISTS functions)
  if(name MATCHES "${ENTRIES}")
    depth(${name} "")
    get_property(entry_depth GLOBAL PROPERTY depth_${name})
    string(APPEND table "| `${name}` | ${entry_depth} |\n")
    if(entry_depth GREATER LIMIT)
      list(APPEND over ${name})
    endif()
  endif()
endforeach()
message("${table}")
if(over)
  message(FATAL_ERROR "more than ${LIMIT} bytes of stack: ${over}")
endif()
