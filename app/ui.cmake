# The views: the root view and its splash, the shared controls and the screens, with the GTK side of
# the theme, the animation beat and the library's end of the runner's network channel. A static
# library, so that tests link the views they drive without loading the whole application.
file(GLOB PLIMO_UI_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/controls/*.cc ${CMAKE_CURRENT_SOURCE_DIR}/desktop/gtk/*.cc ${CMAKE_CURRENT_SOURCE_DIR}/screens/*.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/screens/*/*.cc)
add_library(plimo_ui STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/plimo_chat_app.cc
  ${PLIMO_UI_SOURCES})
target_include_directories(plimo_ui PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plimo_ui PUBLIC embed plimo_toolkit PkgConfig::GTKMM PkgConfig::QRENCODE ${PLIMO_CORE_LIBS})
set_target_properties(plimo_ui PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

# The wallpaper tiles go beside the application's library, where wallpaperAssetRoot finds them.
file(GLOB PLIMO_WALLPAPER_TILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/wallpapers/*.png)
foreach(tile ${PLIMO_WALLPAPER_TILES})
  get_filename_component(tile_name ${tile} NAME)
  configure_file(${tile} ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/assets/wallpapers/${tile_name} COPYONLY)
endforeach()
