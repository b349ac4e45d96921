# Build steps over the kit's tools. Each function adds one custom command per
# run of a tool, naming as OUTPUT exactly the files that run writes, with a
# dependency file (--depfile) through which the build learns every file the
# tool read: a resource container, the bitmaps, every file and directory of
# an archive's tree. The tools run in CMAKE_CURRENT_BINARY_DIR and are given
# their outputs relative to it and their inputs whole, so the dependency file
# names each output as the build does (the DEPFILE of add_custom_command
# takes relative names from that directory, policy CMP0116) and each input
# absolute; a build system that keys its rules by name then replaces the
# rules of a run by those of the next, and a deleted input drops out. Every step runs
# with --quiet: errors and warnings still reach the build log.
#
#   kmt_add_help(<source> [CONTAINER <rif>] [OUTPUT_DIRECTORY <dir>] [NO_UNIT]
#                [OUTPUTS <var>])
#     <name>.HLP and <name>.PAS, <name> the source's name part cut to 8
#   kmt_add_messages(<source> <name> [UNIT <unit>] [OUTPUTS <var>])
#     <name>.LAN and <unit>.PAS (<unit> defaults to <name>)
#   kmt_add_pictures(VERSION <1|2> FILES <bitmap>... [OUTPUTS <var>])
#     <name>.VIF for each bitmap, in CMAKE_CURRENT_BINARY_DIR
#   kmt_add_archive(<archive> DIRECTORY <dir> [EXCLUDE <pattern>...]
#                   [OUTPUTS <var>])
#     the archive made afresh (vfsmake --new) from the tree below <dir>
#
# Relative names of sources are taken from CMAKE_CURRENT_SOURCE_DIR, of
# outputs from CMAKE_CURRENT_BINARY_DIR. Add the outputs to a target:
#   add_custom_target(game_data ALL DEPENDS ${help} ${messages} ...)
include_guard(GLOBAL)

# A name below CMAKE_CURRENT_BINARY_DIR as the tools are given it.
function(_kmt_relative path out)
  file(RELATIVE_PATH rel "${CMAKE_CURRENT_BINARY_DIR}" "${path}")
  set(${out} "${rel}" PARENT_SCOPE)
endfunction()

# The name part a tool makes of a file name: up to the first dot, 8 at most.
function(_kmt_name_part file out)
  get_filename_component(name "${file}" NAME_WE)
  string(SUBSTRING "${name}" 0 8 name)
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

function(_kmt_depfile stem out)
  string(MAKE_C_IDENTIFIER "${stem}" id)
  set(${out} "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/kmtkit/${id}.d" PARENT_SCOPE)
  file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/kmtkit")
endfunction()

