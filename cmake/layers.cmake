# Every layer is the .cpp files below src/<layer>/ (new files are picked up
# without editing any list), with src/ as the include root.
add_library(tamrisk_all INTERFACE)

function(tamrisk_layer layer)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${layer}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  # The window shell builds as tamrisk_gui of its own (cmake/gui.cmake).
  list(FILTER sources EXCLUDE REGEX "/src/desktop/gui/")
  if(sources)
    add_library(tamrisk_${layer} STATIC ${sources})
    target_include_directories(tamrisk_${layer} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(tamrisk_${layer} PUBLIC ${ARG_DEPS})
  else()
    add_library(tamrisk_${layer} INTERFACE)
    target_include_directories(tamrisk_${layer} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(tamrisk_${layer} INTERFACE ${ARG_DEPS})
  endif()
  target_link_libraries(tamrisk_all INTERFACE tamrisk_${layer})
endfunction()

# tests/<layer>/*.cpp build one test program per layer.
function(tamrisk_layer_tests layer)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${layer}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(tests_${layer} ${sources})
  target_include_directories(tests_${layer} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(tests_${layer} PRIVATE tamrisk_${layer} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(tests_${layer} PRIVATE
    TAMRISK_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TAMRISK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(tests_${layer} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
