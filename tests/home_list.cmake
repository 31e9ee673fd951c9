# The home chat list's rules that need no display: tile lines, marks and dates, the pages' swipe, the
# folder strip's edge scrolling, overflow dot, tab menus and arranged order.
plimo_test(home_list_tests
  SOURCES
    app/screens/home/tile_rules_test.cc
    app/screens/home/folder_pages_rules_test.cc
    app/screens/home/folder_strip_rules_test.cc
  LIBS plimo_ui)

# The home chat list, its tiles, folder pages, strip and rail in real windows over a real state
# against the service double (pictures under <build>/screenshots/screens).
plimo_test(home_list_gtk_tests
  SOURCES
    app/controls/controls_gtk.cc
    app/controls/controls_gtk_main.cc
    app/screens/home/chat_list_section_test.cc
    app/screens/home/folder_pages_test.cc
    app/screens/home/folder_rail_test.cc
    app/screens/home/folder_strip_test.cc
    app/screens/home/home_list_pointer.cc
    app/screens/home/home_search_view_test.cc
  LIBS plimo_ui Xtst X11
  DISPLAY OWN_MAIN)
