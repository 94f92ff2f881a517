# zlvr_add_installer(<target> TEXT_FILE <file> [DEPENDS <targets>...] [OUTPUT_DIRECTORY <dir>]
#                    [SETUP_START_SECONDS <seconds>])
#
# Turns a package text file (one line of base64) into a statically linked
# installer executable for the baseline x86-64 instruction set: the program
# entry, the launcher library and the generated unit zlvr_installer_base64,
# which carries the text. DEPENDS names targets that produce the text file;
# OUTPUT_DIRECTORY is where the executable goes (default: the current binary
# directory). SETUP_START_SECONDS shortens the wait for the set-up to begin
# after a terminal that returned at once (tests; default 30).
#
# The unit is an assembler file, written by the build tool
# zlvr_package_text_unit, that pulls the text in with .incbin, so the
# assembler copies the bytes as they are: 56 MB of text assemble in about half
# a second and 60 MB of memory, where a C++ literal of that size takes the
# compiler over twice as long and four times the memory. The tool records the
# text's length and CRC-32C beside it. The link places the text last in the
# file (zlvr_package_text.ld), page-aligned, after a page that then takes the
# program headers (zlvr_move_program_headers, run on the linked file) and
# followed by a NUL and zero padding up to the next page boundary.

function(zlvr_add_installer target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TEXT_FILE;OUTPUT_DIRECTORY;SETUP_START_SECONDS" "DEPENDS")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zlvr_add_installer(${target}): unexpected arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_TEXT_FILE)
    message(FATAL_ERROR "zlvr_add_installer(${target}): TEXT_FILE is required")
  endif()
  get_filename_component(textFile "${arg_TEXT_FILE}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  # Beside the executable, not in a directory named like it.
  set(unit "${CMAKE_CURRENT_BINARY_DIR}/${target}.generated/zlvr_installer_base64.S")

  # Depending on the text rewrites the unit whenever the text changes, so the
  # unit is assembled again: the assembler's own dependency output does not
  # list files pulled in with .incbin.
  get_filename_component(unitDir "${unit}" DIRECTORY)
  add_custom_command(
    OUTPUT "${unit}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${unitDir}"
    COMMAND zlvr_package_text_unit "${textFile}" "${unit}"
    DEPENDS "${textFile}" zlvr_package_text_unit ${arg_DEPENDS}
    COMMENT "Generating the package text unit of ${target}"
    VERBATIM)
  set_source_files_properties("${unit}" PROPERTIES OBJECT_DEPENDS "${textFile}")

  if(arg_SETUP_START_SECONDS)
    add_executable(${target} "${unit}" "${PROJECT_SOURCE_DIR}/src/main.cc")
    target_compile_definitions(${target} PRIVATE
      "ZLVR_SETUP_START_SECONDS=${arg_SETUP_START_SECONDS}")
  else()
    add_executable(${target} "${unit}" $<TARGET_OBJECTS:zlvr_main>)
  endif()
  target_link_libraries(${target} PRIVATE zlvr_launcher)
  # No program interpreter and no shared library: it runs on any x86-64 Linux.
  target_link_options(${target} PRIVATE -static
    "LINKER:-T,${CMAKE_CURRENT_FUNCTION_LIST_DIR}/zlvr_package_text.ld")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
    "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/zlvr_package_text.ld")
  # The program headers move into the page before the text, so that the
  # kernel refuses a file cut before the text instead of loading it.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND zlvr_move_program_headers "$<TARGET_FILE:${target}>"
    VERBATIM)
  add_dependencies(${target} zlvr_move_program_headers)
  if(arg_DEPENDS)
    add_dependencies(${target} ${arg_DEPENDS})
  endif()
  if(arg_OUTPUT_DIRECTORY)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${arg_OUTPUT_DIRECTORY}")
  endif()
endfunction()
