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
# The application icon at the icon theme's sizes (installed by cmake/gui.cmake),
# and its small sizes as the web pages' favicon.ico (cmake/web.cmake).
set(TAMRISK_ICON_DIR ${TAMRISK_GENERATED_DIR}/icons)
set(TAMRISK_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(TAMRISK_FAVICON ${TAMRISK_ICON_DIR}/favicon.ico)
set(TAMRISK_ICON_FILES)
foreach(size IN LISTS TAMRISK_ICON_SIZES)
  list(APPEND TAMRISK_ICON_FILES ${TAMRISK_ICON_DIR}/${size}x${size}/apps/tamrisk.png)
endforeach()
add_custom_command(
  OUTPUT ${TAMRISK_DAY_IMAGES_SOURCE} ${TAMRISK_ICON_FILES} ${TAMRISK_FAVICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TAMRISK_GENERATED_DIR}
  COMMAND gen_day_images ${TAMRISK_DAY_IMAGES_SOURCE} ${TAMRISK_ICON_DIR} ${TAMRISK_ICON_SIZES}
  DEPENDS gen_day_images
  COMMENT "Drawing the day images"
  VERBATIM)

target_sources(tamrisk_desktop PRIVATE ${TAMRISK_DAY_IMAGES_SOURCE})
target_link_libraries(tamrisk_desktop PUBLIC PkgConfig::SPNG)
