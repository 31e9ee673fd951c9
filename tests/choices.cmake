# The text rules of bots' choice messages (no display).
plimo_test(choices_tests
  SOURCES
    app/choices/choice_logic_test.cc
  LIBS plimo_choices
  ASAN)
