# What the kit installs, and the packages made of it (a .tar.gz and a .deb of
# the same tree).
#
# The six programs are installed under lower-case names (quill, picvert,
# phrac, vfsmake, vfsdump, sighex); the three that the framework's
# documentation spells in capitals are kept as links under those names too
# (QUILL, PICVERT, PHRAC), and so are their manual pages. Manual pages are
# installed compressed, programs stripped; the licence and a changelog go to
# the package's documentation folder, where Debian's tools look for them.

set(KIT_PACKAGE_MAINTAINER "KMT build kit authors <kmtkit-authors@users.noreply.github.com>"
    CACHE STRING "The Maintainer field of the .deb package")
find_program(KIT_GZIP gzip)

set(kit_programs QUILL PICVERT PHRAC vfsmake vfsdump sighex)
set(kit_capitals QUILL PICVERT PHRAC)
# Renames done in the install tree itself, so that `cmake --install`, its
# --strip and the packages all get the same names. The links an earlier
# install left go first: a program installed through one would be written
# over its own lower-case name, and the rename below would make that a link
# to itself.
set(kit_bindir "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}")
foreach(name ${kit_capitals})
  install(CODE "file(REMOVE \"${kit_bindir}/${name}\")")
endforeach()
install(TARGETS ${kit_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
foreach(name ${kit_capitals})
  string(TOLOWER ${name} lower)
  install(CODE "
    file(RENAME \"${kit_bindir}/${name}\" \"${kit_bindir}/${lower}\")
    file(CREATE_LINK ${lower} \"${kit_bindir}/${name}\" SYMBOLIC)")
endforeach()

# Manual pages: compressed with gzip -9n (no name or time inside, so the
# same bytes every build), lower-case names with the capitals as links.
set(kit_man_out ${CMAKE_BINARY_DIR}/man)
set(kit_man_files)
file(GLOB kit_pages ${PROJECT_SOURCE_DIR}/docs/man/*.[15])
foreach(page ${kit_pages})
  get_filename_component(file ${page} NAME)
  string(REGEX MATCH "[15]$" section ${file})
  string(TOLOWER ${file} lower)
  set(gz ${kit_man_out}/man${section}/${lower}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${kit_man_out}/man${section}
    COMMAND ${KIT_GZIP} -9n -c ${page} > ${gz}
    DEPENDS ${page} VERBATIM)
  list(APPEND kit_man_files ${gz})
  install(FILES ${gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  if(NOT file STREQUAL lower)
    set(mandir "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man${section}")
    install(CODE "file(CREATE_LINK ${lower}.gz \"${mandir}/${file}.gz\" SYMBOLIC)")
  endif()
endforeach()

# The Debian changelog, compressed the same way.
set(kit_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${kit_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND ${KIT_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${kit_changelog}
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(kit_docs ALL DEPENDS ${kit_man_files} ${kit_changelog})

set(kit_docdir ${CMAKE_INSTALL_DATADIR}/doc/kmtkit)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${kit_docdir})
install(FILES ${kit_changelog} DESTINATION ${kit_docdir})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/quill.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quill)
install(CODE "file(CREATE_LINK quill
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/bash-completion/completions/QUILL\"
  SYMBOLIC)")
# One file completes the other tools; bash finds it under each name.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tools.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME vfsmake)
foreach(name phrac PHRAC picvert PICVERT vfsdump sighex)
  install(CODE "file(CREATE_LINK vfsmake
    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/bash-completion/completions/${name}\"
    SYMBOLIC)")
endforeach()

# The CMake package: find_package(KMTKit) gives the programs as imported
# targets and the kmt_add_* functions that run them as build steps.
include(CMakePackageConfigHelpers)
set(kit_cmakedir ${CMAKE_INSTALL_DATADIR}/cmake/KMTKit)
file(RELATIVE_PATH KIT_CONFIG_TO_PREFIX /prefix/${kit_cmakedir} /prefix)
configure_file(${PROJECT_SOURCE_DIR}/packaging/cmake/KMTKitConfig.cmake.in
               ${CMAKE_BINARY_DIR}/packaging/KMTKitConfig.cmake @ONLY)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/KMTKitConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/packaging/KMTKitConfig.cmake
              ${CMAKE_BINARY_DIR}/packaging/KMTKitConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/packaging/cmake/KMTKitFunctions.cmake
        DESTINATION ${kit_cmakedir})

set(CPACK_PACKAGE_NAME kmtkit)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The KMT build kit authors")
set(CPACK_PACKAGE_CONTACT ${KIT_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "build tools for the data files of DOS framework applications")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR "TGZ;DEB")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KIT_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The synopsis is the summary above; this is the extended description.
# CPack puts one blank in front of each line of it itself, as the control
# file's continuation lines need.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Six command-line tools prepare the data files that applications of a DOS
application framework load: a help compiler (quill), a BMP to VIF image
converter (picvert), an archive builder and lister (vfsmake, vfsdump), a
language-file compiler (phrac) and a file-signature tool (sighex). They
write byte-exact files, replace outputs only on success, honour
SOURCE_DATE_EPOCH and write dependency files for make and ninja; a CMake
package runs them as build steps. The inspector kmt reads all of it back:
what a file is, an archive's entries and check values, the entries as
files, sources back from help and language files, pictures as PNG (it is
why the package depends on libpng).")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/kmtkit/kmtkit")
include(CPack)
