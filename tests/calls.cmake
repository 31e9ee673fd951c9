# One-to-one calls: records, frames and the end book, relay tickets, the media helpers, quality and
# report, verification emoji and the call controller on a fake socket and engine.
file(GLOB PLIMO_CALLS_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/calls/*.cc)
plimo_test(calls_tests
  SOURCES ${PLIMO_CALLS_TEST_SOURCES}
  LIBS plimo_calls
  ASAN)

# The call audio devices under a private PulseAudio (the sound server's own device lists).
plimo_test(call_devices_tests
  SOURCES app/calls/devices/call_devices_pulse_test.cc
  LIBS plimo_calls)

# The media engine on the real WebRTC stack (the module, loaded like the application loads it) with
# a private coturn relay. Its own executable: the stack's threads stay out of the other tests.
# Its sound device tests read what plays from the sinks' monitors through the sound server's simple API.
pkg_check_modules(CALL_TEST_PULSE REQUIRED IMPORTED_TARGET libpulse-simple)
plimo_test(call_media_tests
  SOURCES app/calls/media/call_media_test.cc app/calls/media/call_media_service_test.cc app/calls/media/two_peers.cc
    app/calls/media/call_sound_devices_test.cc app/calls/media/sink_monitor.cc
  LIBS plimo_calls PkgConfig::CALL_TEST_PULSE)

# The call screen in real windows over a controller on fakes (pictures under <build>/shots).
plimo_test(call_screen_tests
  SOURCES app/screens/calls/call_screen_test.cc
  LIBS plimo_ui plimo_widget_probe
  DISPLAY)

# The call host around an application child in real windows, on the virtual clock.
plimo_test(call_host_tests
  SOURCES app/screens/calls/call_host_test.cc
  LIBS plimo_ui plimo_widget_probe
  DISPLAY)

# The room audio frame encryption (derivation, frame format, key rings, what is sent and played)
# without the WebRTC stack: its units are compiled here as they are in the module.
plimo_test(room_frame_crypto_tests
  SOURCES app/calls/frame_crypto/room_frame_crypto_test.cc
    ${CMAKE_SOURCE_DIR}/app/calls/webrtc/room_frame_crypto.cc ${CMAKE_SOURCE_DIR}/app/calls/webrtc/room_frame_keys.cc
  LIBS OpenSSL::Crypto
  ASAN)
target_include_directories(room_frame_crypto_tests PRIVATE ${CMAKE_SOURCE_DIR})

# The room transport of the call media module on the real stack: publisher to subscriber through a
# private coturn relay, with the stack's test audio device or a private PulseAudio (whose monitors are
# read through the sound server's simple API), and the frame cryptor between them.
plimo_test(room_transport_tests
  SOURCES app/calls/room_media/room_transport_test.cc app/calls/room_media/room_transport_sound_test.cc
    app/calls/room_media/room_pair.cc app/calls/media/sink_monitor.cc
  LIBS plimo_calls PkgConfig::CALL_TEST_PULSE)
# Desktop ringing for calls: the ring binder over a controller on fakes and the ringer on the
# session-bus notifier, against a fake notification service on a private bus.
plimo_test(call_ringing_tests
  SOURCES app/screens/calls/call_ring_binder_test.cc runner/private_bus.cc
  LIBS plimo_ui)

# The calls tab and the person card in real windows over a real state against the service double
# (pictures under <build>/screenshots/screens).
plimo_test(calls_tab_tests
  SOURCES
    app/controls/controls_gtk.cc
    app/controls/controls_gtk_main.cc
    app/screens/home/home_list_pointer.cc
    app/screens/calls/calls_tab_test.cc
  LIBS plimo_ui Xtst X11
  DISPLAY OWN_MAIN)

# The person card of the Calls section in the home screen's right pane (wide) and over the tab
# (narrow), in the real root view over the demo world (pictures under <build>/screenshots/screens).
plimo_test(calls_pane_tests
  SOURCES
    app/controls/controls_gtk.cc
    app/controls/controls_gtk_main.cc
    app/screens/calls/calls_peer_pane_test.cc
  LIBS plimo_ui
  DISPLAY ASAN OWN_MAIN)
set_tests_properties(calls_pane_tests PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
