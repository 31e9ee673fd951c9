# The device message store: batched message writes per second against raw SQLite inserts on the same
# schema, and boot time for 2,000 chats and 200,000 messages. Not a test: run it with
# `ninja bench_store` (or run the store_bench executable).
add_executable(store_bench store.cc)
target_link_libraries(store_bench PRIVATE plimo_store)
add_custom_target(bench_store
  COMMAND $<TARGET_FILE:store_bench>
  DEPENDS store_bench
  USES_TERMINAL
  COMMENT "Measuring the device message store")
