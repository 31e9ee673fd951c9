# The application's navigation controls in the real root view under Xvfb, on a virtual clock: Back and
# Escape with menus, popups and in-page steps; top notices and toasts; the confirm dialog; the theme
# cross-fade.
file(GLOB PLIMO_NAV_CONTROLS_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/controls_nav/*_test.cc)
plimo_test(nav_controls_tests SOURCES ${PLIMO_NAV_CONTROLS_TEST_SOURCES} LIBS plimo_ui plimo_widget_probe DISPLAY)

# Back on the real application's first page, through the accessibility bus and the X server.
add_test(NAME e2e_back_on_first_page
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/back_on_first_page.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_back_on_first_page PROPERTIES LABELS "display;e2e" TIMEOUT 60)
