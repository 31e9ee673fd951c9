# Selecting messages in a chat: the selection and its ranges, the pointer side of dragging over the
# rows, the copied text, the words of deleting and the message actions. No GTK, so its tests run
# without a display.
file(GLOB PLIMO_SELECTION_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
plimo_core_library(plimo_selection ${PLIMO_SELECTION_SOURCES})
target_link_libraries(plimo_selection PUBLIC plimo_state plimo_message_list plimo_records plimo_localisation)
