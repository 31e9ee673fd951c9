# The search views' rules without a display: the home search's timing and late answers against the
# service double on a virtual clock, find in chat's walk through its hits, the rows of the messages
# section and the section order.
plimo_test(search_screen_tests
  SOURCES
    app/screens/home/home_search_test.cc
    app/screens/search/chat_find_controller_test.cc
    app/screens/search/message_results_test.cc
    app/screens/search/share_sheet_rules_test.cc
  LIBS plimo_ui)

# The share-link sheet in real windows over a real state against the service double (pictures under
# <build>/screenshots/screens).
plimo_test(search_screen_gtk_tests
  SOURCES
    app/controls/controls_gtk.cc
    app/controls/controls_gtk_main.cc
    app/screens/search/share_link_sheet_test.cc
  LIBS plimo_ui
  DISPLAY OWN_MAIN)
