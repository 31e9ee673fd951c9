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
