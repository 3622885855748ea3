# The fuzzers of fuzz/ (all but the JSON one): a project of their own, built
# with the clang that cmake/fuzz.cmake found, and one bounded CTest run each
# over the seed corpus kept in fuzz/corpus/<fuzzer>/. Runs work on a copy of
# the seeds in the build folder, so what a run learns never lands in the
# source tree.
include(ExternalProject)

set(TAMRISK_FUZZ_NAMES ics_reader_fuzz ics_writer_fuzz mail_reply_fuzz address_check_fuzz sync_pack_fuzz
    request_target_fuzz)
list(APPEND TAMRISK_FUZZ_NAMES sync_code_fuzz)
set(TAMRISK_FUZZ_BIN ${CMAKE_BINARY_DIR}/fuzz-targets)
string(REGEX REPLACE "\\+\\+" "" fuzz_c_compiler ${TAMRISK_FUZZ_CXX})
ExternalProject_Add(fuzz_targets
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/fuzz
  BINARY_DIR ${TAMRISK_FUZZ_BIN}
  CMAKE_ARGS -G Ninja -DCMAKE_CXX_COMPILER=${TAMRISK_FUZZ_CXX} -DCMAKE_C_COMPILER=${fuzz_c_compiler}
             -DCMAKE_BUILD_TYPE=Debug -DTAMRISK_SOURCE_DIR=${CMAKE_SOURCE_DIR}
             -DCMAKE_CXX_COMPILER_LAUNCHER=${CCACHE_PROGRAM}
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD ON)

if(TAMRISK_TESTS)
  foreach(name ${TAMRISK_FUZZ_NAMES})
    set(work ${CMAKE_BINARY_DIR}/fuzz/${name}-corpus)
    string(REGEX REPLACE "_fuzz$" "" short ${name})
    add_test(NAME fuzz_${short}
             COMMAND ${CMAKE_COMMAND} -DFUZZER=${TAMRISK_FUZZ_BIN}/${name} -DSEEDS=${CMAKE_SOURCE_DIR}/fuzz/corpus/${name}
                     -DWORK=${work} -DSECONDS=25 -P ${CMAKE_SOURCE_DIR}/cmake/fuzz_run.cmake)
    set_tests_properties(fuzz_${short} PROPERTIES TIMEOUT 180 LABELS fuzz)
  endforeach()
endif()