function(kmt_add_help source)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_UNIT" "CONTAINER;OUTPUT_DIRECTORY;OUTPUTS" "")
  get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  _kmt_name_part("${source}" name)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}")
  set(options)
  if(arg_OUTPUT_DIRECTORY)
    get_filename_component(dir "${arg_OUTPUT_DIRECTORY}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
    file(MAKE_DIRECTORY "${dir}")
    _kmt_relative("${dir}" reldir)
    list(APPEND options "/o:${reldir}")
  endif()
  set(outputs "${dir}/${name}.HLP")
  if(arg_NO_UNIT)
    list(APPEND options /nc)
  else()
    list(APPEND outputs "${dir}/${name}.PAS")
  endif()
  set(depends "${source}")
  if(arg_CONTAINER)
    get_filename_component(container "${arg_CONTAINER}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND options "/a:${container}")
    list(APPEND depends "${container}")
  endif()
  _kmt_depfile("${dir}/${name}.HLP" depfile)
  add_custom_command(OUTPUT ${outputs}
    COMMAND KMTKit::quill "${source}" ${options} --quiet "--depfile=${depfile}"
    DEPENDS ${depends}
    DEPFILE "${depfile}"
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    COMMENT "Compiling help ${name}"
    VERBATIM)
  if(arg_OUTPUTS)
    set(${arg_OUTPUTS} ${outputs} PARENT_SCOPE)
  endif()
endfunction()

function(kmt_add_messages source name)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "UNIT;OUTPUTS" "")
  get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(unit "${name}")
  if(arg_UNIT)
    set(unit "${arg_UNIT}")
  endif()
  get_filename_component(lan "${name}.LAN" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(pas "${unit}.PAS" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  foreach(output "${lan}" "${pas}")
    get_filename_component(dir "${output}" DIRECTORY)
    file(MAKE_DIRECTORY "${dir}")
  endforeach()
  _kmt_depfile("${lan}" depfile)
  _kmt_relative("${lan}" rellan)
  _kmt_relative("${pas}" relpas)
  add_custom_command(OUTPUT "${lan}" "${pas}"
    COMMAND KMTKit::phrac "${source}" "${rellan}" "${relpas}" --quiet "--depfile=${depfile}"
    DEPENDS "${source}"
    DEPFILE "${depfile}"
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    COMMENT "Compiling messages ${name}"
    VERBATIM)
  if(arg_OUTPUTS)
    set(${arg_OUTPUTS} "${lan}" "${pas}" PARENT_SCOPE)
  endif()
endfunction()

function(kmt_add_pictures)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "VERSION;OUTPUTS" "FILES")
  if(NOT arg_VERSION MATCHES "^[12]$")
    message(FATAL_ERROR "kmt_add_pictures: VERSION 1 or 2")
  endif()
  set(all)
  foreach(bitmap IN LISTS arg_FILES)
    get_filename_component(bitmap "${bitmap}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    _kmt_name_part("${bitmap}" name)
    set(vif "${CMAKE_CURRENT_BINARY_DIR}/${name}.VIF")
    _kmt_depfile("${vif}" depfile)
    add_custom_command(OUTPUT "${vif}"
      COMMAND KMTKit::picvert "${bitmap}" ${arg_VERSION} --quiet "--depfile=${depfile}"
      DEPENDS "${bitmap}"
      DEPFILE "${depfile}"
      WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
      COMMENT "Converting ${name}"
      VERBATIM)
    list(APPEND all "${vif}")
  endforeach()
  if(arg_OUTPUTS)
    set(${arg_OUTPUTS} ${all} PARENT_SCOPE)
  endif()
endfunction()

function(kmt_add_archive archive)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DIRECTORY;OUTPUTS" "EXCLUDE")
  if(NOT arg_DIRECTORY)
    message(FATAL_ERROR "kmt_add_archive: DIRECTORY names the tree to pack")
  endif()
  get_filename_component(tree "${arg_DIRECTORY}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  # vfsmake upper-cases the file name and adds .VFS when it has no dot.
  get_filename_component(archive "${archive}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(dir "${archive}" DIRECTORY)
  get_filename_component(file "${archive}" NAME)
  string(TOUPPER "${file}" file)
  if(NOT file MATCHES "\\.")
    string(APPEND file ".VFS")
  endif()
  set(output "${dir}/${file}")
  file(MAKE_DIRECTORY "${dir}")
  set(excludes)
  foreach(pattern IN LISTS arg_EXCLUDE)
    list(APPEND excludes "--exclude=${pattern}")
  endforeach()
  _kmt_depfile("${output}" depfile)
  _kmt_relative("${output}" relout)
  add_custom_command(OUTPUT "${output}"
    COMMAND KMTKit::vfsmake "${relout}" --new "--directory=${tree}" ${excludes} --quiet
            "--depfile=${depfile}"
    DEPFILE "${depfile}"
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    COMMENT "Packing ${file}"
    VERBATIM)
  if(arg_OUTPUTS)
    set(${arg_OUTPUTS} "${output}" PARENT_SCOPE)
  endif()
endfunction()
