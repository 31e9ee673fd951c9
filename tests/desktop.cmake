# The desktop integration: the autostart entry, and notifications and the tray against fakes on a
# private session bus.
file(GLOB PLIMO_DESKTOP_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/desktop/*_test.cc)
plimo_test(desktop_tests SOURCES ${PLIMO_DESKTOP_TEST_SOURCES} runner/private_bus.cc LIBS plimo_desktop PkgConfig::PANGOCAIRO)

# The window's measures and title, the window presence on the virtual clock, toast cards and their log,
# the idle phone channels.
plimo_test(desktop_window_tests
  SOURCES
    app/desktop/window_measures_test.cc
    app/desktop/desktop_presence_test.cc
    app/desktop/toast_log_test.cc
    app/desktop/phone_channels_test.cc
  LIBS plimo_desktop)
plimo_test(desktop_toast_tests SOURCES app/desktop/toast_args_test.cc LIBS plimo_ui)

# The main window set up by the library in a real window on a private display with a window manager
# (focus and minimising need one); pictures under <build>/shots.
plimo_test(desktop_window_gtk_tests
  SOURCES app/desktop/main_window_test.cc app/desktop/gtk_desktop_window_test.cc
  LIBS plimo_ui plimo_widget_probe
  WM)

# A toast window's column in a real window on a private display.
plimo_test(desktop_toast_gtk_tests
  SOURCES app/desktop/toast_stack_view_test.cc
  LIBS plimo_ui plimo_widget_probe
  DISPLAY)
