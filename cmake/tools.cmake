# Helper programs under tools/ (not benchmarks themselves: bench/*.sh drive them).
add_executable(http_bench_server ${CMAKE_SOURCE_DIR}/tools/http_bench_server.cpp)
target_link_libraries(http_bench_server PRIVATE tamrisk_routes)
