# The text rules of bots' choice messages: visible text, open cards, pick lines and their recognition.
# No GTK, so its tests run without a display; the message rows and the composer stand on it.
file(GLOB PLIMO_CHOICES_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
plimo_core_library(plimo_choices ${PLIMO_CHOICES_SOURCES})
target_link_libraries(plimo_choices PUBLIC plimo_records plimo_kit)
