# What the Windows build installs, and its package: a .zip of the six
# programs (statically linked, so no DLL goes beside them), the manual pages
# as text and the README, all at the top of the archive's one folder.
set(kit_programs QUILL PICVERT PHRAC vfsmake vfsdump sighex)
install(TARGETS ${kit_programs} RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)

# The manual pages rendered as plain text with CR LF line ends when groff is
# there, so that Notepad shows them; their source otherwise. kmt's page goes
# with kmt alone, which this build makes when it finds CLI11 (libpng for
# the target it does without: kmt png then says so).
find_program(KIT_GROFF groff)
file(GLOB kit_pages ${PROJECT_SOURCE_DIR}/docs/man/*.[15])
if(NOT TARGET kmt)
  list(FILTER kit_pages EXCLUDE REGEX "/kmt\\.1$")
endif()
set(kit_man_texts)
foreach(page ${kit_pages})
  get_filename_component(file ${page} NAME)
  set(text ${CMAKE_BINARY_DIR}/man/${file}.txt)
  if(KIT_GROFF)
    add_custom_command(OUTPUT ${text}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -DGROFF=${KIT_GROFF} -DPAGE=${page} -DOUT=${text}
              -P ${PROJECT_SOURCE_DIR}/packaging/man_to_text.cmake
      DEPENDS ${page} ${PROJECT_SOURCE_DIR}/packaging/man_to_text.cmake VERBATIM)
  else()
    add_custom_command(OUTPUT ${text}
      COMMAND ${CMAKE_COMMAND} -E copy ${page} ${text} DEPENDS ${page} VERBATIM)
  endif()
  list(APPEND kit_man_texts ${text})
endforeach()
add_custom_target(man_texts ALL DEPENDS ${kit_man_texts})
install(FILES ${kit_man_texts} DESTINATION man)

set(CPACK_PACKAGE_NAME kmtkit)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The KMT build kit authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "build tools for the data files of DOS framework applications")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR ZIP)
set(CPACK_SYSTEM_NAME windows-x86_64)
set(CPACK_STRIP_FILES TRUE)
include(CPack)
