# varnolt_embed_images(OUTPUT BASE FOLDER FILES... [SHA1 DIGESTS...]):
# writes the assembly file OUTPUT that embeds each file in flash with
# .incbin and lays out the table of embedded_images.h over them, each named
# by its path from FOLDER, the DIGESTS beside the FILES in order ("" where
# none is given). Written only when it changes;
# the object that assembles it is made again when a file changes.
function(varnolt_embed_images output)
  cmake_parse_arguments(PARSE_ARGV 1 embed "" "BASE" "FILES;SHA1")
  set(text "/* Written by the build (firmware/embed_images.cmake); not to be edited. */\n")
  string(APPEND text "    .section .rodata.embedded_images, \"a\"\n")
  set(table "")
  set(index 0)
  foreach(file IN LISTS embed_FILES)
    if(embed_SHA1)
      list(GET embed_SHA1 ${index} digest)
    else()
      set(digest "")
    endif()
    file(RELATIVE_PATH name ${embed_BASE} ${file})
    string(APPEND text "    .balign 4\n.Lbytes${index}:\n    .incbin \"${file}\"\n.Lend${index}:\n"
                       ".Lname${index}:\n    .asciz \"${name}\"\n.Lsha${index}:\n    .asciz \"${digest}\"\n")
    string(APPEND table "    .word .Lname${index}, .Lbytes${index}, .Lend${index} - .Lbytes${index}, .Lsha${index}\n")
    math(EXPR index "${index} + 1")
  endforeach()
  string(APPEND text "    .balign 4\n    .global embeddedImages\nembeddedImages:\n${table}    .word 0, 0, 0, 0\n")
  file(CONFIGURE OUTPUT ${output} CONTENT "${text}" @ONLY)
  set_source_files_properties(${output} PROPERTIES OBJECT_DEPENDS "${embed_FILES}")
endfunction()
