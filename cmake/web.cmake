# The web interface: npm installs its packages from the lock file once, the
# build writes its five files into the build folder, the product icon joins
# them as favicon.ico, and the program carries whatever the folder then holds. Without node and npm (scripts/setup installs
# them) the program carries a placeholder page that says so.

option(TAMRISK_WEB "Build the web interface (needs node and npm)" ON)
find_program(TAMRISK_NODE node)
find_program(TAMRISK_NPM npm)

# Installs the npm packages of a test folder from its lock file, install
# scripts off, again whenever the lock file changes; `target` is built with
# everything and stands for the installed tree.
function(tamrisk_npm_ci target folder comment)
  set(stamp ${folder}/node_modules/.package-lock.json)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${TAMRISK_NPM} ci --ignore-scripts --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${folder}
    DEPENDS ${folder}/package.json ${folder}/package-lock.json
    COMMENT "${comment}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${stamp})
endfunction()

set(web_src ${CMAKE_SOURCE_DIR}/web)
set(TAMRISK_WEB_OUT ${CMAKE_BINARY_DIR}/web)

if(NOT (TAMRISK_WEB AND TAMRISK_NODE AND TAMRISK_NPM))
  message(WARNING "node or npm is missing: the program carries the placeholder page instead of the web interface")
  tamrisk_embed(tamrisk_desktop web_assets BASE ${web_src}/placeholder PREFIX "/" FILES index.html)
  return()
endif()

# npm ci rewrites node_modules/.package-lock.json, which stands for the
# installed tree. Install scripts stay off: no package fetches anything.
set(web_npm_stamp ${web_src}/node_modules/.package-lock.json)
add_custom_command(
  OUTPUT ${web_npm_stamp}
  COMMAND ${CMAKE_COMMAND} -E env PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
          ${TAMRISK_NPM} ci --ignore-scripts --no-audit --no-fund --loglevel=error
  WORKING_DIRECTORY ${web_src}
  DEPENDS ${web_src}/package.json ${web_src}/package-lock.json
  COMMENT "Installing the web interface's npm packages"
  VERBATIM)

file(GLOB_RECURSE web_sources CONFIGURE_DEPENDS ${web_src}/src/*)
set(web_dist ${TAMRISK_WEB_OUT}/dist)
set(web_stamp ${TAMRISK_WEB_OUT}/dist.stamp)
add_custom_command(
  OUTPUT ${web_stamp}
  COMMAND ${CMAKE_COMMAND} -E env TAMRISK_VERSION=${PROJECT_VERSION} ${TAMRISK_NODE} build.mjs --out ${web_dist}
  COMMAND ${CMAKE_COMMAND} -E copy ${TAMRISK_FAVICON} ${web_dist}/favicon.ico
  COMMAND ${CMAKE_COMMAND} -E touch ${web_stamp}
  WORKING_DIRECTORY ${web_src}
  DEPENDS ${web_sources} ${web_src}/build.mjs ${web_src}/floors.mjs ${web_npm_stamp} ${TAMRISK_FAVICON}
  COMMENT "Building the web interface"
  VERBATIM)
tamrisk_embed_folder(tamrisk_desktop web_assets FOLDER ${web_dist} PREFIX "/" DEPENDS ${web_stamp})

if(NOT TAMRISK_TESTS)
  return()
endif()

# Unit tests of the pure modules, bundled for node --test.
# The unit tests bundle the shared table of repeat cases from tests/data.
file(GLOB web_unit_sources CONFIGURE_DEPENDS ${web_src}/tests/unit/*.ts ${web_src}/tests/support/*.ts
     ${CMAKE_SOURCE_DIR}/tests/data/*.json)
set(web_unit_stamp ${TAMRISK_WEB_OUT}/unit.stamp)
add_custom_command(
  OUTPUT ${web_unit_stamp}
  COMMAND ${TAMRISK_NODE} build.mjs --unit --out ${TAMRISK_WEB_OUT}/unit
  COMMAND ${CMAKE_COMMAND} -E touch ${web_unit_stamp}
  WORKING_DIRECTORY ${web_src}
  DEPENDS ${web_sources} ${web_unit_sources} ${web_src}/build.mjs ${web_npm_stamp}
  COMMENT "Building the web interface's unit tests"
  VERBATIM)
add_custom_target(web_unit_tests ALL DEPENDS ${web_unit_stamp})

# The tests read the calendar feeds back with ical.js, installed from its own
# lock file beside the readers' scripts.
tamrisk_npm_ci(ics_readers ${CMAKE_SOURCE_DIR}/tests/ics_readers
               "Installing the iCalendar reader of the feed tests")

# One run in the zone the tests are written for and one in a zone with
# daylight-saving changes.
foreach(zone Asia/Shanghai Europe/Berlin)
  string(REPLACE "/" "_" zone_name ${zone})
  add_test(NAME web_unit_${zone_name}
           COMMAND ${CMAKE_COMMAND} -E env TZ=${zone} ${TAMRISK_NODE} --test ${TAMRISK_WEB_OUT}/unit/unit/)
endforeach()
# The check that the page build runs on its imports, over a table of cases.
add_test(NAME web_floors COMMAND ${TAMRISK_NODE} --test tests/build/ WORKING_DIRECTORY ${web_src})
add_test(NAME web_typecheck
         COMMAND ${TAMRISK_NODE} node_modules/typescript/bin/tsc --noEmit -p .
         WORKING_DIRECTORY ${web_src})

# Browser tests: Debian's chromium driven by playwright-core against the real
# program, one test per file so that ctest runs the files side by side, each
# with its own program and browser. They skip (exit 77) when chromium is
# missing.
find_program(TAMRISK_CHROMIUM NAMES chromium chromium-browser)
file(GLOB web_browser_tests CONFIGURE_DEPENDS ${web_src}/tests/browser/*.test.mjs)
foreach(test_file ${web_browser_tests})
  get_filename_component(test_name ${test_file} NAME_WE)
  string(REPLACE "-" "_" test_name ${test_name})
  add_test(NAME web_browser_${test_name}
           COMMAND ${CMAKE_COMMAND} -E env TAMRISK_PROGRAM=$<TARGET_FILE:tamrisk>
                   TAMRISK_RELAY=$<TARGET_FILE:tamrisk_relay_server>
                   "TAMRISK_CHROMIUM=${TAMRISK_CHROMIUM}" TZ=Asia/Shanghai
                   ${TAMRISK_NODE} tests/browser/run.mjs ${test_file}
           WORKING_DIRECTORY ${web_src})
  # A file takes a minute or two on a quiet machine; the bound is for a
  # machine loaded many times over, where one case has taken two minutes.
  set_tests_properties(web_browser_${test_name} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 1800 LABELS browser)
endforeach()
