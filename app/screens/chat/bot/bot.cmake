# A bot chat's views: the plan's row, card and panel, the pin bar and the pins panel with its dialog,
# the job details and the usage texts. They stand on the rows' parts and the chat's panel, never on the
# composer.
file(GLOB PLIMO_CHAT_BOT_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
plimo_ui_library(plimo_chat_bot ${PLIMO_CHAT_BOT_SOURCES})
target_link_libraries(plimo_chat_bot PUBLIC plimo_chat_panel plimo_chat_rows)
