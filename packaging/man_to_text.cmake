# Renders one manual page as plain text (no overstrikes, no escapes; tables
# through tbl, -t) with CR LF line ends: cmake -DGROFF=... -DPAGE=... -DOUT=... -P man_to_text.cmake
execute_process(COMMAND ${GROFF} -t -man -Tascii -P-cbou ${PAGE}
                OUTPUT_VARIABLE text RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "groff failed on ${PAGE}")
endif()
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")
