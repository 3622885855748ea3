# The day images of the tray, window and launcher icons: a small generator of
# our own draws them at build time, and its output is compiled into the
# desktop layer, which decodes them with libspng. Needs no GTK.
if(NOT SPNG_FOUND)
  message(FATAL_ERROR "libspng (libspng-dev) is needed for the day images")
endif()

add_executable(gen_day_images ${CMAKE_SOURCE_DIR}/tools/gen_day_images.cpp)
target_link_libraries(gen_day_images PRIVATE PkgConfig::SPNG)

set(TAMRISK_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
set(TAMRISK_DAY_IMAGES_SOURCE ${TAMRISK_GENERATED_DIR}/day_images_data.cpp)
set(TAMRISK_LAUNCHER_ICON ${TAMRISK_GENERATED_DIR}/tamrisk.png)
add_custom_command(
  OUTPUT ${TAMRISK_DAY_IMAGES_SOURCE} ${TAMRISK_LAUNCHER_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TAMRISK_GENERATED_DIR}
  COMMAND gen_day_images ${TAMRISK_DAY_IMAGES_SOURCE} ${TAMRISK_LAUNCHER_ICON}
  DEPENDS gen_day_images
  COMMENT "Drawing the day images"
  VERBATIM)

target_sources(tamrisk_desktop PRIVATE ${TAMRISK_DAY_IMAGES_SOURCE})
target_link_libraries(tamrisk_desktop PUBLIC PkgConfig::SPNG)

# The freedesktop launcher is packaging/tamrisk.desktop (installed by
# cmake/gui.cmake). Its Icon= names the themed icon below at first; the
# program points the user's own copies at the day's image once it runs (the
# installed system copy is never touched).
install(FILES ${TAMRISK_LAUNCHER_ICON} DESTINATION share/icons/hicolor/256x256/apps)
