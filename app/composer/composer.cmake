# The composer's rules: suggestions and their highlight, key bindings, admitting files and the draft
# saver. No GTK, so its tests run without a display; the composer widget stands on it.
file(GLOB PLIMO_COMPOSER_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
plimo_core_library(plimo_composer ${PLIMO_COMPOSER_SOURCES})
target_link_libraries(plimo_composer PUBLIC plimo_choices plimo_records plimo_localstores plimo_async plimo_localisation plimo_kit)
