#include "fuzz/fuzz_checks.h"

#include <cstdio>
#include <cstdlib>

#include "app/records/bot_info.h"
#include "app/records/chat_message.h"
#include "app/records/chat_summary.h"
#include "app/records/group_preview.h"
#include "app/records/plain_text.h"

namespace plimo::fuzz {

namespace {

// Reads `value` and writes it; what was written must read back and write the very same text again.
// (The record itself may lose what the JSON form does not hold, such as the milliseconds of a date
// the form keeps in whole seconds, but only on the first pass.)
template <class Read, class Write>
void roundTrip(const Json& value, Read read, Write write, const char* what) {
  std::string first;
  try {
    first = kit::dumpJson(write(read(value)));
  } catch (const FormatError&) {
    return;
  }
  std::string second;
  try {
    second = kit::dumpJson(write(read(kit::parseJsonOrThrow(first))));
  } catch (const FormatError&) {
    fail(what);
  }
  if (second != first) fail(what);
}

}  // namespace

std::string_view asText(const uint8_t* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}

std::optional<Json> parseInput(std::string_view text) { return kit::parseJson(text); }

void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

void exerciseText(std::string_view text) {
  const std::string plain = plainText(text);
  if (previewText(text).empty() && !text.empty()) fail("preview of a non-empty text is empty");
  isStartCommand(text, std::nullopt);
  isStartCommand(text, "Bot_1");
  if (trimSpace(plain).size() > plain.size()) fail("trimming grew the text");
}

void checkMessage(const Json& value) {
  roundTrip(value, ChatMessage::fromJson, [](const ChatMessage& m) { return m.toJson(); }, "message round trip");
  try {
    const ChatMessage m = ChatMessage::fromJson(value);
    if (m.reply) replyPreview(*m.reply);
    replyPreview(ReplyRef::fromMessage(m, "x"));
    canReplyTo(m, false);
    isStartMark(m, false, "bot");
    if (m.file) m.file->isVideo();
  } catch (const FormatError&) {
  }
}

void checkSummary(const Json& value) {
  // The live room comes only from the server and is never written.
  auto read = [](const Json& v) {
    ChatSummary row = ChatSummary::fromJson(v);
    row.room.reset();
    return row;
  };
  roundTrip(value, read, [](const ChatSummary& s) { return s.toJson(); }, "chat row round trip");
}

void checkProfiles(const Json& value) {
  roundTrip(value, BotInfo::fromJson, [](const BotInfo& b) { return b.toJson(); }, "bot round trip");
  roundTrip(value, BotInfo::fromGroup, [](const BotInfo& b) { return b.toJson(); }, "group round trip");
  roundTrip(value, BotInfo::fromPerson, [](const BotInfo& b) { return b.toJson(); }, "person round trip");
  try {
    GroupPreview::fromJson(value);
  } catch (const FormatError&) {
  }
  const PersonInfo person = PersonInfo::fromJson(value);
  personStatusText(person, Instant(std::chrono::milliseconds(1'700'000'000'000)));
  personStatusText(person, Instant::max());
  personStatusText(person, Instant::min());
}

}  // namespace plimo::fuzz
