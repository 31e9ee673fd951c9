# Palettes, the theme choice, its store and its controller (no GTK: the style sheet is text, and the
# GTK side that installs it lives in app/controls/theme_css.cc and platform_brightness.cc).
plimo_core_library(plimo_appearance
  ${CMAKE_CURRENT_LIST_DIR}/plimo_palette.cc
  ${CMAKE_CURRENT_LIST_DIR}/app_theme.cc
  ${CMAKE_CURRENT_LIST_DIR}/app_theme_css.cc
  ${CMAKE_CURRENT_LIST_DIR}/text_size.cc
  ${CMAKE_CURRENT_LIST_DIR}/theme_store.cc
  ${CMAKE_CURRENT_LIST_DIR}/theme_controller.cc)
target_link_libraries(plimo_appearance PUBLIC plimo_async plimo_kit)
