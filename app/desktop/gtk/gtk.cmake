# The desktop's GTK side: the main window and its presence, the toast stack, the video full-screen
# switch and the library's end of the runner's network channel. It stands on the shared controls
# alone, so the screens reach the window without the root view.
file(GLOB PLIMO_DESKTOP_GTK_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
plimo_ui_library(plimo_desktop_gtk ${PLIMO_DESKTOP_GTK_SOURCES})
target_link_libraries(plimo_desktop_gtk PUBLIC embed plimo_controls)
