# Wallpapers and the appearance section in real windows under Xvfb (pictures under <build>/shots), and
# the report, block and delete-account flows over a real state against the service double.
plimo_test(appearance_ui_tests
  SOURCES
    app/controls/wallpaper_test.cc
    app/screens/settings/appearance_section_test.cc
  LIBS plimo_ui plimo_widget_probe
  DISPLAY ASAN)
set_tests_properties(appearance_ui_tests PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
plimo_test(report_flow_tests
  SOURCES app/screens/report/report_flow_test.cc
  LIBS plimo_ui plimo_widget_probe
  DISPLAY)
