# The shared controls: buttons, fields, avatars, dialogs, notices, fades and the other widgets every
# screen builds on. They stand on the core alone, so a screen's folder links them without the rest of
# the views.
file(GLOB PLIMO_CONTROLS_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
plimo_ui_library(plimo_controls ${PLIMO_CONTROLS_SOURCES})
target_link_libraries(plimo_controls PUBLIC plimo_toolkit PkgConfig::GTKMM ${PLIMO_CORE_LIBS})
