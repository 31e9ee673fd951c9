# The people screens (the person profile with its alias dialog, the own QR code and scanned links, the calls-soon page, the new-message picker, the forward flow, the own bots with their form and token dialogs, the shared-links list) in real windows over a real state
# against the service double (pictures under <build>/screenshots/screens).
plimo_test(people_gtk_tests
  SOURCES
    app/controls/controls_gtk.cc
    app/controls/controls_gtk_main.cc
    app/screens/home/home_list_pointer.cc
    app/screens/people/person_profile_screen_test.cc
    app/screens/people/my_qr_screen_test.cc
    app/screens/people/calls_soon_test.cc
    app/screens/people/new_message_screen_test.cc
    app/screens/people/forward_flow_test.cc
    app/screens/bots/my_bots_screen_test.cc
    app/screens/settings/shared_links_screen_test.cc
  LIBS plimo_ui Xtst X11
  DISPLAY ASAN OWN_MAIN)
set_tests_properties(people_gtk_tests PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
