# The agents' MCP bridge, tools/tamrisk-mcp/server.py: a Python program of
# the standard library only, so nothing is built. It stands where the agent
# documents say, beside the program's folder: in the build folder beside the
# built program (where a run from the build writes the documents), and in
# <prefix>/lib/tamrisk, the installed program's own folder.
set(TAMRISK_MCP_BRIDGE_SOURCE ${CMAKE_SOURCE_DIR}/tools/tamrisk-mcp/server.py)
set(TAMRISK_MCP_BRIDGE ${CMAKE_BINARY_DIR}/tools/tamrisk-mcp/server.py)
configure_file(${TAMRISK_MCP_BRIDGE_SOURCE} ${TAMRISK_MCP_BRIDGE} COPYONLY)
install(PROGRAMS ${TAMRISK_MCP_BRIDGE_SOURCE} DESTINATION lib/tamrisk/tools/tamrisk-mcp COMPONENT program)

if(NOT TAMRISK_TESTS)
  return()
endif()

# The bridge's test drives it with the protocol's own TypeScript client
# (tests/mcp, npm packages from its lock file, install scripts off) against
# the real program, through the browser tests' harness for starting it.
find_program(TAMRISK_NODE node)
find_program(TAMRISK_NPM npm)
find_program(TAMRISK_BRIDGE_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT TAMRISK_BRIDGE_PYTHON)
  find_program(TAMRISK_BRIDGE_PYTHON python3)
endif()
if(NOT (TAMRISK_WEB AND TAMRISK_NODE AND TAMRISK_NPM AND TAMRISK_BRIDGE_PYTHON))
  message(STATUS "MCP bridge test: node, npm or python3 missing; not run")
  return()
endif()

set(mcp_tests ${CMAKE_SOURCE_DIR}/tests/mcp)
tamrisk_npm_ci(mcp_test_packages ${mcp_tests} "Installing the MCP bridge test's npm packages")

add_test(NAME mcp_bridge
         COMMAND ${CMAKE_COMMAND} -E env TAMRISK_PROGRAM=$<TARGET_FILE:tamrisk>
                 TAMRISK_MCP_BRIDGE=${TAMRISK_MCP_BRIDGE} TAMRISK_PYTHON=${TAMRISK_BRIDGE_PYTHON}
                 ${TAMRISK_NODE} --test bridge.test.mjs
         WORKING_DIRECTORY ${mcp_tests})
# Long for a test: started among the first so it does not end the run alone.
set_tests_properties(mcp_bridge PROPERTIES TIMEOUT 300 COST 200)
