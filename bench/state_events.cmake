# The live event dispatch: 10,000 "message" frames over 500 chats applied through onEvent, no network
# (goal: under 100 ms in all, with one hand-over of desktop notifications for the loop turn). Not a
# test: run it with `ninja bench_state_events` (or run the state_events_bench executable).
add_executable(state_events_bench state_events.cc)
target_link_libraries(state_events_bench PRIVATE plimo_state)
add_custom_target(bench_state_events
  COMMAND $<TARGET_FILE:state_events_bench>
  DEPENDS state_events_bench
  USES_TERMINAL
  COMMENT "Measuring the live event dispatch")
