# Run as a test (cmake -DSOURCE_DIR=... -P layer_check.cmake): every
# #include "<layer>/..." of src/ must name the file's own layer or one below
# it, and the layers under the server (the store among them) include no
# network client, socket or HTTP header: storage knows no network.
#
# The order below is the one of CMakeLists.txt. platform sits beside every
# layer and includes only itself; appconfig, beside the server, reads only
# the JSON layer and what is under it.
cmake_minimum_required(VERSION 3.25)

set(rank_platform 0)
set(rank_domain 1)
set(rank_json 2)
set(rank_appconfig 3)
set(rank_store 3)
set(rank_api 4)
set(rank_server 5)
set(rank_services 6)
set(rank_routes 7)
set(rank_desktop 8)

# Outside headers that mean talking to the network.
set(network_headers "curl/" "boost/asio" "boost/beast" "netdb.h" "sys/socket.h" "arpa/inet.h"
    "netinet/")
set(offline_layers domain json store api)

set(failures "")
file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp)
foreach(source ${sources})
  string(REGEX MATCH "^[a-z_]+" layer ${source})
  if(NOT DEFINED rank_${layer})
    continue()
  endif()
  file(STRINGS ${SOURCE_DIR}/src/${source} includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${includes})
    if(line MATCHES "#[ \t]*include[ \t]*\"([a-z_]+)/")
      set(target ${CMAKE_MATCH_1})
      if(NOT DEFINED rank_${target})
        continue()
      endif()
      set(allowed FALSE)
      if(target STREQUAL layer OR target STREQUAL "platform")
        set(allowed TRUE)
      elseif(layer STREQUAL "platform" OR target STREQUAL "appconfig" AND rank_${layer} LESS 5)
        set(allowed FALSE)
      elseif(layer STREQUAL "appconfig" AND target STREQUAL "store")
        set(allowed FALSE)
      elseif(NOT rank_${target} GREATER rank_${layer})
        set(allowed TRUE)
      endif()
      if(NOT allowed)
        list(APPEND failures "src/${source}: ${layer} includes the higher layer ${target}: ${line}")
      endif()
    elseif(line MATCHES "#[ \t]*include[ \t]*<([^>]+)>" AND layer IN_LIST offline_layers)
      set(header ${CMAKE_MATCH_1})
      foreach(network ${network_headers})
        string(FIND "${header}" "${network}" at)
        if(at EQUAL 0)
          list(APPEND failures "src/${source}: ${layer} reaches the network: ${line}")
        endif()
      endforeach()
    endif()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
