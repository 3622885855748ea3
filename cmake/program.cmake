# The program itself: src/desktop/main.cpp over every layer.
add_executable(tamrisk ${CMAKE_SOURCE_DIR}/src/desktop/main.cpp)
# Every layer whole, with its symbols exported: the window module, loaded
# later, finds in the program whatever of them it calls.
set_target_properties(tamrisk PROPERTIES ENABLE_EXPORTS ON)
set(program_layers)
foreach(layer platform domain json store api appconfig server services routes desktop)
  if(TARGET tamrisk_${layer})
    get_target_property(kind tamrisk_${layer} TYPE)
    if(kind STREQUAL "STATIC_LIBRARY")
      list(APPEND program_layers tamrisk_${layer})
    endif()
  endif()
endforeach()
set(whole_layers)
foreach(layer IN LISTS program_layers)
  list(APPEND whole_layers "$<TARGET_FILE:${layer}>")
endforeach()
target_link_options(tamrisk PRIVATE "LINKER:--whole-archive" ${whole_layers} "LINKER:--no-whole-archive")
target_link_libraries(tamrisk PRIVATE tamrisk_all ${CMAKE_DL_LIBS})
# A library the program never calls is not loaded at all: every one costs
# start-up time and resident pages in each run.
target_link_options(tamrisk PRIVATE "LINKER:--as-needed")

# Installed, the program lives in <prefix>/bin and keeps what is its own in
# <prefix>/lib/tamrisk (the window module, the agents' bridge), where it
# looks for them beside itself; the web interface is carried inside it.
install(TARGETS tamrisk RUNTIME DESTINATION bin COMPONENT program)
install(FILES ${CMAKE_SOURCE_DIR}/AGENTS.md DESTINATION share/doc/tamrisk COMPONENT program)
install(FILES ${CMAKE_SOURCE_DIR}/docs/agent-api.md ${CMAKE_SOURCE_DIR}/docs/agent-guide.md
        DESTINATION share/doc/tamrisk/docs COMPONENT program)

# Process-level tests start the real program.
if(TAMRISK_TESTS AND TARGET tests_desktop)
  target_compile_definitions(tests_desktop PRIVATE TAMRISK_PROGRAM="$<TARGET_FILE:tamrisk>")
  add_dependencies(tests_desktop tamrisk)
endif()
