# Checks that a library's archive calls nothing of the system: every symbol
# that it uses and does not define itself must be of the compiler's and the
# C++ library's runtime (memory, operator new, exceptions and unwinding,
# stack protection, assertions, integer helpers of libgcc and the ARM EABI,
# and in a sanitizer build the sanitizers' hooks), never a file, console or
# process call.
#
# With STRICT (the core): nothing of the C library but memcpy, memmove and
# memset (or their checked forms, which _FORTIFY_SOURCE puts in their
# place) and nothing of the C++ library (no heap, no exceptions), only the
# helpers that the compiler adds itself; and no writable data (static
# state).
#
#   cmake -DNM=nm -DARCHIVE=libvarnolt_core.a [-DSTRICT=ON] -P check_core_calls.cmake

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
if(NOT STRICT)
  list(APPEND allowed
       "^__dso_handle$" "^mem(chr|cmp)$" "^strlen$"
       "^_Zn[wa]" "^_Zd[la]" "^_ZSt[0-9]+__throw_" "^_ZSt9terminatev$"
       "^_Unwind_" "^__gxx_personality_" "^__cxa_" "^__gnu_" "^__aeabi_"
       "^_ZNK?St7__cxx1112basic_string" "^_ZNSt7__cxx1112basic_string")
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
  if(STRICT)
    message(FATAL_ERROR "the core calls what is not memcpy, memmove, memset or the compiler's helpers:\n  ${shown}")
  endif()
  message(FATAL_ERROR "the library calls what is not the language's runtime:\n  ${shown}")
endif()
if(NOT STRICT)
  message(STATUS "the library calls nothing of the system")
  return()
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
