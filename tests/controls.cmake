# The shared controls' logic that needs no display: the code-point cap of text fields and the page
# chrome following the palette.
plimo_test(controls_tests
  SOURCES
    app/controls/page_chrome_test.cc
    app/controls/rune_limit_test.cc
  LIBS plimo_ui
  ASAN)

# The shared controls in real windows on a private display: cursors, text fields, the drop area,
# glass, page chrome, the opacity fade and the gradient button (pictures under <build>/screenshots/controls).
plimo_test(controls_gtk_tests
  SOURCES
    app/controls/controls_gtk.cc
    app/controls/controls_gtk_main.cc
    app/controls/app_text_field_test.cc
    app/controls/app_text_form_field_test.cc
    app/controls/app_text_view_test.cc
    app/controls/drop_area_test.cc
    app/controls/glass_look_test.cc
    app/controls/opacity_fade_test.cc
    app/controls/paced_builders_test.cc
    app/controls/room_line_test.cc
    app/controls/pointer_cursor_test.cc
    app/controls/theme_data_test.cc
    app/controls/video_picture_test.cc
  LIBS plimo_ui
  DISPLAY OWN_MAIN)
