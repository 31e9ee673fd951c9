/*
 * Reads the start of a read-aloud session from JSON, refusing an unusable segment count and
 * resolving the voice with the same rule as the user settings.
 */
#include "app/records/speech_start.h"

#include "app/kit/format_error.h"
#include "app/kit/json_read.h"
#include "app/records/user_settings.h"

namespace plimo {

SpeechStart SpeechStart::fromJson(const Json& value) {
  SpeechStart start;
  start.sid = kit::reqString(value, "sid");
  // Called only for its check, so a missing or mistyped count fails before the conversion below.
  kit::reqNumber(value, "segments");
  start.segments = kit::truncatedInt(kit::memberOrNull(value, "segments"));
  if (start.segments < 0 || start.segments > kMostSegments) throw FormatError("segments: out of range");
  start.voice = ttsVoiceOf(kit::memberOrNull(value, "voice"));
  start.links = kit::stringListOr(value, "links");
  start.stream = kit::flag(value, "stream");
  return start;
}

}  // namespace plimo
