# Voice messages and audio devices, the parts without a view: the audio engine and its source
# checks, the voice player. libmpv is linked only by the media playback module (plimo_audio_mpv),
# which the engine loads on first use: libappcore never maps libmpv at start.
file(GLOB PLIMO_VOICE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
plimo_core_library(plimo_voice ${PLIMO_VOICE_SOURCES})
target_link_libraries(plimo_voice PUBLIC plimo_api plimo_records plimo_localstores plimo_async plimo_kit
  PkgConfig::GMODULE ${CMAKE_DL_LIBS})

add_library(plimo_audio_mpv MODULE ${CMAKE_CURRENT_LIST_DIR}/mpv/mpv_native_player.cc
  ${CMAKE_CURRENT_LIST_DIR}/mpv/mpv_video_player.cc ${CMAKE_SOURCE_DIR}/app/kit/machine_number.cc)
target_include_directories(plimo_audio_mpv PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(plimo_audio_mpv PRIVATE PkgConfig::MPV PkgConfig::GLIB)
set_target_properties(plimo_audio_mpv PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
# Whoever links the engine gets the module built beside it.
add_dependencies(plimo_voice plimo_audio_mpv)
target_link_libraries(plimo_state PUBLIC plimo_voice)
