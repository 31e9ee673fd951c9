# The device message store: file and schema, ranges, batches, reads, size, worker host, recorder,
# the application-side store on the main loop, and the import of the older JSON chat cache.
file(GLOB PLIMO_STORE_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/store/*.cc)
plimo_test(store_tests
  SOURCES ${PLIMO_STORE_TEST_SOURCES}
  LIBS plimo_store
  ASAN)
