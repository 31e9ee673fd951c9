# The chat's composer view and what only it uses: the cards above its input row (the reply, the edit,
# the picked choices), the tray of files and the attach chooser, the resting caret and the sending
# steps. It stands on the rows' parts, never on the bot views.
file(GLOB PLIMO_CHAT_COMPOSER_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
plimo_ui_library(plimo_chat_composer ${PLIMO_CHAT_COMPOSER_SOURCES})
target_link_libraries(plimo_chat_composer PUBLIC plimo_chat_rows)
