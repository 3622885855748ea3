# The libFuzzer target over the JSON reader. libFuzzer needs clang, and our
# sources need a clang whose C++23 mode has std::expected over libstdc++
# (clang 16 or later), so the target is built only when such a compiler is
# found; the main build keeps its own compiler. The CTest test runs the
# fuzzer for a bounded 30 s, seeded with the JSONTestSuite cases when they
# are present.
option(TAMRISK_FUZZ "Build the fuzz targets (when a fitting clang is found)" ON)
if(NOT TAMRISK_FUZZ)
  return()
endif()
find_program(TAMRISK_FUZZ_CXX NAMES clang++-19 clang++-18 clang++-17 clang++-16 clang++)
set(fuzz_flags -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)

set(fuzz_usable OFF)
if(TAMRISK_FUZZ_CXX)
  set(probe ${CMAKE_BINARY_DIR}/fuzz-probe.cpp)
  file(WRITE ${probe} "#include <expected>\n#include <cstdint>\n#include <cstddef>\n"
       "std::expected<int, int> f() { return 1; }\n"
       "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return *f() - 1; }\n")
  execute_process(COMMAND ${TAMRISK_FUZZ_CXX} ${fuzz_flags} ${probe} -o ${CMAKE_BINARY_DIR}/fuzz-probe
                  RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
  if(probe_result EQUAL 0)
    set(fuzz_usable ON)
  else()
    message(STATUS "fuzz: ${TAMRISK_FUZZ_CXX} cannot build a C++23 libFuzzer target; skipping it")
  endif()
endif()

if(fuzz_usable)
  file(GLOB fuzz_json_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/json/*.cpp)
  # The few lower-layer pieces the JSON code calls, each free of outside libraries.
  set(fuzz_sources ${CMAKE_SOURCE_DIR}/fuzz/json_reader_fuzz.cpp ${CMAKE_SOURCE_DIR}/src/api/sync_pack.cpp
                   ${CMAKE_SOURCE_DIR}/src/domain/ascii.cpp ${CMAKE_SOURCE_DIR}/src/domain/hex.cpp
                   ${CMAKE_SOURCE_DIR}/src/domain/percent.cpp
                   ${CMAKE_SOURCE_DIR}/src/platform/fs.cpp ${fuzz_json_sources})
  file(GLOB_RECURSE fuzz_headers CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/json/*.h ${CMAKE_SOURCE_DIR}/src/api/*.h
       ${CMAKE_SOURCE_DIR}/src/domain/*.h ${CMAKE_SOURCE_DIR}/src/platform/fs.h)
  set(fuzz_binary ${CMAKE_BINARY_DIR}/fuzz/json_reader_fuzz)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_custom_command(
    OUTPUT ${fuzz_binary}
    COMMAND ${TAMRISK_FUZZ_CXX} ${fuzz_flags} -I${CMAKE_SOURCE_DIR}/src ${fuzz_sources} -o ${fuzz_binary}
    DEPENDS ${fuzz_sources} ${fuzz_headers}
    COMMENT "Building the JSON reader fuzzer with ${TAMRISK_FUZZ_CXX}"
    VERBATIM)
  add_custom_target(fuzz_json_reader ALL DEPENDS ${fuzz_binary})

  if(TAMRISK_TESTS)
    set(fuzz_corpus ${CMAKE_BINARY_DIR}/fuzz/corpus)
    file(MAKE_DIRECTORY ${fuzz_corpus})
    set(fuzz_seeds ${CMAKE_SOURCE_DIR}/tests/data/json-test-suite/test_parsing)
    add_test(NAME fuzz_json_reader
             COMMAND ${fuzz_binary} -max_total_time=30 -timeout=10 -rss_limit_mb=2048 -max_len=65536
                     ${fuzz_corpus} ${fuzz_seeds})
    set_tests_properties(fuzz_json_reader PROPERTIES TIMEOUT 120 LABELS fuzz)
  endif()
  include(${CMAKE_CURRENT_LIST_DIR}/fuzz_targets.cmake)
elseif(NOT TAMRISK_FUZZ_CXX)
  message(STATUS "fuzz: no clang found; the JSON reader fuzzer is not built")
endif()
