# The desktop integration over the session bus, without GTK: notifications, the tray's bus objects
# and controller, the tray icon pictures and the autostart entry.
file(GLOB PLIMO_DESKTOP_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
plimo_core_library(plimo_desktop ${PLIMO_DESKTOP_SOURCES})
target_link_libraries(plimo_desktop PUBLIC plimo_transfers plimo_async plimo_localisation plimo_kit PkgConfig::GLIB)
# The tray pictures are drawn with cairo and pango alone (no GTK).
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET GLOBAL pangocairo)
target_link_libraries(plimo_desktop PRIVATE PkgConfig::PANGOCAIRO)
# The desktop keyring, through libsecret.
target_link_libraries(plimo_desktop PRIVATE PkgConfig::SECRET)
