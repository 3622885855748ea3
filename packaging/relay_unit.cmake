# Run at install time (cmake/tools.cmake): writes the relay's systemd unit
# with ExecStart naming the program in the prefix actually installed to.
set(unit "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/systemd/system/tamrisk-relay.service")
set(TAMRISK_RELAY_PROGRAM "${CMAKE_INSTALL_PREFIX}/bin/tamrisk_relay")
message(STATUS "Installing: ${unit}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/tamrisk-relay.service.in" "${unit}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${unit}")
