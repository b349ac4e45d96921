# Build steps over the kit's tools. Each function adds one custom command per
# run of a tool, naming as OUTPUT exactly the files that run writes, with a
# dependency file (--depfile) through which the build learns every file the
# tool read: a resource container, the files a container's manifest names,
# every file and directory of an archive's trees. The tools run in
# CMAKE_CURRENT_BINARY_DIR (the converter in its output directory) and are
# given their outputs relative to it and their inputs whole, so the
# dependency file names each output as the build does (the DEPFILE of
# add_custom_command takes relative names from that directory, policy
# CMP0116) and each input absolute; a build system that keys its rules by
# name then replaces the rules of a run by those of the next, and a deleted
# input drops out. Every step runs with --quiet (errors and warnings still
# reach the build log) and with SOURCE_DATE_EPOCH set to KMT_SOURCE_DATE_EPOCH
# (by default the environment's at configure time), so that the outputs are
# the same on every build.
#
#   kmt_add_help(<source> [CONTAINER <rif>] [OUTPUT_DIRECTORY <dir>]
#                [UNIT <file> | NO_UNIT] [HTML <dir>] [DEPENDS <file>...] [OUTPUTS <var>])
#     <name>.HLP and <name>.PAS, <name> the source's name part cut to 8; UNIT
#     names the unit's file instead (its extension becomes .PAS); HTML writes
#     the help file's pages there too (kmt html; <dir>/index.html among the
#     outputs)
#   kmt_add_messages(<source> <name> [UNIT <unit>] [REFERENCE <original>] [OUTPUTS <var>])
#     <name>.LAN and <unit>.PAS (<unit> defaults to <name>); with REFERENCE a
#     translation must define the original's names and numbers
#   kmt_add_pictures(VERSION <1|2> FILES <bitmap or png>... [OUTPUT_DIRECTORY <dir>]
#                    [PALETTE <file>] [DITHER floyd-steinberg|ordered] [OUTPUTS <var>])
#     <name>.VIF for each picture, in <dir> (CMAKE_CURRENT_BINARY_DIR); PALETTE
#     gives the colours PNG pictures of many colours are mapped to
#   kmt_add_container(<rif> MANIFEST <manifest> [SEARCH <dir>...] [STRICT]
#                     [DEPENDS <file>...] [OUTPUTS <var>])
#     the resource container the manifest lists (kmt rif create); a file the
#     manifest's folder lacks is looked for in each SEARCH folder (pictures
#     built here, say); DEPENDS names the files other steps make for it
#   kmt_add_archive(<archive> [DIRECTORY <dir>] [DIRECTORIES <dir>[=<name>]...]
#                   [FILES <file>[=<name>]...] [EXCLUDE <pattern>...]
#                   [DEPENDS <file>...] [OUTPUTS <var>])
#     the archive made afresh (vfsmake --new): the tree below DIRECTORY, then
#     each tree (below <name>) and each file (as <name>) in the order given;
#     the files may be the outputs of the other functions. A file or tree no
#     longer listed, or deleted from a tree, leaves the archive.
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

set(KMT_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}" CACHE STRING
    "The moment (seconds since 1970) every kit step takes as its clock; empty: the real clock")

# The command that runs a tool with the kit's clock.
function(_kmt_command tool out)
  if(KMT_SOURCE_DATE_EPOCH STREQUAL "")
    set(${out} ${tool} PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${KMT_SOURCE_DATE_EPOCH}"
        "$<TARGET_FILE:${tool}>" PARENT_SCOPE)
  endif()
endfunction()

function(_kmt_depfile stem out)
  string(MAKE_C_IDENTIFIER "${stem}" id)
  set(${out} "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/kmtkit/${id}.d" PARENT_SCOPE)
  file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/kmtkit")
endfunction()

