# Helper programs under tools/ (not benchmarks themselves: bench/*.sh drive them).
add_executable(http_bench_server ${CMAKE_SOURCE_DIR}/tools/http_bench_server.cpp)
target_link_libraries(http_bench_server PRIVATE tamrisk_routes)

# The sync relay: a library the sync tests start on 127.0.0.1, and the
# program a team runs.
add_library(tamrisk_relay STATIC ${CMAKE_SOURCE_DIR}/tools/relay/relay_service.cpp)
target_include_directories(tamrisk_relay PUBLIC ${CMAKE_SOURCE_DIR}/tools/relay)
target_link_libraries(tamrisk_relay PUBLIC tamrisk_server)
add_executable(tamrisk_relay_server ${CMAKE_SOURCE_DIR}/tools/relay/main.cpp)
set_target_properties(tamrisk_relay_server PROPERTIES OUTPUT_NAME tamrisk_relay)
target_link_libraries(tamrisk_relay_server PRIVATE tamrisk_relay)
install(TARGETS tamrisk_relay_server RUNTIME DESTINATION bin COMPONENT relay)
# Its systemd unit, written at install time so that ExecStart names the
# program in the prefix actually installed to.
install(SCRIPT ${CMAKE_SOURCE_DIR}/packaging/relay_unit.cmake COMPONENT relay)
if(TAMRISK_TESTS AND TARGET tests_routes)
  target_link_libraries(tests_routes PRIVATE tamrisk_relay)
endif()
