# The day images of the tray, window and launcher icons: a small generator of
# our own draws them at build time, and its output is compiled into the
# desktop layer, which decodes them with libspng. Needs no GTK.
if(NOT SPNG_FOUND)
  message(FATAL_ERROR "libspng (libspng-dev) is needed for the day images")
endif()

add_executable(gen_day_images ${CMAKE_SOURCE_DIR}/tools/gen_day_images.cpp)
target_link_libraries(gen_day_images PRIVATE PkgConfig::SPNG)

set(TAMRISK_DAY_IMAGES_SOURCE ${CMAKE_BINARY_DIR}/generated/day_images_data.cpp)
add_custom_command(
  OUTPUT ${TAMRISK_DAY_IMAGES_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND gen_day_images ${TAMRISK_DAY_IMAGES_SOURCE}
  DEPENDS gen_day_images
  COMMENT "Drawing the day images"
  VERBATIM)

target_sources(tamrisk_desktop PRIVATE ${TAMRISK_DAY_IMAGES_SOURCE})
target_link_libraries(tamrisk_desktop PUBLIC PkgConfig::SPNG)
