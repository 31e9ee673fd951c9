# libappcore.so: the whole application, loaded by the runner through the UI engine layer; it exports
# only its entry point.
add_library(appcore SHARED ${CMAKE_CURRENT_SOURCE_DIR}/entry.cc)
target_link_libraries(appcore PUBLIC plimo_ui)
set_target_properties(appcore PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
# The static parts keep their symbols to themselves.
target_link_options(appcore PRIVATE -Wl,--exclude-libs,ALL)
# The room media client, opened on the first room join, is built beside it.
add_dependencies(appcore plimo_room_client)
