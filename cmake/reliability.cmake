# tests/reliability/: whole-server checks (the permission matrix over the
# route table, the guard against path tricks, path and input safety, the real
# program under slow and heavy clients) as a test program of its own, since
# they span every layer at once.
file(GLOB reliability_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/reliability/*.cpp)
if(reliability_sources)
  add_executable(tests_reliability ${reliability_sources})
  target_include_directories(tests_reliability PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(tests_reliability PRIVATE tamrisk_routes GTest::gtest GTest::gmock
                        GTest::gtest_main)
  target_compile_definitions(tests_reliability PRIVATE
    TAMRISK_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TAMRISK_BINARY_DIR="${CMAKE_BINARY_DIR}"
    TAMRISK_PROGRAM="$<TARGET_FILE:tamrisk>")
  add_dependencies(tests_reliability tamrisk)
  gtest_discover_tests(tests_reliability DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300
                       LABELS reliability)
endif()
