# The home chat list's rules that need no display: tile lines, marks and dates, the pages' swipe.
plimo_test(home_list_tests
  SOURCES
    app/screens/home/tile_rules_test.cc
    app/screens/home/folder_pages_rules_test.cc
  LIBS plimo_ui)
