# Chat video playback over the real media module against the service double: a 720p30 file from
# open to its first frame on the first play (the module loaded then) and on a later play, resident
# memory after it, and the process's CPU per second of playback while every frame is rendered as the
# picture view does; libmpv is checked to be absent before the first play. Not a test: run it with
# `ninja bench_video`.
add_executable(video_bench video.cc)
target_link_libraries(video_bench PRIVATE plimo_voice plimo_test_support)
add_dependencies(video_bench plimo_dev_service)
add_custom_target(bench_video
  COMMAND $<TARGET_FILE:video_bench>
  DEPENDS video_bench
  USES_TERMINAL
  COMMENT "Measuring chat video playback")
