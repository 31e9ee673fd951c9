# The application state's notification: the cost of one notifyListeners with 30 listeners over 5,000
# chats (goal: well under one 16 ms frame). Not a test: run it with `ninja bench_state_notify` (or run
# the state_notify_bench executable).
add_executable(state_notify_bench state_notify.cc)
target_link_libraries(state_notify_bench PRIVATE plimo_state)
add_custom_target(bench_state_notify
  COMMAND $<TARGET_FILE:state_notify_bench>
  DEPENDS state_notify_bench
  USES_TERMINAL
  COMMENT "Measuring the state's notification")
