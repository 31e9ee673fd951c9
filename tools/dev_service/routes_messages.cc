// Acting on messages: send, edit, delete, recall, clear, forward, save to the saved-messages chat,
// read marks, bot buttons, who saw a group message, and drafts.
#include <glib.h>

#include <algorithm>
#include <set>

#include "tools/dev_service/caller_chat.h"
#include "tools/dev_service/ledger.h"
#include "tools/dev_service/model.h"
#include "tools/dev_service/model_social.h"
#include "tools/dev_service/router.h"
#include "tools/dev_service/routes.h"
#include "tools/dev_service/services.h"

namespace plimo::dev {
namespace {

// g_get_real_time counts microseconds, and the integer division drops the fraction: 5999999 gives
// 5. Edit dates, clear times and saved copies all take their seconds from here.
int64_t wholeSecondsNow() { return g_get_real_time() / 1000000; }

// "both" or "me"; a person chat must say which, other chats delete for everybody.
std::string sideOf(const ChatRef& ref, const std::optional<std::string>& given) {
  // Whatever the client gave is ignored outside person chats. There "both" is a starting point
  // that deleteMessages narrows message by message, and clear narrows to the caller's own side.
  if (ref.chat == nullptr || ref.chat->kind != ChatKind::person) return "both";
  if (!given || (*given != "both" && *given != "me")) throw HttpError(400, "Thiếu hoặc sai trường \"for\".", "bad_request");
  return *given;
}

// Finds a message the viewer may act on, or answers 404. The reference is to the model's own
// message, so edit and dropMessage change stored state through it.
Message& messageIn(Services& services, const ChatRef& ref, int64_t viewer, int64_t id) {
  Message* message = services.model.findMessage(id);
  // Message ids are looked up across the whole model, so the chat has to be compared too;
  // otherwise an id from one chat could be acted on through the path of another. A ref without a
  // chat ends here as well, which spares the callers that check before they use ref.chat.
  if (message == nullptr || ref.chat == nullptr || message->chat != ref.chat->id) {
    throw HttpError(404, "Không tìm thấy tin nhắn.", "message_not_found");
  }
  // The pointers are compared against the viewer's visible list, so a message that exists but is
  // not shown to this viewer gives the same 404 as one that does not exist.
  for (const Message* visible : visibleMessages(services, *ref.chat, viewer)) {
    if (visible == message) return *message;
  }
  throw HttpError(404, "Không tìm thấy tin nhắn.", "message_not_found");
}

void requireNotBlocked(Services& services, const ChatRef& ref, int64_t viewer) {
  if (ref.chat == nullptr || ref.chat->kind != ChatKind::person) return;
  // The list read is the one kept under the other person's id, searched for the viewer. A block
  // the viewer has set on that person does not stop the viewer here.
  const auto& theirs = socialOf(services).blocks[ref.visibleId];
  if (std::find(theirs.begin(), theirs.end(), viewer) != theirs.end()) {
    throw HttpError(403, "Bạn không thể nhắn cho người này.", "blocked");
  }
}

// Turns a message into an entry of the owner's saved chat, stores it and returns it. The message
// is taken by value, so the fields removed and rewritten here leave the caller's object as it was.
Json savedCopy(Services& services, int64_t owner, Json message, const Json& savedFrom, const std::string& clientId) {
  SocialState& social = socialOf(services);
  int64_t& next = social.nextSavedId[owner];
  // Saved entries are numbered per owner, apart from the ids of model messages: a stored counter
  // of 4 gives this entry 5. Deleting entries does not lower the counter, so an id is not handed
  // out twice.
  message["id"] = ++next;
  // The saved chat goes by its owner's own account id, which is why sourceMessages takes a chat id
  // equal to the viewer as the saved chat.
  message["bot_id"] = owner;
  message.erase("chat_id");
  message.erase("kind");
  message.erase("from");
  message["sender"] = "user";
  message["date"] = wholeSecondsNow();
  // The id of this request replaces one carried in by the message. saveToSaved later finds its
  // earlier copies by this field, so a leftover id would match the wrong request.
  if (!clientId.empty()) {
    message["client_id"] = clientId;
  } else {
    message.erase("client_id");
  }
  // A null savedFrom means the text was typed straight into the saved chat, as send does;
  // saveToSaved passes the origin instead.
  if (!savedFrom.is_null()) message["saved_from"] = savedFrom;
  social.saved[owner].push_back(message);
  return message;
}

// Handles three cases in turn: a file named by its receipt, a text into the saved chat, and a text
// into a model chat. The file case comes first because such a body needs no "text", which the
// other two require.
Reply send(Services& services, Request& request, const char* kind) {
  const Account& me = callerAccount(services, request);
  ChatRef ref = resolveChat(services, me.id, kind, request.params.at("id"));
  Json body = request.jsonObject();
  if (body.contains("file_receipt") && !ref.saved) {
    CallerChat chat;
    chat.caller = services.auth.require(request);
    chat.chat = ref.chat;
    chat.seenAs = ref.visibleId;
    Reply reply = sendFileByReceipt(services, chat, body);
    const std::string clientId = optionalText(body, "client_id").value_or("");
    // The file is entered in the ledger only after a 200 and only under a client id. The message
    // is read back out of the reply body, since sendFileByReceipt returns a finished reply.
    if (reply.status == 200 && !clientId.empty()) {
      ledgerOf(services).recordFile(ref.chat->id, me.id, clientId, Json::parse(reply.body)["message"]);
    }
    return reply;
  }
  std::string text = requireText(body, "text");
  if (text.empty()) throw HttpError(400, "Tin nhắn trống.", "empty_text");
  std::string clientId = optionalText(body, "client_id").value_or("");
  // Zero stands for "not a reply", so a missing reply_to and an explicit 0 come to the same.
  int64_t replyTo = optionalInt(body, "reply_to").value_or(0);
  // The saved chat has to be answered before this point is passed, as everything below works on
  // ref.chat.
  if (ref.saved) {
    Json message{{"text", text}};
    if (replyTo != 0) message["reply_to"] = replyTo;
    return Reply::ok(Json{{"message", savedCopy(services, me.id, message, nullptr, clientId)}});
  }
  requireNotBlocked(services, ref, me.id);
  // A repeated send of the same client id is answered with the message already made.
  if (!clientId.empty()) {
    for (const Message* old : services.model.messages(ref.chat->id)) {
      // Sender and client id must both match, so two members who happen to use the same client id
      // in one chat do not receive each other's message.
      if (old->sender == me.id && old->clientId == clientId) {
        // The repeat goes into the ledger too, under the id of the message made the first time.
        // The text recorded is that of the repeat, while the answer shows the stored message.
        ledgerOf(services).record(ref.chat->id, me.id, clientId, text, old->id);
        return Reply::ok(Json{{"message", services.model.messageJson(*old, me.id)}});
      }
    }
  }
  const Message& message = services.model.addMessage(ref.chat->id, me.id, text, MessageOptions{clientId, replyTo});
  if (!clientId.empty()) ledgerOf(services).record(ref.chat->id, me.id, clientId, text, message.id);
  Json answer{{"message", services.model.messageJson(message, me.id)}};
  if (ref.chat->kind == ChatKind::person) answer["peer_needs_update"] = false;
  return Reply::ok(answer);
}

// Changes the text of one of the caller's own messages and tells the members. The empty text is
// refused before the message is looked up, so such a request gets 400 even when the message id is
// unknown.
Reply edit(Services& services, Request& request, const char* kind) {
  const Account& me = callerAccount(services, request);
  ChatRef ref = resolveChat(services, me.id, kind, request.params.at("id"));
  std::string text = requireText(request.jsonObject(), "text");
  if (text.empty()) throw HttpError(400, "Tin nhắn trống.", "empty_text");
  Message& message = messageIn(services, ref, me.id, request.intParam("message"));
  if (message.sender != me.id) throw HttpError(403, "Chỉ sửa được tin nhắn của bạn.", "not_own");
  message.text = text;
  message.edited = true;
  message.editDate = wholeSecondsNow();
  for (int64_t member : ref.chat->members) {
    // The message is rendered anew for each member, because messageJson takes the account it is
    // written for. The caller is a member as well and gets the event besides the reply.
    services.model.recordEvent(member, Json{{"type", "message_edited"}, {"message", services.model.messageJson(message, member)}});
  }
  return Reply::ok(Json{{"message", services.model.messageJson(message, me.id)}});
}

// Deletes for both sides (every member learns it) or hides for the viewer only.
void dropMessage(Message& message, int64_t viewer, bool both) {
  if (both) {
    message.deleted = true;
  } else {
    message.hiddenFor.push_back(viewer);
  }
}

// Sends one event carrying all the ids to each account concerned. The chat id is worked out per
// member, since two members of a person chat do not know it by the same id.
void tellDeleted(Services& services, const Chat& chat, int64_t viewer, const std::vector<int64_t>& ids, bool both) {
  if (ids.empty()) return;
  std::vector<int64_t> members = both ? chat.members : std::vector<int64_t>{viewer};
  for (int64_t member : members) {
    services.model.recordEvent(member, Json{{"type", "messages_deleted"},
                                            {"bot_id", services.model.visibleChatId(chat, member)},
                                            {"ids", ids}});
  }
}

// Sorts the asked ids into "deleted" and "gone", so one id that cannot be found does not fail the
// whole request. The saved chat is handled on its own, because its entries live in the social
// state and not in the model.
Reply deleteMessages(Services& services, Request& request, const char* kind) {
  const Account& me = callerAccount(services, request);
  ChatRef ref = resolveChat(services, me.id, kind, request.params.at("id"));
  Json body = request.jsonObject();
  auto ids = body.find("ids");
  if (ids == body.end() || !ids->is_array()) throw HttpError(400, "Thiếu hoặc sai trường \"ids\".", "bad_request");
  Json deleted = Json::array();
  Json gone = Json::array();
  if (ref.saved) {
    auto& saved = socialOf(services).saved[me.id];
    for (const Json& entry : *ids) {
      // An entry that is not an integer becomes 0 here and is reported as gone unless a saved
      // entry has that id. Ids are handed out from the counter upwards.
      int64_t id = entry.is_number_integer() ? entry.get<int64_t>() : 0;
      size_t before = saved.size();
      // Whether the list became shorter tells a removed id from an unknown one. With ids [3, 3]
      // and one entry 3, the first lands in "deleted" and the second in "gone".
      std::erase_if(saved, [&](const Json& m) { return m.value("id", int64_t{0}) == id; });
      (saved.size() < before ? deleted : gone).push_back(id);
    }
    // Every device of the owner learns of it, the asking one included, one frame per note.
    for (const Json& id : deleted) {
      services.model.recordEvent(me.id, Json{{"type", "message_deleted"}, {"bot_id", me.id}, {"id", id}});
    }
    return Reply::ok(Json{{"deleted", deleted}, {"gone", gone}});
  }
  std::string side = sideOf(ref, optionalText(body, "for"));
  std::vector<int64_t> forBoth, forMe;
  for (const Json& entry : *ids) {
    if (!entry.is_number_integer()) throw HttpError(400, "Thiếu hoặc sai trường \"ids\".", "bad_request");
    int64_t id = entry.get<int64_t>();
    Message* message = nullptr;
    // messageIn throws its 404 for an id that is missing, in another chat or not visible to the
    // caller. Caught here, it only moves that id to "gone" and the loop goes on.
    try {
      message = &messageIn(services, ref, me.id, id);
    } catch (const HttpError&) {
      gone.push_back(id);
      continue;
    }
    // Outside person chats only one's own messages go for everybody; others' are hidden for the viewer.
    bool both = side == "both" && (ref.chat->kind == ChatKind::person || message->sender == me.id);
    dropMessage(*message, me.id, both);
    (both ? forBoth : forMe).push_back(id);
    deleted.push_back(id);
  }
  // The two groups of ids are told separately: all members hear of forBoth, the caller alone of
  // forMe. An empty group sends nothing.
  tellDeleted(services, *ref.chat, me.id, forBoth, true);
  tellDeleted(services, *ref.chat, me.id, forMe, false);
  return Reply::ok(Json{{"deleted", deleted}, {"gone", gone}});
}

// Takes back a single message of the caller's own. Unlike deleteMessages, it answers an unknown id
// with 404 and another's message with 403, and it sends "message_deleted" with one "id" instead of
// "messages_deleted" with a list.
Reply recall(Services& services, Request& request, const char* kind) {
  const Account& me = callerAccount(services, request);
  ChatRef ref = resolveChat(services, me.id, kind, request.params.at("id"));
  if (ref.saved) throw HttpError(400, "Không thu hồi được tin nhắn đã lưu.", "bad_request");
  auto given = request.query.find("for");
  // The side comes from the query string here, not from a body. A missing value is passed on as
  // nullopt, so that sideOf can refuse it in a person chat.
  std::string side = sideOf(ref, given == request.query.end() ? std::nullopt : std::optional<std::string>(given->second));
  Message& message = messageIn(services, ref, me.id, request.intParam("message"));
  if (message.sender != me.id) throw HttpError(403, "Chỉ thu hồi được tin nhắn của bạn.", "not_own");
  bool both = side == "both";
  dropMessage(message, me.id, both);
  std::vector<int64_t> members = both ? ref.chat->members : std::vector<int64_t>{me.id};
  for (int64_t member : members) {
    services.model.recordEvent(member, Json{{"type", "message_deleted"},
                                            {"bot_id", services.model.visibleChatId(*ref.chat, member)},
                                            {"id", message.id}});
  }
  return Reply::ok(Json{{"ok", true}});
}

// Clears by a mark and not by deleting: each member concerned has a clearedUpTo id, and the
// model's messages stay untouched. The saved chat has no such mark, so its entries up to the id
// are really removed.
Reply clear(Services& services, Request& request, const char* kind) {
  const Account& me = callerAccount(services, request);
  ChatRef ref = resolveChat(services, me.id, kind, request.params.at("id"));
  Json body = request.jsonObject();
  int64_t upto = requireInt(body, "upto");
  if (ref.saved) {
    std::erase_if(socialOf(services).saved[me.id], [&](const Json& m) { return m.value("id", int64_t{0}) <= upto; });
    return Reply::ok(Json{{"pending", false}, {"upto", upto}});
  }
  std::string side = sideOf(ref, optionalText(body, "for"));
  // Only a person chat can be cleared for both sides. In a group or bot chat sideOf also says
  // "both", but the mark is set for the caller alone.
  std::vector<int64_t> members = side == "both" && ref.chat->kind == ChatKind::person ? ref.chat->members
                                                                                      : std::vector<int64_t>{me.id};
  for (int64_t member : members) {
    ChatMarks& marks = marksOf(services, ref.chat->id, member);
    // The mark only moves forward. With clearedUpTo at 50, a request for 40 or 50 changes nothing
    // and sends no event, yet the reply is the same, so a repeat does no harm.
    if (upto <= marks.clearedUpTo) continue;
    marks.clearedUpTo = upto;
    marks.clearedAt = wholeSecondsNow();
    services.model.recordEvent(member, Json{{"type", "chat_cleared"},
                                            {"bot_id", services.model.visibleChatId(*ref.chat, member)},
                                            {"upto", upto}});
  }
  return Reply::ok(Json{{"pending", false}, {"upto", upto}});
}

// The visible messages `ids` of the chat a client calls `fromChat`, in the order asked.
std::vector<Json> sourceMessages(Services& services, int64_t viewer, int64_t fromChat, const Json& ids) {
  if (!ids.is_array()) throw HttpError(400, "Thiếu hoặc sai trường \"ids\".", "bad_request");
  std::vector<Json> found;
  // The saved chat is read from the social state. Unknown ids are passed over and the result may
  // be empty, whereas a model chat with nothing found ends in 404.
  if (fromChat == viewer) {
    for (const Json& entry : ids) {
      for (const Json& saved : socialOf(services).saved[viewer]) {
        if (saved.value("id", int64_t{0}) == entry) found.push_back(saved);
      }
    }
    return found;
  }
  // The client's id for a chat depends on who is looking, so it is resolved from the viewer's
  // side. Only chats the viewer can name this way serve as a source.
  const Chat* source = services.model.chatSeenAs(viewer, fromChat);
  if (source == nullptr) throw HttpError(404, "Không tìm thấy cuộc trò chuyện.", "chat_not_found");
  std::vector<const Message*> visible = visibleMessages(services, *source, viewer);
  // The asked ids form the outer loop, which gives the result their order. An id asked twice is
  // found twice.
  for (const Json& entry : ids) {
    for (const Message* message : visible) {
      if (message->id == entry) found.push_back(services.model.messageJson(*message, viewer));
    }
  }
  if (found.empty()) throw HttpError(404, "Không tìm thấy tin nhắn.", "message_not_found");
  return found;
}

Json originOf(Services& services, int64_t viewer, const Json& message) {
  int64_t chat = message.value("bot_id", int64_t{0});
  Json from = message.value("from", Json::object());
  // The sender is "from.id" if present; else the viewer when the message is marked "user"; else
  // the chat id itself. For example, in a chat seen as 900 a message without "from" and with
  // another sender mark is put down to account 900.
  int64_t sender = from.value("id", message.value("sender", "") == "user" ? viewer : chat);
  const Account* account = services.model.account(sender);
  // A sender without an account is described as a person with an empty name, so the result has the
  // same four fields in either case.
  std::string kind = account != nullptr && account->bot ? "bot" : "person";
  return Json{{"id", sender},
              {"name", account != nullptr ? account->name : ""},
              {"kind", kind},
              {"date", message.value("date", int64_t{0})}};
}

Reply forward(Services& services, Request& request, const char* kind) {
  const Account& me = callerAccount(services, request);
  ChatRef target = resolveChat(services, me.id, kind, request.params.at("id"));
  Json body = request.jsonObject();
  int64_t fromChat = requireInt(body, "from_chat");
  std::string clientId = requireText(body, "client_id");
  requireNotBlocked(services, target, me.id);
  Json copies = Json::array();
  // A repeat of a forward whose answer was lost is answered with the copies already made.
  // Each copy is tagged "<client id>:<source chat>:<source id>", by which the forwarder tells which
  // copy made later stands for which of its messages.
  const std::string tag = clientId + ":" + std::to_string(fromChat) + ":";
  for (const Message* old : services.model.messages(target.chat->id)) {
    if (old->sender == me.id && old->clientId.starts_with(tag)) copies.push_back(services.model.messageJson(*old, me.id));
  }
  if (!copies.empty()) return Reply::ok(Json{{"messages", copies}, {"copying", 0}});
  // Taken only after the repeat check, so a repeat that was answered above does not use up a
  // prepared late or failing forward.
  const LateCopies late = takeLateCopies(services);
  int64_t copying = 0;
  for (const Json& source : sourceMessages(services, me.id, fromChat, body.value("ids", Json()))) {
    // With late.forwards above zero the copies are counted in "copying" and left out of
    // "messages", although addMessage still runs for them in this loop.
    if (late.forwards > 0) ++copying;
    // A failing copy is told to the caller by tellCopyFailed, one call per source message, and no
    // message is added for it. The request itself still answers 200.
    if (late.fail) {
      tellCopyFailed(services, me.id, target.visibleId, source.value("id", int64_t{0}), fromChat, late.code);
      continue;
    }
    // A source that was itself forwarded hands its origin on unchanged, so a chain of forwards
    // keeps naming the first sender and not the last forwarder.
    Json origin = source.contains("forward_from") ? source["forward_from"] : originOf(services, me.id, source);
    const Message& copy = services.model.addMessage(target.chat->id, me.id, source.value("text", ""),
                                                    MessageOptions{tag + std::to_string(source.value("id", int64_t{0})), 0,
                                                                   Json{{"forward_from", origin}}});
    if (late.forwards == 0) copies.push_back(services.model.messageJson(copy, me.id));
  }
  return Reply::ok(Json{{"messages", copies}, {"copying", copying}});
}

// Copies chosen messages of a chat into the caller's saved chat, with a note of where each came
// from. The source can be the saved chat itself: sourceMessages returns copies, so the list that
// savedCopy extends is not the one being walked.
Reply saveToSaved(Services& services, Request& request) {
  const Account& me = callerAccount(services, request);
  Json body = request.jsonObject();
  int64_t chat = requireInt(body, "chat");
  std::string clientId = optionalText(body, "client_id").value_or("");
  const Chat* source = services.model.chatSeenAs(me.id, chat);
  Json copies = Json::array();
  // A repeat of a save whose answer was lost is answered with the copies already made.
  for (const Json& kept : socialOf(services).saved[me.id]) {
    // An empty client id must not match here, as saved entries without one read as "" and would
    // all be taken for earlier copies.
    if (!clientId.empty() && kept.value("client_id", "") == clientId) copies.push_back(kept);
  }
  if (!copies.empty()) return Reply::ok(Json{{"messages", copies}, {"copying", 0}});
  for (const Json& message : sourceMessages(services, me.id, chat, body.value("message_ids", Json()))) {
    Json origin = originOf(services, me.id, message);
    // A null source can only mean the saved chat at this point, because sourceMessages has already
    // thrown 404 for any other chat it cannot find.
    std::string chatKind = source == nullptr                    ? "saved"
                           : source->kind == ChatKind::group    ? "group"
                           : source->kind == ChatKind::bot      ? "bot"
                                                                : "person";
    Json savedFrom{{"chat", chat},
                   {"kind", chatKind},
                   {"name", source != nullptr && source->kind == ChatKind::group ? Json(source->title) : origin["name"]},
                   {"avatar", ""},
                   {"mid", message.value("id", int64_t{0})},
                   {"date", message.value("date", int64_t{0})},
                   {"sender", message.value("sender", "user")},
                   {"sender_name", origin["name"]}};
    // The copy starts from the text alone; savedCopy adds the id, date, sender and origin.
    Json copy{{"text", message.value("text", "")}};
    copies.push_back(savedCopy(services, me.id, copy, savedFrom, clientId));
  }
  return Reply::ok(Json{{"messages", copies}, {"copying", 0}});
}

// Moves the caller's read mark, then tells the caller's account the new state and the other
// members what has been seen. The saved chat has no marks, so the asked id is simply returned with
// nothing unread.
Reply markRead(Services& services, Request& request, const char* kind) {
  const Account& me = callerAccount(services, request);
  ChatRef ref = resolveChat(services, me.id, kind, request.params.at("id"));
  int64_t upTo = requireInt(request.jsonObject(), "up_to");
  if (ref.saved) return Reply::ok(Json{{"read_id", upTo}, {"bot_read_id", 0}, {"unread", 0}});
  ChatMarks& marks = marksOf(services, ref.chat->id, me.id);
  // A late request with a lower id must not make messages unread again: a mark at 40 stays at 40
  // when 35 arrives.
  marks.readId = std::max(marks.readId, upTo);
  // Read after the mark is moved, so that the state in the reply and in the caller's own event
  // already includes it.
  Json state = readStateJson(services, *ref.chat, me.id);
  Json mine{{"type", "read"}, {"bot_id", ref.visibleId}};
  for (const auto& [key, value] : state.items()) mine[key] = value;
  services.model.recordEvent(me.id, mine);
  for (int64_t member : ref.chat->members) {
    if (member == me.id) continue;
    // The reader's own mark for who saw what; the member's ticks follow what all the others have
    // seen, as its chat list says.
    const int64_t othersRead = readStateJson(services, *ref.chat, member)["bot_read_id"].get<int64_t>();
    pushFrame(services, member, Json{{"type", ref.chat->kind == ChatKind::group ? "group_seen" : "bot_read"},
                                     {"bot_id", services.model.visibleChatId(*ref.chat, member)},
                                     {"read_id", othersRead},
                                     {"up_to", marks.readId},
                                     {"bot_read_id", othersRead}});
  }
  return Reply::ok(state);
}

// What the bot answers a press of the button with `data`: the "answer" a test wrote on that button
// of the message, else nothing.
std::string buttonAnswer(const Message& message, const std::string& data) {
  const auto rows = message.extra.find("buttons");
  if (rows == message.extra.end() || !rows->is_array()) return "";
  for (const Json& row : *rows) {
    if (!row.is_array()) continue;
    for (const Json& button : row) {
      // A button without "callback_data" compares as null and does not match. The first button
      // that matches decides, even if it has no usable answer and the result is empty.
      if (button.is_object() && button.value("callback_data", Json()) == data) {
        const Json answer = button.value("answer", Json());
        return answer.is_string() ? answer.get<std::string>() : "";
      }
    }
  }
  return "";
}

// The HTTP reply only confirms the press. The bot's answer travels separately as a
// "callback_answer" frame to the caller, with the button's data repeated so that it can be paired
// with the press.
Reply pressButton(Services& services, Request& request, const char* kind) {
  const Account& me = callerAccount(services, request);
  ChatRef ref = resolveChat(services, me.id, kind, request.params.at("id"));
  Json body = request.jsonObject();
  const Message& message = messageIn(services, ref, me.id, requireInt(body, "message_id"));
  std::string data = requireText(body, "data");
  pushFrame(services, me.id, Json{{"type", "callback_answer"}, {"text", buttonAnswer(message, data)}, {"data", data}});
  return Reply::ok(Json{{"ok", true}});
}

// Works out who saw a message from the members' read marks; no list of viewers is kept per
// message.
Reply seenBy(Services& services, Request& request) {
  const Account& me = callerAccount(services, request);
  ChatRef ref = resolveChat(services, me.id, "groups", request.params.at("id"));
  const Message& message = messageIn(services, ref, me.id, request.intParam("message"));
  Json seen = Json::array();
  for (int64_t member : ref.chat->members) {
    if (member == message.sender) continue;
    const Account* account = services.model.account(member);
    // A member counts as having seen the message once the read mark reaches its id: for message
    // 40, a mark of 40 or 41 is listed and 39 is not. Bots and members without an account are left
    // out, as is the sender above.
    if (account == nullptr || account->bot || marksOf(services, ref.chat->id, member).readId < message.id) continue;
    seen.push_back(Json{{"id", account->id}, {"username", account->username}, {"name", account->name},
                        {"avatar", account->avatar}});
  }
  return Reply::ok(Json{{"seen", seen}, {"count", static_cast<int64_t>(seen.size())}});
}

Reply saveDraft(Services& services, Request& request) {
  const Account& me = callerAccount(services, request);
  int64_t chat = request.intParam("chat");
  Json body = request.jsonObject();
  std::string text = requireText(body, "text");
  std::string device = optionalText(body, "device").value_or("");
  auto& drafts = socialOf(services).drafts[me.id];
  // An empty text means the draft is gone, so the entry is removed and not stored as "". The frame
  // below still goes out with the empty text, which is how the clearing is made known.
  if (text.empty()) {
    drafts.erase(chat);
  } else {
    drafts[chat] = text;
  }
  pushFrame(services, me.id, Json{{"type", "draft"}, {"device", device}, {"bot_id", chat}, {"text", text}});
  return Reply::ok(Json{{"ok", true}});
}

}  // namespace

// Answers a repeated file send with the messages already made, or nullopt when the caller must go
// on and make them. An empty client id cannot be recognised, so it always counts as new.
std::optional<Reply> repeatedFileSend(Services& services, const CallerChat& chat, const std::string& clientId) {
  if (clientId.empty()) return std::nullopt;
  const int64_t me = chat.caller.accountId;
  const std::vector<const Message*> all = services.model.messages(chat.chat->id);
  auto first = std::find_if(all.begin(), all.end(),
                            [&](const Message* m) { return m->sender == me && m->clientId == clientId; });
  if (first == all.end()) return std::nullopt;
  const std::string album = (*first)->extra.value("album", "");
  Json messages = Json::array();
  for (auto it = first; it != all.end(); ++it) {
    // The other files of an album are found by the album value of the first one, not by client id.
    // If 10 is the match with album "a", 11 is from someone else and 12 is the caller's with album
    // "a", the answer holds 10 and 12. Without an album it is the first message alone.
    if (it != first && (album.empty() || (*it)->sender != me || (*it)->extra.value("album", "") != album)) continue;
    messages.push_back(services.model.messageJson(**it, me));
  }
  // An album goes into the ledger once, by its first message, the same way recordFileSend enters
  // the original send.
  ledgerOf(services).recordFile(chat.chat->id, me, clientId, messages[0]);
  return Reply::ok(Json{{"messages", messages}});
}

void recordFileSend(Services& services, const CallerChat& chat, const std::string& clientId, const Json& messages) {
  if (clientId.empty() || messages.empty()) return;
  ledgerOf(services).recordFile(chat.chat->id, chat.caller.accountId, clientId, messages[0]);
}

// The handlers keep a pointer to services, which must therefore outlive the router. "kind" points
// to a string literal, so capturing the bare pointer is sound; resolveChat uses it to read "{id}"
// in the right sense for that path.
void addMessageRoutes(Router& router, Services& services) {
  Services* s = &services;
  for (const char* kind : {"people", "chats", "groups"}) {
    std::string prefix = std::string("/api/v1/") + kind + "/{id}";
    router.add("POST", prefix + "/messages", [s, kind](Request& r) { return send(*s, r, kind); });
    router.add("POST", prefix + "/messages/delete", [s, kind](Request& r) { return deleteMessages(*s, r, kind); });
    router.add("PUT", prefix + "/messages/{message}", [s, kind](Request& r) { return edit(*s, r, kind); });
    router.add("DELETE", prefix + "/messages/{message}", [s, kind](Request& r) { return recall(*s, r, kind); });
    router.add("POST", prefix + "/clear", [s, kind](Request& r) { return clear(*s, r, kind); });
    router.add("POST", prefix + "/read", [s, kind](Request& r) { return markRead(*s, r, kind); });
    router.add("POST", prefix + "/callback", [s, kind](Request& r) { return pressButton(*s, r, kind); });
  }
  router.add("POST", "/api/v1/people/{id}/forward", [s](Request& r) { return forward(*s, r, "people"); });
  router.add("POST", "/api/v1/groups/{id}/forward", [s](Request& r) { return forward(*s, r, "groups"); });
  router.add("POST", "/api/v1/saved/save", [s](Request& r) { return saveToSaved(*s, r); });
  router.add("GET", "/api/v1/groups/{id}/messages/{message}/seen", [s](Request& r) { return seenBy(*s, r); });
  router.add("PUT", "/api/v1/drafts/{chat}", [s](Request& r) { return saveDraft(*s, r); });
}

}  // namespace plimo::dev
