# Chat videos' views in real windows: the player view over a scripted engine on the virtual clock,
# and the bubble in a message row over a real state against the service double (pictures under
# <build>/screenshots/screens).
plimo_test(video_views_gtk_tests
  SOURCES
    app/controls/controls_gtk.cc
    app/controls/controls_gtk_main.cc
    app/screens/home/home_list_pointer.cc
    app/screens/video/video_views_test.cc
  LIBS plimo_ui Xtst X11
  DISPLAY OWN_MAIN)
