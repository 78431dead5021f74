# Renders the manual page as plain text with CR LF line ends, for Windows.
# usage: cmake -DGROFF=... -DPAGE=... -DTEXT=... -P render-manual.cmake
execute_process(
  COMMAND ${GROFF} -man -Tascii -P-cbou ${PAGE}
  OUTPUT_VARIABLE text
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "groff could not render ${PAGE}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${TEXT} "${text}")
