# The local service double: its in-process logic and the running service over loopback.
file(GLOB PLIMO_DEV_SERVICE_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/dev_service/*.cc)
plimo_test(dev_service_tests
  SOURCES ${PLIMO_DEV_SERVICE_TEST_SOURCES}
  LIBS plimo_dev_service_core)
