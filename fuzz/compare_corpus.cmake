# cmake -DWRITTEN=build/release/fuzz/seeds -DKEPT=fuzz/corpus -P fuzz/compare_corpus.cmake
#
# Fails unless the two directories hold the same files (names starting
# with a dot aside) with the same bytes, and says which differ and how to
# write fuzz/corpus again.
cmake_minimum_required(VERSION 3.25)
file(GLOB written RELATIVE ${WRITTEN} ${WRITTEN}/[^.]*)
file(GLOB kept RELATIVE ${KEPT} ${KEPT}/[^.]*)
list(SORT written)
list(SORT kept)
set(faults "")
foreach(name IN LISTS written)
  if(NOT name IN_LIST kept)
    string(APPEND faults "\n  ${name}: written, not kept")
  else()
    file(SHA256 ${WRITTEN}/${name} written_hash)
    file(SHA256 ${KEPT}/${name} kept_hash)
    if(NOT written_hash STREQUAL kept_hash)
      string(APPEND faults "\n  ${name}: the kept file is not what is written")
    endif()
  endif()
endforeach()
foreach(name IN LISTS kept)
  if(NOT name IN_LIST written)
    string(APPEND faults "\n  ${name}: kept, no longer written")
  endif()
endforeach()
if(NOT written)
  string(APPEND faults "\n  nothing was written to ${WRITTEN}")
endif()
# REWRITE: the command that writes it again, if not fuzz/corpus's.
if(NOT DEFINED REWRITE)
  set(REWRITE "rm -r fuzz/corpus && mkdir fuzz/corpus && "
              "build/release/fuzz/make_corpus fuzz/corpus && cp examples/hello.msa fuzz/corpus/")
  string(JOIN "" REWRITE ${REWRITE})
endif()
if(faults)
  message(FATAL_ERROR "${KEPT} is not what make_corpus writes:${faults}\n"
                      "Write it again: ${REWRITE}")
endif()
list(LENGTH kept count)
message("${KEPT}: the ${count} files that make_corpus writes, byte for byte")
