# Where a chat's panel stands (beside the messages, or over the chat as a dialog, a page or a sheet)
# and the plain rules of the header and the panel's placement. The bot views' panels and the chat
# screen both stand on it.
file(GLOB PLIMO_CHAT_PANEL_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
plimo_ui_library(plimo_chat_panel ${PLIMO_CHAT_PANEL_SOURCES})
target_link_libraries(plimo_chat_panel PUBLIC plimo_chat_rows)
