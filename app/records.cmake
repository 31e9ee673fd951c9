# The data model records: the JSON forms of messages, profiles, plans, settings and sync differences.
set(PLIMO_RECORDS_SOURCES
  bot_info.cc
  call_line.cc
  chat_button.cc
  chat_file.cc
  chat_message.cc
  chat_plan.cc
  chat_summary.cc
  choice_info.cc
  difference.cc
  forward_from.cc
  group_preview.cc
  instant.cc
  job_eta.cc
  job_tokens.cc
  json_values.cc
  member.cc
  message_sender.cc
  person_info.cc
  plain_text.cc
  plan_card_ref.cc
  plan_status.cc
  privacy.cc
  read_state.cc
  reply_ref.cc
  room_block.cc
  saved_diff.cc
  saved_from.cc
  saved_info.cc
  transcript.cc
  user_settings.cc
  voice_info.cc
  work_job.cc)
plimo_core_library(plimo_records ${PLIMO_RECORDS_SOURCES})
target_link_libraries(plimo_records PUBLIC plimo_kit plimo_localisation)
