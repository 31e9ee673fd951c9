# The views: the root view and its splash and the screens, with the GTK side of the theme, the
# animation beat and the library's end of the runner's network channel. A static library, so that
# tests link the views they drive without loading the whole application. The shared controls and the
# chat's rows, composer, panel and bot views are libraries of their own below it; the chat folder's
# own units (the screen, its header, history pane, banners and selection bars) tie them together.
file(GLOB PLIMO_UI_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/desktop/gtk/*.cc ${CMAKE_CURRENT_SOURCE_DIR}/screens/*.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/screens/*/*.cc)
plimo_ui_library(plimo_ui ${CMAKE_CURRENT_SOURCE_DIR}/plimo_chat_app.cc ${PLIMO_UI_SOURCES})
target_link_libraries(plimo_ui PUBLIC embed plimo_chat_bot plimo_chat_composer plimo_chat_panel plimo_chat_rows
                      plimo_controls plimo_toolkit PkgConfig::GTKMM PkgConfig::QRENCODE ${PLIMO_CORE_LIBS})

# The wallpaper tiles go beside the application's library, where wallpaperAssetRoot finds them.
file(GLOB PLIMO_WALLPAPER_TILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/wallpapers/*.png)
foreach(tile ${PLIMO_WALLPAPER_TILES})
  get_filename_component(tile_name ${tile} NAME)
  configure_file(${tile} ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/assets/wallpapers/${tile_name} COPYONLY)
endforeach()
