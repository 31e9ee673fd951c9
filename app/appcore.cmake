# libappcore.so: the whole application, loaded by the runner through the UI engine layer; it exports
# only its entry point.
add_library(appcore SHARED ${CMAKE_CURRENT_SOURCE_DIR}/entry.cc)
target_link_libraries(appcore PUBLIC plimo_ui)
set_target_properties(appcore PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
# The static parts keep their symbols to themselves.
target_link_options(appcore PRIVATE -Wl,--exclude-libs,ALL)
# The functions the start runs, from a profile of the start to the splash (bench/startup_order.py
# makes the list again), lie together at the front of the code: otherwise they are spread over the
# whole library, and the pages the start reads (and the pages the kernel maps around each of them)
# keep most of the code resident. Only lld reads such a list; a stale name is passed over.
if(PLIMO_LLD)
  set(PLIMO_STARTUP_ORDER ${CMAKE_CURRENT_SOURCE_DIR}/startup_order.txt)
  target_link_options(appcore PRIVATE "LINKER:--symbol-ordering-file=${PLIMO_STARTUP_ORDER}"
                      "LINKER:--no-warn-symbol-ordering")
  set_property(TARGET appcore APPEND PROPERTY LINK_DEPENDS ${PLIMO_STARTUP_ORDER})
endif()
# The room media client, opened on the first room join, is built beside it.
add_dependencies(appcore plimo_room_client)
