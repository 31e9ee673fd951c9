/*
 * Builds a SpeechStart from a JSON object, member by member.
 */
#include "app/speech_start.h"

#include "app/json_values.h"
#include "app/user_settings.h"

namespace plimo {

SpeechStart SpeechStart::fromJson(const Json& value) {
  SpeechStart start;
  start.sid = kit::reqString(value, "sid");
  // Called for its check alone; the next line reads the value itself and truncates it.
  kit::reqNumber(value, "segments");
  start.segments = truncatedInt(memberOrNull(value, "segments"));
  start.voice = ttsVoiceOf(memberOrNull(value, "voice"));
  start.links = kit::stringListOr(value, "links");
  start.stream = kit::flag(value, "stream");
  return start;
}

}  // namespace plimo
