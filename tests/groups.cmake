# The group screens (the member picker, group info with its public and links section, group creation)
# in real windows over a real state against the service double (pictures under
# <build>/screenshots/screens).
plimo_test(groups_gtk_tests
  SOURCES
    app/controls/controls_gtk.cc
    app/controls/controls_gtk_main.cc
    app/screens/home/home_list_pointer.cc
    app/screens/groups/member_picker_test.cc
    app/screens/groups/group_info_screen_test.cc
    app/screens/groups/group_create_screen_test.cc
  LIBS plimo_ui Xtst X11
  DISPLAY ASAN OWN_MAIN)
set_tests_properties(groups_gtk_tests PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")

# The group info screen closed in the middle of an action; under the sanitizer too.
plimo_test(groups_close_tests
  SOURCES
    app/controls/controls_gtk.cc
    app/controls/controls_gtk_main.cc
    app/screens/home/home_list_pointer.cc
    app/screens/groups/group_close_test.cc
  LIBS plimo_ui Xtst X11
  DISPLAY OWN_MAIN ASAN)
set_tests_properties(groups_close_tests PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
