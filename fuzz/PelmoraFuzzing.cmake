# pelmora_add_fuzz_target(<name> SOURCES ... LIBS ... [INSTRUMENT lib...] [CORPUS dir] [DICT file]
#                         [OPTIONS -flag=value...])
# Builds the libFuzzer executable fuzz_<name> and lists it for scripts/fuzz, which builds and runs
# every listed target from its seed corpus. INSTRUMENT names the libraries under test, so that the
# fuzzer sees their coverage and the sanitizers check them. OPTIONS are libFuzzer flags of this
# target, after the common ones.
include_guard(GLOBAL)

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "PELMORA_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
endif()

set(PELMORA_FUZZ_LIST ${CMAKE_BINARY_DIR}/fuzz-targets.txt)
file(WRITE ${PELMORA_FUZZ_LIST} "")
set(PELMORA_FUZZ_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

function(pelmora_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS;DICT" "SOURCES;LIBS;INSTRUMENT;OPTIONS" ${ARGN})
  set(target fuzz_${name})
  add_executable(${target} ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer ${PELMORA_FUZZ_SANITIZERS})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer ${PELMORA_FUZZ_SANITIZERS})
  foreach(lib ${ARG_INSTRUMENT})
    get_target_property(done ${lib} PELMORA_FUZZ_INSTRUMENTED)
    if(NOT done)
      target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link ${PELMORA_FUZZ_SANITIZERS})
      # Whatever else links an instrumented library needs the sanitizer runtimes too.
      target_link_options(${lib} INTERFACE ${PELMORA_FUZZ_SANITIZERS})
      set_target_properties(${lib} PROPERTIES PELMORA_FUZZ_INSTRUMENTED ON)
    endif()
  endforeach()
  list(JOIN ARG_OPTIONS " " options)
  file(APPEND ${PELMORA_FUZZ_LIST} "${target}\t${ARG_CORPUS}\t${ARG_DICT}\t${options}\n")
endfunction()
