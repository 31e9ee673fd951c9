# One-to-one calls without a view: call records and frames, the end book, relay tickets, the pure
# media helpers (ICE configuration, Opus tuning, statistics), quality and report, verification emoji
# and the call controller. The WebRTC engine itself is never linked here.
file(GLOB PLIMO_CALLS_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cc)
plimo_core_library(plimo_calls ${PLIMO_CALLS_SOURCES})
target_link_libraries(plimo_calls PUBLIC plimo_api plimo_records plimo_async plimo_kit PkgConfig::GMODULE
  ${CMAKE_DL_LIBS})
target_link_libraries(plimo_calls PUBLIC plimo_voice)

# The media engine's stack (Debian's tg_owt) is linked only by the module plimo_call_webrtc, which
# loadCallEngine opens on the first call: libappcore never maps it at start.
find_package(tg_owt REQUIRED)
file(GLOB PLIMO_CALL_WEBRTC_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/webrtc/*.cc)
# The SDP tuning is plain text work the room transport applies inside the module too.
list(APPEND PLIMO_CALL_WEBRTC_SOURCES ${CMAKE_CURRENT_LIST_DIR}/opus_tuning.cc)
add_library(plimo_call_webrtc MODULE ${PLIMO_CALL_WEBRTC_SOURCES})
target_include_directories(plimo_call_webrtc PRIVATE ${CMAKE_SOURCE_DIR})
# The sound server: its simple API carries the audio, its full one lists and checks the devices.
pkg_check_modules(PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
target_link_libraries(plimo_call_webrtc PRIVATE tg_owt::tg_owt nlohmann_json::nlohmann_json PkgConfig::GLIB OpenSSL::Crypto
  PkgConfig::PULSE_SIMPLE PkgConfig::PULSE)
set_target_properties(plimo_call_webrtc PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_link_options(plimo_call_webrtc PRIVATE -Wl,--exclude-libs,ALL -Wl,-Bsymbolic -Wl,--no-undefined)
if(PLIMO_SANITIZE)
  # The stack is not built with the sanitizers; the module that carries calls to it is not either
  # (a shared object gets no sanitizer runtime of its own).
  target_compile_options(plimo_call_webrtc PRIVATE -fno-sanitize=all)
  target_link_options(plimo_call_webrtc PRIVATE -fno-sanitize=all)
endif()
# Whoever links the calls gets the module built beside it.
add_dependencies(plimo_calls plimo_call_webrtc)
