# The program itself: src/desktop/main.cpp over every layer.
add_executable(tamrisk ${CMAKE_SOURCE_DIR}/src/desktop/main.cpp)
target_link_libraries(tamrisk PRIVATE tamrisk_all)

# Process-level tests start the real program.
if(TAMRISK_TESTS AND TARGET tests_desktop)
  target_compile_definitions(tests_desktop PRIVATE TAMRISK_PROGRAM="$<TARGET_FILE:tamrisk>")
  add_dependencies(tests_desktop tamrisk)
endif()