function(kmt_add_help source)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_UNIT" "CONTAINER;OUTPUT_DIRECTORY;UNIT;HTML;OUTPUTS"
                        "DEPENDS")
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
  elseif(arg_UNIT)
    # QUILL replaces the unit's extension with .PAS.
    get_filename_component(unit "${arg_UNIT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
    get_filename_component(unitdir "${unit}" DIRECTORY)
    get_filename_component(unitname "${unit}" NAME_WE)
    file(MAKE_DIRECTORY "${unitdir}")
    _kmt_relative("${unitdir}/${unitname}.PAS" relunit)
    list(APPEND options "/s:${relunit}")
    list(APPEND outputs "${unitdir}/${unitname}.PAS")
  else()
    list(APPEND outputs "${dir}/${name}.PAS")
  endif()
  set(depends "${source}" ${arg_DEPENDS})
  if(arg_CONTAINER)
    get_filename_component(container "${arg_CONTAINER}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND options "/a:${container}")
    list(APPEND depends "${container}")
  endif()
  _kmt_depfile("${dir}/${name}.HLP" depfile)
  _kmt_command(KMTKit::quill quill)
  add_custom_command(OUTPUT ${outputs}
    COMMAND ${quill} "${source}" ${options} --quiet "--depfile=${depfile}"
    DEPENDS ${depends}
    DEPFILE "${depfile}"
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    COMMENT "Compiling help ${name}"
    VERBATIM)
  if(arg_HTML)
    get_filename_component(site "${arg_HTML}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
    set(html_args "${dir}/${name}.HLP")
    list(LENGTH outputs count)
    if(count GREATER 1)
      list(GET outputs 1 unit_file)
      list(APPEND html_args "${unit_file}")
    endif()
    if(arg_CONTAINER)
      list(APPEND html_args --container "${container}")
    endif()
    _kmt_command(KMTKit::kmt kmt)
    add_custom_command(OUTPUT "${site}/index.html"
      COMMAND ${kmt} html ${html_args} -o "${site}"
      DEPENDS ${outputs} ${depends}
      WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
      COMMENT "Writing the pages of ${name}"
      VERBATIM)
    list(APPEND outputs "${site}/index.html")
  endif()
  if(arg_OUTPUTS)
    set(${arg_OUTPUTS} ${outputs} PARENT_SCOPE)
  endif()
endfunction()

function(kmt_add_messages source name)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "UNIT;REFERENCE;OUTPUTS" "")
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
  set(options)
  set(depends "${source}")
  if(arg_REFERENCE)
    get_filename_component(reference "${arg_REFERENCE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND options "--reference=${reference}")
    list(APPEND depends "${reference}")
  endif()
  _kmt_command(KMTKit::phrac phrac)
  add_custom_command(OUTPUT "${lan}" "${pas}"
    COMMAND ${phrac} "${source}" "${rellan}" "${relpas}" ${options} --quiet "--depfile=${depfile}"
    DEPENDS ${depends}
    DEPFILE "${depfile}"
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    COMMENT "Compiling messages ${name}"
    VERBATIM)
  if(arg_OUTPUTS)
    set(${arg_OUTPUTS} "${lan}" "${pas}" PARENT_SCOPE)
  endif()
endfunction()

function(kmt_add_pictures)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "VERSION;OUTPUT_DIRECTORY;PALETTE;DITHER;OUTPUTS" "FILES")
  if(NOT arg_VERSION MATCHES "^[12]$")
    message(FATAL_ERROR "kmt_add_pictures: VERSION 1 or 2")
  endif()
  set(dir "${CMAKE_CURRENT_BINARY_DIR}")
  if(arg_OUTPUT_DIRECTORY)
    get_filename_component(dir "${arg_OUTPUT_DIRECTORY}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
    file(MAKE_DIRECTORY "${dir}")
  endif()
  _kmt_command(KMTKit::picvert picvert)
  set(options)
  set(depends)
  if(arg_PALETTE)
    get_filename_component(palette "${arg_PALETTE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND options "--palette=${palette}")
    list(APPEND depends "${palette}")
  endif()
  if(arg_DITHER)
    list(APPEND options "--dither=${arg_DITHER}")
  endif()
  set(all)
  # The converter writes into its working directory and reads the picture
  # and the palette alone, which DEPENDS names.
  foreach(bitmap IN LISTS arg_FILES)
    get_filename_component(bitmap "${bitmap}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    _kmt_name_part("${bitmap}" name)
    set(vif "${dir}/${name}.VIF")
    add_custom_command(OUTPUT "${vif}"
      COMMAND ${picvert} "${bitmap}" ${arg_VERSION} ${options} --quiet
      DEPENDS "${bitmap}" ${depends}
      WORKING_DIRECTORY "${dir}"
      COMMENT "Converting ${name}"
      VERBATIM)
    list(APPEND all "${vif}")
  endforeach()
  if(arg_OUTPUTS)
    set(${arg_OUTPUTS} ${all} PARENT_SCOPE)
  endif()
endfunction()

function(kmt_add_container rif)
  cmake_parse_arguments(PARSE_ARGV 1 arg "STRICT" "MANIFEST;OUTPUTS" "SEARCH;DEPENDS")
  if(NOT arg_MANIFEST)
    message(FATAL_ERROR "kmt_add_container: MANIFEST names the list of entries")
  endif()
  get_filename_component(manifest "${arg_MANIFEST}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  get_filename_component(output "${rif}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(dir "${output}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  set(options)
  foreach(folder IN LISTS arg_SEARCH)
    get_filename_component(folder "${folder}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
    list(APPEND options "--search=${folder}")
  endforeach()
  if(arg_STRICT)
    list(APPEND options --strict)
  endif()
  _kmt_depfile("${output}" depfile)
  _kmt_relative("${output}" relout)
  _kmt_command(KMTKit::kmt kmt)
  add_custom_command(OUTPUT "${output}"
    COMMAND ${kmt} rif create "${relout}" "${manifest}" ${options} "--depfile=${depfile}"
    DEPENDS "${manifest}" ${arg_DEPENDS}
    DEPFILE "${depfile}"
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    COMMENT "Writing container ${rif}"
    VERBATIM)
  if(arg_OUTPUTS)
    set(${arg_OUTPUTS} "${output}" PARENT_SCOPE)
  endif()
endfunction()

# A FILES or DIRECTORIES item made whole, and its name (after the last "=",
# "" for none) kept: "<absolute path>=<name>".
function(_kmt_mapping item base out path_out)
  string(FIND "${item}" "=" eq REVERSE)
  if(eq EQUAL -1)
    set(path "${item}")
    set(name "")
  else()
    string(SUBSTRING "${item}" 0 ${eq} path)
    math(EXPR after "${eq} + 1")
    string(SUBSTRING "${item}" ${after} -1 name)
  endif()
  get_filename_component(path "${path}" ABSOLUTE BASE_DIR "${base}")
  set(${out} "${path}=${name}" PARENT_SCOPE)
  set(${path_out} "${path}" PARENT_SCOPE)
endfunction()

function(kmt_add_archive archive)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DIRECTORY;OUTPUTS" "EXCLUDE;DIRECTORIES;FILES;DEPENDS")
  if(NOT arg_DIRECTORY AND NOT arg_DIRECTORIES AND NOT arg_FILES)
    message(FATAL_ERROR "kmt_add_archive: DIRECTORY, DIRECTORIES or FILES name what to pack")
  endif()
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
  set(options)
  if(arg_DIRECTORY)
    get_filename_component(tree "${arg_DIRECTORY}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    list(APPEND options "--directory=${tree}")
  endif()
  # The trees and files go to vfsmake in a list, a line each, which is
  # written again only when it changes: one no longer listed rebuilds the
  # archive without it.
  set(lines "")
  set(depends)
  foreach(item IN LISTS arg_DIRECTORIES)
    _kmt_mapping("${item}" "${CMAKE_CURRENT_SOURCE_DIR}" line path)
    string(APPEND lines "${line}\n")
  endforeach()
  foreach(item IN LISTS arg_FILES)
    # A file another step makes is named from the binary directory.
    _kmt_mapping("${item}" "${CMAKE_CURRENT_SOURCE_DIR}" line path)
    if(NOT EXISTS "${path}" AND NOT IS_ABSOLUTE "${item}")
      _kmt_mapping("${item}" "${CMAKE_CURRENT_BINARY_DIR}" line path)
    endif()
    string(APPEND lines "${line}\n")
    list(APPEND depends "${path}")
  endforeach()
  if(arg_DIRECTORIES OR arg_FILES)
    _kmt_depfile("${output}" depfile)
    string(REGEX REPLACE "\\.d$" ".list" list "${depfile}")
    file(WRITE "${list}.new" "${lines}")
    configure_file("${list}.new" "${list}" COPYONLY)  # copies only what differs
    list(APPEND options "--files-from=${list}")
    list(APPEND depends "${list}")
  endif()
  foreach(pattern IN LISTS arg_EXCLUDE)
    list(APPEND options "--exclude=${pattern}")
  endforeach()
  _kmt_depfile("${output}" depfile)
  _kmt_relative("${output}" relout)
  _kmt_command(KMTKit::vfsmake vfsmake)
  add_custom_command(OUTPUT "${output}"
    COMMAND ${vfsmake} "${relout}" --new ${options} --quiet "--depfile=${depfile}"
    DEPENDS ${depends} ${arg_DEPENDS}
    DEPFILE "${depfile}"
    WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
    COMMENT "Packing ${file}"
    VERBATIM)
  if(arg_OUTPUTS)
    set(${arg_OUTPUTS} "${output}" PARENT_SCOPE)
  endif()
endfunction()
