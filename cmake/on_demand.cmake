# Libraries the program opens only when it first needs them (libcurl for
# outgoing requests, GMime for reading mail): the layers see their headers
# but do not link them; src/services/curl_on_demand.cpp and
# src/services/inbox/gmime_on_demand.cpp forward the calls, opening the
# library by the soname found here.

# The soname of the shared library that pkg-config's link line names.
function(tamrisk_soname out pkg library_name fallback)
  set(soname ${fallback})
  find_library(lib_${library_name} NAMES ${library_name} HINTS ${${pkg}_LIBRARY_DIRS} NO_CACHE)
  find_program(OBJDUMP_PROGRAM objdump)
  if(lib_${library_name} AND OBJDUMP_PROGRAM)
    execute_process(COMMAND ${OBJDUMP_PROGRAM} -p ${lib_${library_name}} OUTPUT_VARIABLE dump ERROR_QUIET)
    if(dump MATCHES "SONAME +([^\n ]+)")
      set(soname ${CMAKE_MATCH_1})
    endif()
  endif()
  set(${out} ${soname} PARENT_SCOPE)
endfunction()

tamrisk_soname(curl_soname CURL curl libcurl.so.4)
tamrisk_soname(gmime_soname GMIME gmime-3.0 libgmime-3.0.so.0)

add_library(tamrisk_curl_on_demand INTERFACE)
target_include_directories(tamrisk_curl_on_demand INTERFACE ${CURL_INCLUDE_DIRS})
target_compile_options(tamrisk_curl_on_demand INTERFACE ${CURL_CFLAGS_OTHER})
target_link_libraries(tamrisk_curl_on_demand INTERFACE ${CMAKE_DL_LIBS})

add_library(tamrisk_gmime_on_demand INTERFACE)
target_include_directories(tamrisk_gmime_on_demand INTERFACE ${GMIME_INCLUDE_DIRS})
target_compile_options(tamrisk_gmime_on_demand INTERFACE ${GMIME_CFLAGS_OTHER})
target_link_libraries(tamrisk_gmime_on_demand INTERFACE ${CMAKE_DL_LIBS} Threads::Threads)

set_source_files_properties(${CMAKE_SOURCE_DIR}/src/services/curl_on_demand.cpp PROPERTIES
  COMPILE_DEFINITIONS "TAMRISK_CURL_SONAME=\"${curl_soname}\"")
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/services/inbox/gmime_on_demand.cpp PROPERTIES
  COMPILE_DEFINITIONS "TAMRISK_GMIME_SONAME=\"${gmime_soname}\"")
