# Checks that the core's archive calls nothing of the system and keeps no
# state: every symbol that it uses and does not define itself must be
# memcpy, memmove or memset (or their checked forms, which _FORTIFY_SOURCE
# puts in their place), or a helper that the compiler adds itself (integer
# division and the like of libgcc and the ARM EABI, stack protection,
# assertions, and in a sanitizer build the sanitizers' hooks): never a file,
# console or process call, nor the heap, exceptions or anything else of the
# C++ library. And it defines no writable data (static state).
#
#   cmake -DNM=nm -DARCHIVE=libvarnolt_core.a [-DFREESTANDING=ON] -P check_core_calls.cmake
#
# FREESTANDING (the firmware build): only memcpy, memset, memmove and the
# integer helpers of libgcc; no heap, exceptions, assertions or C++ library.

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${NM} -u ${ARCHIVE} OUTPUT_VARIABLE undefined RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} -u ${ARCHIVE} failed")
endif()
execute_process(COMMAND ${NM} --defined-only ${ARCHIVE} OUTPUT_VARIABLE defined RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} --defined-only ${ARCHIVE} failed")
endif()

string(REGEX MATCHALL "[^\n]+" defined_lines "${defined}")
set(own "")
foreach(line IN LISTS defined_lines)
  if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
    list(APPEND own "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(allowed
    "^_GLOBAL_OFFSET_TABLE_$"
    "^mem(cpy|move|set)$" "^__mem(cpy|move|set)_chk$" "^__aeabi_mem(cpy|move|set|clr)[48]?$"
    "^__stack_chk_" "^__assert_fail$" "^__assert_func$" "^__gnu_thumb1_case_"
    "^__aeabi_(u|)(idiv|ldivmod|idivmod|lmul|llsl|llsr|lasr|lcmp|ulcmp)$"
    "^__(u|)(div|mod)[sdt]i[0-9]$" "^__(mul|ash|lsh)[a-z]*[0-9]$"
    "^__(clz|ctz|popcount|bswap|ffs)[sdt]i[0-9]$" "^__(u|)cmp[sdt]i[0-9]$"
    "^__(asan|ubsan)_")
if(FREESTANDING)
  set(allowed "^mem(cpy|move|set)$" "^__aeabi_(mem|i|l|ui|ul)" "^__gnu_thumb1_case_" "^__(u|)(div|mod)[sdt]i[0-9]$"
              "^__(clz|ctz|popcount|bswap)[sdt]i[0-9]$")
endif()

string(REGEX MATCHALL "[^\n]+" undefined_lines "${undefined}")
set(foreign "")
foreach(line IN LISTS undefined_lines)
  if(NOT line MATCHES "^ *U (.+)$")
    continue()
  endif()
  set(symbol "${CMAKE_MATCH_1}")
  if(symbol IN_LIST own)
    continue()
  endif()
  set(ok FALSE)
  foreach(pattern IN LISTS allowed)
    if(symbol MATCHES "${pattern}")
      set(ok TRUE)
      break()
    endif()
  endforeach()
  if(NOT ok)
    list(APPEND foreign "${symbol}")
  endif()
endforeach()
list(REMOVE_DUPLICATES foreign)
if(foreign)
  list(JOIN foreign "\n  " shown)
  message(FATAL_ERROR "the core calls what is not memcpy, memmove, memset or the compiler's helpers:\n  ${shown}")
endif()

# Writable data, initialised or not (d, b, and the small-data and common
# kinds), other than what a sanitizer adds for itself.
set(state "")
foreach(line IN LISTS defined_lines)
  if(line MATCHES "^[0-9a-fA-F]+ [dDbBgGsSC] (.+)$")
    set(symbol "${CMAKE_MATCH_1}")
    if(NOT symbol MATCHES "^_*(asan|ubsan|sancov|odr_asan)")
      list(APPEND state "${symbol}")
    endif()
  endif()
endforeach()
if(state)
  list(JOIN state "\n  " shown)
  message(FATAL_ERROR "the core keeps static state:\n  ${shown}")
endif()
message(STATUS "the core calls nothing of the system and keeps no state")
