# The application's navigation controls in the real root view under Xvfb, on a virtual clock: Back and
# Escape with menus, popups and in-page steps; top notices and toasts; the confirm dialog; the theme
# cross-fade.
file(GLOB PLIMO_NAV_CONTROLS_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/controls_nav/*_test.cc)
plimo_test(nav_controls_tests SOURCES ${PLIMO_NAV_CONTROLS_TEST_SOURCES} LIBS plimo_ui plimo_widget_probe DISPLAY)
