// Plans, jobs, estimates, token counts, choice cards and the other tolerant readers from arbitrary
// bytes. None of them may fail; the choice card and the voice facts must read back as written.

#include <cstddef>
#include <cstdint>

#include "app/records/call_line.h"
#include "app/records/chat_plan.h"
#include "app/records/choice_info.h"
#include "app/records/forward_from.h"
#include "app/records/privacy.h"
#include "app/records/room_block.h"
#include "app/records/user_settings.h"
#include "app/records/voice_info.h"
#include "app/records/work_job.h"
#include "fuzz/fuzz_checks.h"

namespace {

using namespace plimo;

// The readers before the final try have no handler around them, so even a FormatError from one of
// them escapes and ends the run as a crash.
void tolerant(const Json& value) {
  if (std::optional<ChatPlan> plan = ChatPlan::tryParse(value)) plan->hasOpenWork();
  if (std::optional<PlanItem> item = PlanItem::tryParse(value)) item->failed();
  PlanJob::tryParse(value);
  UnfiledJob::tryParse(value);
  JobEta::fromJson(value);
  JobTokens::fromJson(value);
  WorkJob::listFrom(value);
  RoomBlock::tryParse(value);
  CallLine::tryParse(value);
  ForwardFrom::tryParse(value);
  if (std::optional<ChoiceInfo> card = ChoiceInfo::fromJson(value)) {
    // The comparison is between optionals: a reader that refuses its own written card yields an
    // empty one and fails here, just as a changed field does.
    if (ChoiceInfo::fromJson(card->toJson()) != card) fuzz::fail("choice round trip");
  }
  const VoiceInfo voice = VoiceInfo::fromJson(value);
  // Compares record with record, not with the input, so only what the first read kept has to
  // survive.
  if (VoiceInfo::fromJson(voice.toJson()) != voice) fuzz::fail("voice round trip");
  const Privacy privacy = Privacy::fromJson(value);
  if (Privacy::fromJson(privacy.toJson()) != privacy) fuzz::fail("privacy round trip");
  // Here a FormatError is an accepted answer, and the same handler covers withVoice.
  try {
    const UserSettings settings = UserSettings::fromJson(value);
    settings.isNight(23, 59);
    settings.withVoice(value);
  } catch (const FormatError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<Json> value = fuzz::parseInput(fuzz::asText(data, size));
  if (!value) return 0;
  tolerant(*value);
  // Runs the same readers on the direct children of an object or array, one level down and no
  // deeper.
  if (value->is_object() || value->is_array()) {
    for (const Json& entry : *value) tolerant(entry);
  }
  return 0;
}
