# The views on top: the root view with its splash, and the home screen. A static library, so that
# tests link the views they drive without loading the whole application. The shared controls, the
# desktop's GTK side, the chat's rows, composer, panel and bot views, the screens below the chat and
# the chat frame are libraries of their own below it.
file(GLOB PLIMO_UI_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/screens/home/*.cc)
plimo_ui_library(plimo_ui ${CMAKE_CURRENT_SOURCE_DIR}/plimo_chat_app.cc ${PLIMO_UI_SOURCES})
target_link_libraries(plimo_ui PUBLIC plimo_chat_frame plimo_screens plimo_desktop_gtk plimo_controls
                      plimo_toolkit PkgConfig::GTKMM ${PLIMO_CORE_LIBS})

# The wallpaper tiles go beside the application's library, where wallpaperAssetRoot finds them.
file(GLOB PLIMO_WALLPAPER_TILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/assets/wallpapers/*.png)
foreach(tile ${PLIMO_WALLPAPER_TILES})
  get_filename_component(tile_name ${tile} NAME)
  configure_file(${tile} ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/assets/wallpapers/${tile_name} COPYONLY)
endforeach()
