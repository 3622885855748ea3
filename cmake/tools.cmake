# Helper programs under tools/ (not benchmarks themselves: bench/*.sh drive them).
add_executable(http_bench_server ${CMAKE_SOURCE_DIR}/tools/http_bench_server.cpp)
target_link_libraries(http_bench_server PRIVATE tamrisk_routes)

# The sync relay: a library the sync tests start on 127.0.0.1, and the
# program a team runs. Its store is a SQLite file or a PostgreSQL database.
pkg_check_modules(LIBPQ REQUIRED IMPORTED_TARGET libpq)
file(GLOB relay_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/relay/*.cpp)
list(FILTER relay_sources EXCLUDE REGEX "/main\\.cpp$")
add_library(tamrisk_relay STATIC ${relay_sources})
target_include_directories(tamrisk_relay PUBLIC ${CMAKE_SOURCE_DIR}/tools/relay)
target_link_libraries(tamrisk_relay PUBLIC tamrisk_server PkgConfig::LIBPQ)
add_executable(tamrisk_relay_server ${CMAKE_SOURCE_DIR}/tools/relay/main.cpp)
set_target_properties(tamrisk_relay_server PROPERTIES OUTPUT_NAME tamrisk_relay)
target_link_libraries(tamrisk_relay_server PRIVATE tamrisk_relay)
install(TARGETS tamrisk_relay_server RUNTIME DESTINATION bin COMPONENT relay)
# Its systemd unit, written at install time so that ExecStart names the
# program in the prefix actually installed to.
install(SCRIPT ${CMAKE_SOURCE_DIR}/packaging/relay_unit.cmake COMPONENT relay)
if(TAMRISK_TESTS)
  foreach(tests tests_routes tests_desktop)
    if(TARGET ${tests})
      target_link_libraries(${tests} PRIVATE tamrisk_relay)
    endif()
  endforeach()
  # The relay's own tests run every case on both engines; the PostgreSQL
  # runs start a server of their own in a temporary folder.
  file(GLOB relay_test_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/relay/*.cpp)
  add_executable(tests_relay ${relay_test_sources})
  target_include_directories(tests_relay PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(tests_relay PRIVATE tamrisk_relay GTest::gtest GTest::gtest_main)
  target_compile_definitions(tests_relay PRIVATE
    TAMRISK_RELAY_PROGRAM="$<TARGET_FILE:tamrisk_relay_server>")
  add_dependencies(tests_relay tamrisk_relay_server)
  gtest_discover_tests(tests_relay DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endif()
