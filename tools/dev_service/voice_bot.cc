/*
 * Hooks a speaking bot into the model's message observer. The observer filters for voice messages
 * in bot chats and posts the answer as separate work, which changes the heard message and adds the
 * reply. The settings in the model's extra storage tie it together: the control call changes them,
 * the answer reads them and notes segment counts there, and the speech functions look those up.
 */
#include "tools/dev_service/voice_bot.h"

#include "tools/dev_service/model.h"
#include "tools/dev_service/model_social.h"
#include "tools/dev_service/services.h"

#include <algorithm>

namespace plimo::dev {

namespace {

bool isVoice(const Message& message) {
  auto file = message.extra.find("file");
  return file != message.extra.end() && file->is_object() && file->value("kind", "") == "voice";
}

bool speaks(const Account& bot) { return bot.bot && (bot.behaviour == "echo" || bot.behaviour == "voice"); }

// The bot's answer to one voice message: typing, the transcript, then the reply.
void answer(Services& s, int64_t chatId, int64_t botId, int64_t userId, int64_t messageId) {
  VoiceBotSettings& settings = s.model.extra<VoiceBotSettings>();
  pushFrame(s, userId, Json{{"type", "typing"}, {"bot_id", botId}, {"action", "typing"}, {"status", "đang nghe"}});
  // Looked up again by id because this runs as posted work; if the message is gone or belongs to
  // another chat, the transcript is skipped but the reply is still added.
  if (Message* heard = s.model.findMessage(messageId); heard && isVoice(*heard) && heard->chat == chatId) {
    Json& voice = heard->extra["file"]["voice"];
    // The transcript is the server's own addition: the message is not edited by anyone.
    voice["transcript"] = Json{{"status", "ok"}, {"text", settings.transcript}, {"language", "vi"},
                               {"edited", false}, {"source", "auto"}};
    if (const Chat* chat = s.model.chat(chatId)) {
      for (int64_t member : chat->members) {
        s.model.recordEvent(member, Json{{"type", "message_edited"}, {"message", s.model.messageJson(*heard, member)}});
      }
    }
  }
  seenUpTo(s.model, chatId, botId, messageId);
  const Message& reply = s.model.addMessage(chatId, botId, settings.reply);
  // Pins the count to this reply, so later settings changes do not alter it. With 0 nothing is
  // stored and the text length decides.
  if (settings.segments > 0) settings.replies[reply.id] = settings.segments;
}

}  // namespace

void installVoiceBot(Services& services, Post post) {
  Services* s = &services;
  // The observer keeps a pointer to the services, which therefore have to outlive it.
  services.model.observeMessages([s, post = std::move(post)](const Message& message) {
    const Chat* chat = s->model.chat(message.chat);
    if (chat == nullptr || chat->kind != ChatKind::bot || !isVoice(message)) return;
    for (int64_t member : chat->members) {
      const Account* bot = s->model.account(member);
      if (bot == nullptr || !speaks(*bot) || bot->id == message.sender) continue;
      // Ids are copied because the references may no longer hold when the posted work runs.
      const int64_t chatId = chat->id, botId = bot->id, userId = message.sender, messageId = message.id;
      // After the sender has its own answer and frame.
      post([s, chatId, botId, userId, messageId] {
        if (s->model.chat(chatId) != nullptr) answer(*s, chatId, botId, userId, messageId);
      });
    }
  });
}

int64_t speechSegmentsOf(Services& services, int64_t messageId, const std::string& text) {
  const VoiceBotSettings& settings = services.model.extra<VoiceBotSettings>();
  if (auto set = settings.replies.find(messageId); set != settings.replies.end()) return set->second;
  // Counts bytes, not characters: 199 bytes give 1 segment, 200 give 2 and 450 give 3.
  return std::max<int64_t>(1, static_cast<int64_t>(text.size() / 200) + 1);
}

int64_t speechSegmentMs(Services& services) { return services.model.extra<VoiceBotSettings>().segmentMs; }

// A field that is absent or of the wrong type leaves its setting as it was, without an error.
Json changeVoiceBot(Services& services, const Json& body) {
  VoiceBotSettings& settings = services.model.extra<VoiceBotSettings>();
  if (body.contains("reply") && body["reply"].is_string()) settings.reply = body["reply"].get<std::string>();
  if (body.contains("transcript") && body["transcript"].is_string()) {
    settings.transcript = body["transcript"].get<std::string>();
  }
  if (body.contains("segments") && body["segments"].is_number_integer()) {
    // Out-of-range numbers move to the nearest bound: 500 becomes 100, and -3 becomes 0, which
    // puts new replies back on counting by length.
    settings.segments = std::clamp<int64_t>(body["segments"].get<int64_t>(), 0, 100);
  }
  if (body.contains("segment_ms") && body["segment_ms"].is_number_integer()) {
    settings.segmentMs = std::clamp<int64_t>(body["segment_ms"].get<int64_t>(), 50, 10000);
  }
  return Json{{"reply", settings.reply},
                        {"transcript", settings.transcript},
                        {"segments", settings.segments},
                        {"segment_ms", settings.segmentMs}};
}

}  // namespace plimo::dev
