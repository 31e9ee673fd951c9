# The shared controls' logic that needs no display: the code-point cap of text fields.
plimo_test(controls_tests
  SOURCES
    app/controls/rune_limit_test.cc
  LIBS plimo_ui
  ASAN)
