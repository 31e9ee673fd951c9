# The desktop integration: the window's measures and title, the window presence on the virtual clock,
# and the presence fed by a real window under Xvfb with a window manager.
plimo_test(desktop_tests
  SOURCES
    app/desktop/desktop_window_test.cc
    app/desktop/desktop_presence_test.cc
    app/desktop/toast_args_test.cc
    app/desktop/toast_log_test.cc
    app/desktop/open_link_test.cc
    app/desktop/phone_channels_test.cc
  LIBS plimo_ui)

# The main window set up by the library in a real window on a private display with a window manager
# (focus and minimising need one); pictures under <build>/shots.
plimo_test(desktop_window_gtk_tests
  SOURCES app/desktop/main_window_test.cc
  LIBS plimo_ui plimo_widget_probe
  WM)

# A toast window's column in a real window on a private display.
plimo_test(desktop_toast_gtk_tests
  SOURCES app/desktop/toast_stack_view_test.cc
  LIBS plimo_ui plimo_widget_probe
  DISPLAY)
