# Palettes, the theme choice, its store and its controller (no GTK: the style sheet is text, and the
# GTK side that installs it lives in app/controls/theme_css.cc and platform_brightness.cc).
plimo_core_library(plimo_appearance
  appearance/plimo_palette.cc
  appearance/app_theme.cc
  appearance/app_theme_css.cc
  appearance/theme_store.cc
  appearance/theme_controller.cc)
target_link_libraries(plimo_appearance PUBLIC plimo_async plimo_kit)
