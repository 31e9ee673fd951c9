# The chat frame: the chat screen, its header, history pane, banners and selection bars, the delete
# dialogs and the message actions, tying the rows, the composer, the panel and the bot views together
# with the screens below it. The home screen and the root view open it; it never reaches them.
file(GLOB PLIMO_CHAT_FRAME_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
plimo_ui_library(plimo_chat_frame ${PLIMO_CHAT_FRAME_SOURCES})
target_link_libraries(plimo_chat_frame PUBLIC plimo_chat_bot plimo_chat_composer plimo_chat_panel plimo_chat_rows
                      plimo_screens)
