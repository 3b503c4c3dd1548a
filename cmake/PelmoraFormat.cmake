# The format and format-check targets: clang-format over the C++ sources and nothing else.
# clang-format takes any file it is given for C++, CMake files and scripts included, and rewrites
# them into nonsense; run it through these targets, never over the whole tree.
# One version lays the sources out, so that the check gives one answer everywhere: clang-format 19,
# which Debian 12 and 13 both carry as clang-format-19 (their default clang-format, 14 and 19,
# lay out pointers to members, empty lambdas and braces otherwise than each other).
find_program(PELMORA_CLANG_FORMAT_19 NAMES clang-format-19)
if(NOT PELMORA_CLANG_FORMAT_19)
  message(STATUS "clang-format-19 not found: no format and format-check targets")
  return()
endif()
set(PELMORA_CLANG_FORMAT ${PELMORA_CLANG_FORMAT_19})

set(pelmora_format_globs "")
foreach(dir src tests tools fuzz benchmarks resources)
  list(APPEND pelmora_format_globs ${PROJECT_SOURCE_DIR}/${dir}/*.cpp ${PROJECT_SOURCE_DIR}/${dir}/*.h)
endforeach()
file(GLOB_RECURSE pelmora_format_sources CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
  ${pelmora_format_globs})
list(SORT pelmora_format_sources)

add_custom_target(format
  COMMAND ${PELMORA_CLANG_FORMAT} -i ${pelmora_format_sources}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "Formatting the C++ sources"
  VERBATIM)
add_custom_target(format-check
  COMMAND ${PELMORA_CLANG_FORMAT} --dry-run -Werror ${pelmora_format_sources}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "Checking the C++ sources against .clang-format"
  VERBATIM)
