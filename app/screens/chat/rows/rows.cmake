# A chat's message rows: the bubble and its parts (files, pictures and albums, link pictures, quotes,
# buttons and choices, rich text), the rows beside the messages (typing, unread divider, intro card)
# and the styles the chat's views share. Neither the composer nor the bot views: they stand on it.
file(GLOB PLIMO_CHAT_ROWS_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
plimo_ui_library(plimo_chat_rows ${PLIMO_CHAT_ROWS_SOURCES})
target_link_libraries(plimo_chat_rows PUBLIC plimo_controls)
