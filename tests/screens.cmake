# The storage screen closed or changed while a delete it confirmed is under way; under the sanitizer
# too.
plimo_test(storage_close_tests
  SOURCES
    app/controls/controls_gtk.cc
    app/controls/controls_gtk_main.cc
    app/screens/storage/storage_close_test.cc
  LIBS plimo_ui
  DISPLAY OWN_MAIN ASAN)
set_tests_properties(storage_close_tests PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")

# The storage screen and its file browser as pages: narrow and wide, a resize, and the drag back;
# under the sanitizer too.
plimo_test(storage_pages_tests
  SOURCES
    app/controls/controls_gtk.cc
    app/controls/controls_gtk_main.cc
    app/screens/storage/storage_pages_test.cc
  LIBS plimo_ui
  DISPLAY OWN_MAIN ASAN)
set_tests_properties(storage_pages_tests PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")

# The screens' logic that needs no display: the sign-in form's checks.
plimo_test(screens_tests
  SOURCES
    app/screens/auth/auth_rules_test.cc
    app/screens/privacy/privacy_rows_test.cc
    app/screens/home/update_bar_label_test.cc
    app/screens/storage/storage_figures_test.cc
  LIBS plimo_ui
  ASAN)

# The screens in real windows on a private display over a real state against the service double
# (pictures under <build>/screenshots/screens).
plimo_test(screens_gtk_tests
  SOURCES
    app/controls/controls_gtk.cc
    app/controls/controls_gtk_main.cc
    app/controls/about_dialog_test.cc
    app/controls/copyable_id_test.cc
    app/controls/password_dialog_test.cc
    app/controls/silence_slider_test.cc
    app/controls/time_chip_test.cc
    app/screens/auth/auth_screen_test.cc
    app/screens/storage/storage_ring_test.cc
  LIBS plimo_ui
  DISPLAY OWN_MAIN)

# The settings page, its panel and the pages it opens, in real windows over a real state against the
# service double (pictures under <build>/screenshots/screens).
plimo_test(settings_gtk_tests
  SOURCES
    app/controls/controls_gtk.cc
    app/controls/controls_gtk_main.cc
    app/screens/settings/settings_screen_test.cc
    app/screens/settings/voice_picker_screen_test.cc
    app/screens/privacy/privacy_screen_test.cc
    app/screens/wallpaper/wallpaper_screen_test.cc
  LIBS plimo_ui
  DISPLAY ASAN OWN_MAIN)
set_tests_properties(settings_gtk_tests PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")

# The storage pages the settings open, the same way (under the sanitizer too). Apart from the
# settings' own: together they ran past a display test's time on a busy machine.
plimo_test(storage_gtk_tests
  SOURCES
    app/controls/controls_gtk.cc
    app/controls/controls_gtk_main.cc
    app/screens/storage/storage_screen_test.cc
    app/screens/storage/device_cache_screen_test.cc
    app/screens/storage/device_cache_store_test.cc
    app/store/store_test_support.cc
  LIBS plimo_ui
  DISPLAY OWN_MAIN ASAN)
set_tests_properties(storage_gtk_tests PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")

# The controls that speak through the root view's top notice, in the real root view.
plimo_test(screens_root_tests SOURCES app/controls/copyable_id_notice_test.cc LIBS plimo_ui plimo_widget_probe DISPLAY)

# The home screen in the real root view over a real state signed in to the double's demo world
# (pictures under <build>/screenshots/screens), with chats pushed over it that go away, and its small
# pieces in the root view alone.
plimo_test(home_gtk_tests
  SOURCES
    app/controls/controls_gtk.cc
    app/controls/controls_gtk_main.cc
    app/screens/home/home_screen_test.cc
    app/screens/home/home_keyboard_test.cc
    app/screens/home/home_list_pointer.cc
    app/screens/chat/pushed_chat_gone_test.cc
  LIBS plimo_ui Xtst X11
  DISPLAY OWN_MAIN ASAN)
set_tests_properties(home_gtk_tests PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
# The desktop's text size on the assembled home and chat screens (pictures under
# <build>/screenshots/screens).
plimo_test(text_scale_gtk_tests
  SOURCES
    app/controls/controls_gtk.cc
    app/controls/controls_gtk_main.cc
    app/screens/home/text_scale_test.cc
  LIBS plimo_ui
  DISPLAY OWN_MAIN)
# What screen readers hear on the assembled home and chat screens: no icon glyph names, no English.
plimo_test(accessible_names_tests
  SOURCES
    app/controls/controls_gtk.cc
    app/controls/controls_gtk_main.cc
    app/screens/home/accessible_names_test.cc
  LIBS plimo_ui
  DISPLAY OWN_MAIN)
plimo_test(home_parts_tests SOURCES app/screens/home/home_parts_test.cc LIBS plimo_ui plimo_widget_probe DISPLAY ASAN)
set_tests_properties(home_parts_tests PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
# A theme switch with each main screen open: its colours are those of the screen built afresh in the
# new theme (pictures under <build>/screenshots/screens); under the sanitizer too, since it replaces
# the root view with screens open over it.
plimo_test(theme_switch_gtk_tests
  SOURCES
    app/controls/controls_gtk.cc
    app/controls/controls_gtk_main.cc
    app/screens/theme_switch_test.cc
  LIBS plimo_ui
  DISPLAY OWN_MAIN ASAN)
set_tests_properties(theme_switch_gtk_tests PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
# Flat buttons of the main screens under the pointer, in either theme.
plimo_test(flat_button_hover_gtk_tests
  SOURCES
    app/controls/controls_gtk.cc
    app/controls/controls_gtk_main.cc
    app/screens/flat_button_hover_test.cc
  LIBS plimo_ui
  DISPLAY OWN_MAIN ASAN)
set_tests_properties(flat_button_hover_gtk_tests PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
# A used row menu across a theme switch's rebuild of the rows and the chat's move out of or into the
# pane; under the sanitizer too.
plimo_test(row_menu_rebuild_tests
  SOURCES
    app/controls/controls_gtk.cc
    app/controls/controls_gtk_main.cc
    app/screens/home/row_menu_rebuild_test.cc
  LIBS plimo_ui
  DISPLAY OWN_MAIN ASAN)
set_tests_properties(row_menu_rebuild_tests PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")

# The quick sign-in offer and its flow in real windows, scripted and over a real state against the
# service double (pictures under <build>/screenshots/screens).
plimo_test(quick_offer_gtk_tests
  SOURCES
    app/controls/controls_gtk.cc
    app/controls/controls_gtk_main.cc
    app/screens/bots/quick_offer_test.cc
  LIBS plimo_ui
  DISPLAY OWN_MAIN)
