# Renders the man page as plain text for the Windows ZIP, at build time:
#
#   cmake -DGROFF=PATH -DPAGE=varnolt.1 -DOUTPUT=varnolt.txt -P render_manual.cmake
#
# The text is what `man` shows, without its terminal's bold, underlining or
# escape sequences, in UTF-8 with CR LF line ends like the ZIP's other
# texts. groff failing or warning about the page fails the build, and the
# text replaces OUTPUT only once it is complete.
execute_process(
  COMMAND ${GROFF} -man -Tutf8 -P-c -P-b -P-u -ww ${PAGE}
  OUTPUT_VARIABLE text
  ERROR_VARIABLE warnings
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "" OR text STREQUAL "")
  message(FATAL_ERROR "groff could not render ${PAGE} (status ${status}): ${warnings}")
endif()
string(ASCII 8 backspace)
string(ASCII 27 escape)
string(FIND "${text}" "${backspace}" overstrike)
string(FIND "${text}" "${escape}" sequence)
if(NOT overstrike EQUAL -1 OR NOT sequence EQUAL -1)
  message(FATAL_ERROR "groff left overstrikes or escape sequences in the text of ${PAGE}")
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT}.new "${text}")
file(RENAME ${OUTPUT}.new ${OUTPUT})
