# The screens below the chat: sign-in, people, groups, bots, calls, rooms, voice and video, search,
# settings, storage, privacy, report, folders, avatars and wallpapers. They stand on the chat's rows
# and the shared controls, never on the chat screen, the home screen or the root view: those open
# them, and hand them whatever they need from above.
file(GLOB PLIMO_SCREENS_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*/*.cc)
list(FILTER PLIMO_SCREENS_SOURCES EXCLUDE REGEX "/screens/(chat|home)/[^/]*$")
plimo_ui_library(plimo_screens ${PLIMO_SCREENS_SOURCES})
target_link_libraries(plimo_screens PUBLIC plimo_chat_rows plimo_desktop_gtk plimo_controls PkgConfig::QRENCODE)
