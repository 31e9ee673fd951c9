# The message list's pure core: long-text segments, the rich-text parser, link safety, rows and their
# grouping, and the place-keeping rules of the list. No GTK, so its tests run without a display.
file(GLOB PLIMO_MESSAGE_LIST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
plimo_core_library(plimo_message_list ${PLIMO_MESSAGE_LIST_SOURCES})
target_link_libraries(plimo_message_list PUBLIC plimo_choices plimo_records plimo_appearance plimo_kit plimo_localisation)
