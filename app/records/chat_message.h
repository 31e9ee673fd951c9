#pragma once

// A chat message: one record and one JSON form for the server's answers, the live socket, the JSON
// chat cache and the device message store. The written JSON also serves as a fingerprint of a
// bubble, so equal messages write equal JSON with the keys in a fixed order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/kit/json_read.h"
#include "app/records/call_line.h"
#include "app/records/chat_button.h"
#include "app/records/chat_file.h"
#include "app/records/chat_id.h"
#include "app/records/choice_info.h"
#include "app/records/forward_from.h"
#include "app/records/instant.h"
#include "app/records/message_sender.h"
#include "app/records/plan_card_ref.h"
#include "app/records/reply_ref.h"
#include "app/records/saved_from.h"

namespace plimo {

// Built with designated initialisers: id, botId, fromBot, text and date are required; every other
// member keeps its default unless given.
struct ChatMessage {
  int64_t id = 0;  // negative for a staged local copy
  int64_t botId = 0;  // the chat the message belongs to
  bool fromBot = false;  // the chat's other side sent it
  std::optional<std::string> clientId;
  std::string kindHint;  // "receipt" and "status" are quiet lines that cannot be replied to
  bool voiceReply = false;
  bool voiceMode = false;
  std::string text;
  std::optional<MessageSender> from;  // the sender of a group message
  std::optional<SavedFrom> savedFrom;
  std::optional<ForwardFrom> forwardFrom;
  bool isPerson = false;  // belongs to a person chat
  std::optional<CallLine> call;
  std::optional<std::string> room;  // the group call room it announces
  std::optional<ReplyRef> reply;    // replaced in place when the replied message changes
  std::optional<PlanCardRef> card;
  bool pending = false;  // staged local copy; never read or written as JSON
  Instant date{};        // whole seconds
  bool edited = false;
  std::optional<int64_t> editDate;  // whole seconds since the epoch
  std::string reaction;             // replaced in place by reaction events
  ButtonRows buttons;
  std::optional<ChoiceInfo> choice;
  std::optional<ChatFile> file;
  std::optional<std::string> album;
  std::string via;  // shown as "qua {via}"

  // Strict: a wrong kind in "id", "bot_id", "text", "date", "edit_date", "reaction", "album", "via",
  // the "file" object, the "from" object or the "saved_from" object, a missing "id", "bot_id" or file
  // "id", or a date out of range throws FormatError; every other member falls back to its default.
  static ChatMessage fromJson(const Json& value);
  // The fixed key order of the message JSON; `pending` is not written.
  Json toJson() const;

  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

// The user's opening "/start" of a bot chat: own message, not a group, no file or album, and a start
// command for this bot user name.
bool isStartMark(const ChatMessage& message, bool isGroup, std::optional<std::string_view> botUsername);

}  // namespace plimo
