# The desktop integration: the autostart entry, and notifications and the tray against fakes on a
# private session bus.
file(GLOB PLIMO_DESKTOP_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/desktop/*_test.cc)
plimo_test(desktop_tests SOURCES ${PLIMO_DESKTOP_TEST_SOURCES} runner/private_bus.cc LIBS plimo_desktop PkgConfig::PANGOCAIRO)
