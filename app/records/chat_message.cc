/*
 * Converts a chat message between JSON and ChatMessage, handing the nested parts to their own
 * readers. A wrong kind in a core field throws and loses the message, while extras such as the
 * card, the call or the buttons fall back to none. Since the written JSON doubles as a
 * fingerprint, moving, adding or dropping a key in toJson makes an unchanged message look changed.
 */
#include "app/records/chat_message.h"

#include "app/kit/json_read.h"
#include "app/records/plain_text.h"
#include "app/records/room_block.h"

namespace plimo {

namespace {

Instant dateOf(const Json& value) {
  // A missing or null date becomes 0, the epoch, so absence alone does not throw.
  std::optional<Instant> date = instantFromSeconds(kit::optInt(value, "date").value_or(0));
  if (!date) throw FormatError("date: out of range");
  return *date;
}

std::optional<ReplyRef> replyOf(const Json& value, int64_t chatId) {
  const Json* reply = kit::member(value, "reply");
  std::optional<int64_t> replyTo;
  // "reply_to" counts only when the message has no "reply" key at all, even a null one.
  if (reply == nullptr) replyTo = kit::asInt(kit::memberOrNull(value, "reply_to"));
  // One source at most reaches ReplyRef: the "reply" value, or null together with the "reply_to"
  // id.
  return ReplyRef::fromJson(reply ? *reply : Json(), chatId, replyTo);
}

Json optionalText(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

}  // namespace

ChatMessage ChatMessage::fromJson(const Json& value) {
  kit::expectObject(value, "message");
  ChatMessage m;
  m.id = kit::reqInt(value, "id");
  m.botId = kit::reqInt(value, "bot_id");
  m.fromBot = kit::asString(kit::memberOrNull(value, "sender")) == "bot";
  m.clientId = kit::asString(kit::memberOrNull(value, "client_id"));
  m.text = kit::optString(value, "text").value_or("");
  m.date = dateOf(value);
  m.editDate = kit::optInt(value, "edit_date");
  // The flag is derived from a present "edit_date"; it has no key of its own.
  m.edited = m.editDate.has_value();
  m.reaction = kit::optString(value, "reaction").value_or("");
  m.choice = ChoiceInfo::fromJson(kit::memberOrNull(value, "choice"));
  m.album = kit::optString(value, "album");
  m.via = kit::optString(value, "via").value_or("");
  m.card = PlanCardRef::tryParse(kit::memberOrNull(value, "card"));
  m.kindHint = kit::stringOr(value, "kind_hint");
  m.voiceReply = kit::flag(value, "voice_reply");
  m.voiceMode = kit::flag(value, "voice_mode");
  // A "from" of another kind, such as a string, is ignored, but a malformed object still throws.
  if (const Json& from = kit::memberOrNull(value, "from"); from.is_object()) m.from = MessageSender::fromJson(from);
  if (const Json& saved = kit::memberOrNull(value, "saved_from"); saved.is_object()) {
    m.savedFrom = SavedFrom::fromJson(saved);
  }
  m.forwardFrom = ForwardFrom::tryParse(kit::memberOrNull(value, "forward_from"));
  m.isPerson = kit::asString(kit::memberOrNull(value, "kind")) == "person";
  m.call = CallLine::tryParse(kit::memberOrNull(value, "call"));
  m.room = validRoomId(kit::memberOrNull(value, "room"));
  // botId must be set by now, because the reply and the file below both take it as their chat id.
  m.reply = replyOf(value, m.botId);
  m.buttons = buttonRowsFromJson(kit::memberOrNull(value, "buttons"));
  if (const Json* file = kit::optObject(value, "file")) m.file = ChatFile::fromJson(*file, m.botId);
  return m;
}

Json ChatMessage::toJson() const {
  Json out = Json::object();
  out["id"] = id;
  out["bot_id"] = botId;
  // For a group or person chat the same id goes out twice, as "bot_id" and "chat_id"; fromJson
  // reads "bot_id".
  if (isGroupChat(botId) || isPerson) out["chat_id"] = botId;
  if (room) out["room"] = *room;
  if (isPerson) out["kind"] = "person";
  out["sender"] = fromBot ? "bot" : "user";
  out["text"] = text;
  out["date"] = wholeSeconds(date);
  if (clientId) out["client_id"] = *clientId;
  // An edited message without its own edit time writes its send date, since a null here would read
  // back as not edited.
  out["edit_date"] = edited ? Json(editDate.value_or(wholeSeconds(date))) : Json();
  out["reaction"] = reaction;
  out["album"] = optionalText(album);
  out["via"] = via;
  out["from"] = from ? from->toJson() : Json();
  out["buttons"] = buttonRowsToJson(buttons);
  out["file"] = file ? file->toJson() : Json();
  out["kind_hint"] = kindHint;
  out["voice_reply"] = voiceReply;
  out["voice_mode"] = voiceMode;
  if (savedFrom) out["saved_from"] = savedFrom->toJson();
  if (forwardFrom) out["forward_from"] = forwardFrom->toJson();
  // An id-only reply has to go out as "reply_to" with no "reply" key, because replyOf ignores
  // "reply_to" once "reply" exists. Without a reply neither key is written.
  if (reply && reply->idOnly) {
    out["reply_to"] = reply->id;
  } else if (reply) {
    out["reply"] = reply->toJson();
  }
  out["choice"] = choice ? choice->toJson() : Json();
  out["card"] = card ? card->toJson() : Json();
  if (call) out["call"] = call->toJson();
  return out;
}

// The text is examined last, after the flags have ruled out other messages. The album is tested
// apart from the file because the record allows an album id with no file.
bool isStartMark(const ChatMessage& message, bool isGroup, std::optional<std::string_view> botUsername) {
  return !message.fromBot && !isGroup && !message.file && !message.album &&
         isStartCommand(message.text, botUsername);
}

}  // namespace plimo
