# The application's navigation controls in the real root view under Xvfb, on a virtual clock: Back and
# Escape with menus, popups and in-page steps; top notices and toasts; the confirm dialog; the theme
# cross-fade.
plimo_test(nav_controls_tests
  SOURCES
    app/controls/back_navigation_test.cc
    app/controls/confirm_in_app_test.cc
    app/controls/download_button_test.cc
    app/controls/copy_text_test.cc
    app/controls/storage_confirm_test.cc
    app/controls/theme_fade_test.cc
    app/controls/toast_card_test.cc
    app/controls/top_notice_test.cc
  LIBS plimo_ui plimo_widget_probe
  DISPLAY)

# Back on the real application's first page, through the accessibility bus and the X server.
add_test(NAME e2e_back_on_first_page
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/e2e/run ${CMAKE_CURRENT_SOURCE_DIR}/e2e/back_on_first_page.py ${CMAKE_BINARY_DIR}
          ${CMAKE_BINARY_DIR}/e2e-shots)
set_tests_properties(e2e_back_on_first_page PROPERTIES LABELS "display;e2e" TIMEOUT 60)
