# Debian packages of the install, one per part of the program (built by
# scripts/package with CPack; checked by tests/packaging/package_check.py):
#   tamrisk        the program, which runs headless on its own, and the
#                  agents' MCP bridge: no GTK, no WebKit
#   tamrisk-gui    the window module, the desktop entry and the icons; needs
#                  the toolkit's libraries and the program of the same version
#   tamrisk-relay  the sync relay and its systemd unit, installed disabled
# Dependencies come from the binaries (dpkg-shlibdeps), the version from the
# project's.
set(TAMRISK_PACKAGE_MAINTAINER "Tamrisk maintainers <maintainers@tamrisk.example>"
    CACHE STRING "Maintainer field of the Debian packages (Name <address>)")

set(tamrisk_packages program tamrisk gui tamrisk-gui relay tamrisk-relay)

# Every package carries the licences and a changelog in its doc folder; the
# program's folder also holds the agent documents (cmake/program.cmake).
string(TIMESTAMP package_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
find_program(GZIP_PROGRAM gzip)
set(package_docs ${CMAKE_BINARY_DIR}/package-docs)
while(tamrisk_packages)
  list(POP_FRONT tamrisk_packages component package)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION share/doc/${package} COMPONENT ${component})
  set(changelog ${package_docs}/${package}/changelog)
  file(WRITE ${changelog}
    "${package} (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
    "  * Built from the Tamrisk sources with CPack.\n\n"
    " -- ${TAMRISK_PACKAGE_MAINTAINER}  ${package_date}\n")
  if(GZIP_PROGRAM)
    execute_process(COMMAND ${GZIP_PROGRAM} -9nf ${changelog})
    install(FILES ${changelog}.gz DESTINATION share/doc/${package} COMPONENT ${component})
  endif()
endwhile()

# The libraries the program opens only when a feature first needs them
# (cmake/on_demand.cmake: libcurl for outgoing requests, GMime for mail) are
# not among its ELF needs, so dpkg-shlibdeps cannot see them: their packages
# come from the shlibs file of the package holding each library here.
function(tamrisk_deb_dependency out soname fallback)
  set(${out} ${fallback} PARENT_SCOPE)
  find_program(DPKG_QUERY dpkg-query)
  find_library(library NAMES ${soname} NO_CACHE)
  if(NOT (DPKG_QUERY AND library AND soname MATCHES "^(.+)\\.so\\.(.+)$"))
    return()
  endif()
  set(shlibs_key "${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ")
  file(REAL_PATH ${library} real_library)
  execute_process(COMMAND ${DPKG_QUERY} -S ${real_library} OUTPUT_VARIABLE owner ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT owner MATCHES "^([^:, ]+(:[a-z0-9]+)?):")
    return()
  endif()
  set(shlibs /var/lib/dpkg/info/${CMAKE_MATCH_1}.shlibs)
  if(NOT EXISTS ${shlibs})
    return()
  endif()
  file(STRINGS ${shlibs} lines)
  foreach(line IN LISTS lines)
    string(FIND "${line}" "${shlibs_key}" at)
    if(at EQUAL 0)
      string(LENGTH "${shlibs_key}" skip)
      string(SUBSTRING "${line}" ${skip} -1 dependency)
      set(${out} "${dependency}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

if(NOT DEFINED curl_soname)
  set(curl_soname libcurl.so.4)
endif()
if(NOT DEFINED gmime_soname)
  set(gmime_soname libgmime-3.0.so.0)
endif()
tamrisk_deb_dependency(curl_package ${curl_soname} libcurl4)
tamrisk_deb_dependency(gmime_package ${gmime_soname} libgmime-3.0-0)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tamrisk)
set(CPACK_PACKAGE_VENDOR "the Tamrisk authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TAMRISK_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TAMRISK_PACKAGE_MAINTAINER})
# Installed with DESTDIR and the final prefix, so that what the install
# writes from the prefix (the relay's unit) names /usr, not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program gui relay)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME tamrisk)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "${curl_package}, ${gmime_package}")
# The agents' bridge needs Python 3 (the agent documents' client
# configuration calls it `python`, which python-is-python3 provides); the
# open-link route calls xdg-open.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS "python3, xdg-utils")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SUGGESTS "python-is-python3")
string(CONCAT CPACK_COMPONENT_PROGRAM_DESCRIPTION
  "local-first calendar and workspace for a small team and its AI agents\n"
  "Tamrisk keeps a team's calendar of tasks and activities, its members, the\n"
  "day plans that agents propose and the owner applies, booking links,\n"
  "invitations, share links and iCalendar feeds, documents and files with\n"
  "every version, and sync with other installations through a relay. One\n"
  "program runs a local HTTP server over a SQLite database and serves the web\n"
  "interface; agents reach it through a bearer-token API and the MCP bridge\n"
  "in /usr/lib/tamrisk/tools/tamrisk-mcp.\n"
  "\n"
  "This package runs headless; tamrisk-gui adds the desktop window.")

set(CPACK_DEBIAN_GUI_PACKAGE_NAME tamrisk-gui)
set(CPACK_DEBIAN_GUI_PACKAGE_SECTION gnome)
# The folder picker of the window is zenity.
set(CPACK_DEBIAN_GUI_PACKAGE_RECOMMENDS "zenity")
set(CPACK_COMPONENT_GUI_DEPENDS program)
# Its desktop entry starts the program of the tamrisk package it depends on.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian-overrides/tamrisk-gui
        DESTINATION share/lintian/overrides COMPONENT gui)
string(CONCAT CPACK_COMPONENT_GUI_DESCRIPTION
  "desktop window for the Tamrisk workspace\n"
  "The GTK and WebKitGTK window, tray icon and notifications of Tamrisk, with\n"
  "its desktop entry and icons. The program loads this module to open its\n"
  "window; without it, it runs headless.")

set(CPACK_DEBIAN_RELAY_PACKAGE_NAME tamrisk-relay)
set(CPACK_DEBIAN_RELAY_PACKAGE_SECTION net)
string(CONCAT CPACK_COMPONENT_RELAY_DESCRIPTION
  "sync relay for Tamrisk installations\n"
  "The relay stores the sealed change packs through which a team's Tamrisk\n"
  "installations sync, and hands them out again; it cannot read them. The\n"
  "systemd unit tamrisk-relay.service is installed disabled.")

include(CPack)

# The package check (tests/packaging/package_check.py) builds the packages
# from this build folder and checks them unpacked; it runs with the tests.
if(TAMRISK_TESTS)
  find_program(TAMRISK_PACKAGE_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(TAMRISK_PACKAGE_PYTHON)
    add_test(NAME package_check
             COMMAND ${TAMRISK_PACKAGE_PYTHON} ${CMAKE_SOURCE_DIR}/tests/packaging/package_check.py
                     --build ${CMAKE_BINARY_DIR} --cpack ${CMAKE_CPACK_COMMAND})
    # Long for a test: started among the first so it does not end the run
    # alone. The bound is for a machine loaded many times over, where
    # building the packages alone has taken ten minutes.
    set_tests_properties(package_check PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 1800 COST 300)
  endif()
endif()
