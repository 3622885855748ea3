# The window shell (GTK 3, WebKit2GTK 4.1, Ayatana AppIndicator, libnotify):
# src/desktop/gui/, built only when TAMRISK_GUI is ON and every toolkit is
# found. Its objects (tamrisk_gui, which the GUI tests link) make the module
# libtamrisk_gui.so, which the program loads only to open its window; the
# program itself never links the toolkit. Without the module it runs headless.
if(TAMRISK_GUI)
  pkg_check_modules(GUI IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1 libnotify)
  if(NOT GUI_FOUND)
    message(WARNING "GTK, WebKit2GTK, AppIndicator or libnotify missing: building without the window")
  endif()
endif()

if(TAMRISK_GUI AND GUI_FOUND)
  file(GLOB_RECURSE gui_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/desktop/gui/*.cpp)
  add_library(tamrisk_gui OBJECT ${gui_sources})
  set_target_properties(tamrisk_gui PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(tamrisk_gui PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(tamrisk_gui PUBLIC tamrisk_desktop PkgConfig::GUI)

  # The module holds only the shell's own code; the store, the settings and
  # the rest come from the program that loads it.
  add_library(tamrisk_window MODULE $<TARGET_OBJECTS:tamrisk_gui>)
  set_target_properties(tamrisk_window PROPERTIES OUTPUT_NAME tamrisk_gui PREFIX lib)
  target_link_libraries(tamrisk_window PRIVATE PkgConfig::GUI)
  add_dependencies(tamrisk tamrisk_window)
  target_compile_definitions(tamrisk PRIVATE TAMRISK_HAVE_GUI=1)
  # The window's package: the module where the program looks for it, the
  # desktop entry and the application icon at the icon theme's sizes. The
  # entry's Icon= names the themed icon; the program points the user's own
  # launchers at the day's image once it runs and never touches these.
  install(TARGETS tamrisk_window LIBRARY DESTINATION lib/tamrisk COMPONENT gui)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/tamrisk.desktop DESTINATION share/applications COMPONENT gui)
  foreach(size IN LISTS TAMRISK_ICON_SIZES)
    install(FILES ${TAMRISK_ICON_DIR}/${size}x${size}/apps/tamrisk.png
            DESTINATION share/icons/hicolor/${size}x${size}/apps COMPONENT gui)
  endforeach()
  if(TAMRISK_TESTS AND TARGET tests_desktop)
    target_compile_definitions(tests_desktop PRIVATE TAMRISK_WINDOW_MODULE="$<TARGET_FILE:tamrisk_window>")
    add_dependencies(tests_desktop tamrisk_window)
  endif()

  if(TAMRISK_TESTS)
    tamrisk_layer_tests(gui)
    if(TARGET tests_gui)
      # Display tests skip without a display; these runs give them one, each
      # under its own X server and session bus, at the screen sizes whose
      # window sizes the tests know. The X server is started by
      # tools/xvfb_session.py rather than xvfb-run -a, which on a busy
      # machine can hand its command a display that is not its own.
      find_program(XVFB_PROGRAM Xvfb)
      find_program(DBUS_RUN_SESSION dbus-run-session)
      find_program(TAMRISK_XVFB_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
      set(xvfb_session ${TAMRISK_XVFB_PYTHON} ${CMAKE_SOURCE_DIR}/tools/xvfb_session.py)
      # The time-outs leave room for a machine loaded many times over, where
      # the X server and each web view take tens of seconds to start and a
      # run has taken eight minutes.
      if(XVFB_PROGRAM AND DBUS_RUN_SESSION AND TAMRISK_XVFB_PYTHON)
        foreach(screen 1920x1080 1366x768 1024x600 800x600)
          add_test(NAME gui_under_xvfb_${screen}
            COMMAND ${xvfb_session} --screen ${screen}x24
                    ${DBUS_RUN_SESSION} -- $<TARGET_FILE:tests_gui> --gtest_filter=Display*)
          set_tests_properties(gui_under_xvfb_${screen} PROPERTIES TIMEOUT 1800)
        endforeach()
        # Closing the window waits for the page, a few seconds when it never
        # answers: once, at one screen size.
        add_test(NAME gui_window_close_under_xvfb
          COMMAND ${xvfb_session} --screen 1920x1080x24
                  ${DBUS_RUN_SESSION} -- $<TARGET_FILE:tests_gui> --gtest_filter=WindowClose*)
        set_tests_properties(gui_window_close_under_xvfb PROPERTIES TIMEOUT 1800)
      endif()
      find_library(FAKETIME_LIB NAMES faketime libfaketime.so.1 PATH_SUFFIXES faketime)
      if(XVFB_PROGRAM AND DBUS_RUN_SESSION AND TAMRISK_XVFB_PYTHON AND FAKETIME_LIB)
        add_test(NAME gui_midnight_rollover
          COMMAND ${xvfb_session} ${DBUS_RUN_SESSION} -- $<TARGET_FILE:tests_gui> --gtest_filter=Rollover*)
        set_tests_properties(gui_midnight_rollover PROPERTIES TIMEOUT 1800
          ENVIRONMENT "TAMRISK_TEST_FAKETIME_LIB=${FAKETIME_LIB};TZ=UTC")
      endif()
    endif()
  endif()
endif()

# The program test of the window starts the real program.
if(TARGET tests_gui)
  target_compile_definitions(tests_gui PRIVATE TAMRISK_PROGRAM="$<TARGET_FILE:tamrisk>")
  add_dependencies(tests_gui tamrisk)
endif()
