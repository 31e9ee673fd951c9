// The test control interface under /_control/: rules that hold, delay, fail, stream or drop the
// next matching requests; the logs; the live sockets; accounts, sessions and sync positions.
// Bodies and answers are JSON; README.md lists every call.
#include "tools/dev_service/auth.h"
#include "tools/dev_service/control.h"
#include "tools/dev_service/faults.h"
#include "tools/dev_service/ledger.h"
#include "tools/dev_service/model.h"
#include "tools/dev_service/request_log.h"
#include "tools/dev_service/router.h"
#include "tools/dev_service/routes.h"
#include "tools/dev_service/voice_bot.h"
#include "tools/dev_service/service_config.h"
#include "tools/dev_service/services.h"
#include "tools/dev_service/socket_hub.h"

namespace plimo::dev {
namespace {

// Handlers that turn a JSON body into calls on the parts of one shared Services object (rules,
// holds, sockets, settings, model) and answer with what those calls report or with the values now
// in force. addControlRoutes binds them to their paths; a handler checks its input and throws
// HttpError when a field is missing or out of range. Where input may be left out, the body is read
// through bodyOrEmpty, so an empty one counts as {} and its fields as not given. An optional
// "account" is passed on to the socket hub as an optional, present or not, by way of
// accountSelector.
Json bodyOrEmpty(const Request& request) {
  if (request.body.empty()) return Json::object();
  return request.jsonObject();
}

std::optional<int64_t> accountSelector(const Json& body) { return optionalInt(body, "account"); }

// The id in the answer is the one DELETE /_control/rules/{id} takes, so a test can withdraw this
// one rule and leave the others standing.
Reply addRule(Services& s, Request& request) {
  Rule rule = Rule::fromJson(request.jsonObject());
  int64_t id = s.rules.add(std::move(rule));
  return Reply::ok(Json{{"id", id}});
}

Reply release(Services& s, Request& request) {
  Json body = bodyOrEmpty(request);
  int released = s.holds.release(optionalInt(body, "id"));
  return Reply::ok(Json{{"released", released}});
}

// Takes one payload by precedence: "text" wins over "binary", and "binary" over "frame". With both
// "text" and "frame" in the body, the frame is ignored.
Reply push(Services& s, Request& request) {
  Json body = request.jsonObject();
  std::optional<int64_t> account = accountSelector(body);
  if (auto text = optionalText(body, "text")) return Reply::ok(Json{{"sent", s.sockets.sendText(account, *text)}});
  if (auto binary = optionalText(body, "binary")) {
    return Reply::ok(Json{{"sent", s.sockets.sendBinary(account, *binary)}});
  }
  auto frame = body.find("frame");
  if (frame == body.end() || !frame->is_object()) throw HttpError(400, "frame, text or binary is required", "bad_request");
  if (flag(body, "pts")) {
    // Numbered like a real chat event; the event observer delivers it.
    if (!account) throw HttpError(400, "a numbered frame needs an account", "bad_request");
    // "pts_count" is how far this one event moves the numbering; it counts as 1 when left out. The
    // upper bound also keeps the value inside int for the cast below.
    int64_t count = optionalInt(body, "pts_count").value_or(1);
    if (count < 1 || count > 1000000) throw HttpError(400, "pts_count must be from 1 to 1000000", "bad_request");
    Json recorded = s.model.recordEvent(*account, *frame, static_cast<int>(count));
    // The answer holds the frame as recorded instead of a "sent" count, since this path makes no
    // call to the socket hub itself.
    return Reply::ok(Json{{"frame", recorded}});
  }
  // Without "pts" the frame skips recordEvent: it goes straight to the sockets as text, so the
  // model's event record knows nothing of it.
  return Reply::ok(Json{{"sent", s.sockets.sendText(account, dumpJson(*frame))}});
}

Reply unending(Services& s, Request& request) {
  Json body = request.jsonObject();
  std::optional<int64_t> frameBytes = optionalInt(body, "frame_bytes");
  std::optional<int64_t> totalBytes = optionalInt(body, "total_bytes");
  // Both sizes are checked while still signed, because the casts below would turn a negative into
  // a huge count: -1 as uint64_t is 18446744073709551615. A total of 0 is accepted, a frame size
  // of 0 is not.
  if (!frameBytes || !totalBytes || *frameBytes < 1 || *totalBytes < 0) {
    throw HttpError(400, "frame_bytes (at least 1) and total_bytes are required", "bad_request");
  }
  int sent = s.sockets.sendUnending(accountSelector(body), static_cast<size_t>(*frameBytes),
                                    static_cast<uint64_t>(*totalBytes));
  return Reply::ok(Json{{"sent", sent}});
}

Reply closeSockets(Services& s, Request& request) {
  Json body = bodyOrEmpty(request);
  int64_t code = optionalInt(body, "code").value_or(1000);
  // 1005 and 1006 may never be sent on the wire; 1000 to 4999 are the codes a peer may send.
  if (code < 1000 || code > 4999 || code == 1005 || code == 1006) {
    throw HttpError(400, "code must be a sendable close code", "bad_request");
  }
  // The range check above makes the cast lossless, as 4999 fits an unsigned short. A missing
  // "reason" becomes an empty one.
  int closed = s.sockets.close(accountSelector(body), static_cast<unsigned short>(code),
                               optionalText(body, "reason").value_or(""));
  return Reply::ok(Json{{"closed", closed}});
}

// POST /_control/desktop_build {"version", "file", "sha256", "package"}: what the desktop build
// manifest announces; "package" is the path of the file served at /downloads/<file>.
Reply changeDesktopBuild(Services& s, Request& request) {
  Json body = request.jsonObject();
  // A reference into the live settings, so each assignment below takes effect at once; fields the
  // body leaves out keep their value.
  Settings::DesktopBuild& build = s.settings.desktopBuild;
  if (auto version = optionalText(body, "version")) build.version = *version;
  if (auto file = optionalText(body, "file")) {
    // The name becomes a single segment of the download path, so a slash would split it: "app.bin"
    // passes, "x/app.bin" is refused.
    if (file->empty() || file->find('/') != std::string::npos) throw HttpError(400, "file must be a plain name", "bad_request");
    build.file = *file;
  }
  if (auto sha256 = optionalText(body, "sha256")) build.sha256 = *sha256;
  if (auto package = optionalText(body, "package")) build.package = *package;
  // Reads the values back after the changes, so a body of {} shows the current build without
  // altering it.
  return Reply::ok(Json{{"version", build.version}, {"file", build.file}, {"sha256", build.sha256},
                        {"package", build.package}});
}

// Changes just the settings the body names and answers with the values then in force. An empty
// body is therefore a plain read.
Reply changeSettings(Services& s, Request& request) {
  Json body = bodyOrEmpty(request);
  if (auto version = optionalText(body, "version")) s.settings.version = *version;
  if (auto ttl = optionalInt(body, "ticket_ttl_ms")) {
    // The bound is 365 days of 86400000 ms, or 31536000000. The LL suffix matters: that product
    // doesn't fit a 32-bit int. Zero is allowed.
    if (*ttl < 0 || *ttl > 86400000LL * 365) throw HttpError(400, "ticket_ttl_ms out of range", "bad_request");
    s.settings.ticketTtlMs = *ttl;
  }
  // The current value is handed over as the fallback, so leaving the flag out keeps it instead of
  // resetting it to false.
  s.settings.silentPings = flag(body, "silent_pings", s.settings.silentPings);
  s.settings.helloFrames = flag(body, "hello", s.settings.helloFrames);
  if (auto url = optionalText(body, "room_media_url")) {
    if (url->rfind("ws://", 0) != 0 && url->rfind("wss://", 0) != 0) {
      throw HttpError(400, "room_media_url must be a ws:// or wss:// address", "bad_request");
    }
    s.settings.roomMediaUrl = *url;
  }
  if (auto turn = body.find("turn"); turn != body.end() && turn->is_object()) {
    // "turn" is replaced as a whole, unlike the fields above. A body with just a "secret" empties
    // the address list, and one with just "urls" sets the secret to the empty string. Entries of
    // "urls" that aren't strings are skipped without an error.
    s.settings.turnUrls.clear();
    for (const Json& url : turn->value("urls", Json::array())) {
      if (url.is_string()) s.settings.turnUrls.push_back(url.get<std::string>());
    }
    s.settings.turnSecret = turn->value("secret", "");
  }
  return Reply::ok(Json{{"version", s.settings.version},
                        {"ticket_ttl_ms", s.settings.ticketTtlMs},
                        {"silent_pings", s.settings.silentPings},
                        {"hello", s.settings.helloFrames},
                        {"room_media_url", s.settings.roomMediaUrl}});
}

// {"chat": the id its members see, "home": the origin that holds it now, or null to hold it here
// again}.
Reply moveChat(Services& s, Request& request) {
  Json body = request.jsonObject();
  const int64_t chat = requireInt(body, "chat");
  // A text enters or overwrites the chat's new origin, even when the chat was moved before. In the
  // other case the entry is erased, which does nothing if there was none.
  if (std::optional<std::string> home = optionalText(body, "home")) {
    s.settings.movedChats[chat] = *home;
  } else {
    s.settings.movedChats.erase(chat);
  }
  // "moved" is looked up after the change, so it tells the state that now holds: true after naming
  // a home, false after clearing it.
  return Reply::ok(Json{{"chat", chat}, {"moved", s.settings.movedChats.count(chat) != 0}});
}

// Gathers the whole specification before touching the model, so a refused field leaves no
// half-made account behind. Optional texts fall back to empty strings.
Reply createAccount(Services& s, Request& request) {
  Json body = request.jsonObject();
  AccountSpec spec;
  spec.username = requireText(body, "username");
  spec.password = optionalText(body, "password").value_or("");
  spec.name = optionalText(body, "name").value_or("");
  spec.bot = flag(body, "bot");
  spec.behaviour = optionalText(body, "behaviour").value_or("");
  // What a bot's profile says of it: its description and commands.
  spec.about = optionalText(body, "about").value_or("");
  // A JSON null counts as not given; another value that isn't an array is an error. "features"
  // below follows the same rule with an object.
  if (auto commands = body.find("commands"); commands != body.end() && !commands->is_null()) {
    if (!commands->is_array()) throw HttpError(400, "commands must be an array", "bad_request");
    spec.commands = *commands;
  }
  // 0 is what the model gets when the body names no id, so an explicit 0 and a missing id mean the
  // same here. Negative ids are refused further down.
  spec.id = optionalInt(body, "id").value_or(0);
  if (auto features = body.find("features"); features != body.end() && !features->is_null()) {
    if (!features->is_object()) throw HttpError(400, "features must be an object", "bad_request");
    spec.features = *features;
  }
  if (spec.id < 0) throw HttpError(400, "id must not be negative", "bad_request");
  const Account& account = s.model.addAccount(spec);
  Json answer{{"id", account.id}, {"user", s.model.accountJson(account)}};
  // A person's account gets its first session along with it, and the token goes into the answer so
  // a test can make calls as that account at once. A bot gets neither. The test may propose its
  // own token; the answer carries the one openSession returns.
  if (!account.bot) answer["token"] = s.model.openSession(account.id, optionalText(body, "token").value_or(""));
  return Reply::ok(answer);
}

// "token" and "account" may be given together; both are carried out and their counts added. A
// token that closeSession doesn't report as closed adds 0, so an unknown one is not an error.
Reply revokeSessions(Services& s, Request& request) {
  Json body = request.jsonObject();
  int revoked = 0;
  if (auto token = optionalText(body, "token")) revoked += s.model.closeSession(*token) ? 1 : 0;
  if (auto account = optionalInt(body, "account")) revoked += s.model.closeSessionsOf(*account);
  return Reply::ok(Json{{"revoked", revoked}});
}

Reply changeSync(Services& s, Request& request) {
  Json body = request.jsonObject();
  int64_t account = requireInt(body, "account");
  // The epoch is started before the skip, so with both in one body the skip applies to the new
  // epoch. The mark in the answer is read last and shows the outcome of both steps.
  if (auto epoch = optionalText(body, "epoch")) s.model.startEpoch(account, *epoch);
  if (auto skip = optionalInt(body, "skip")) {
    if (*skip < 0 || *skip > 1000000000000) throw HttpError(400, "skip must be from 0 to 10^12", "bad_request");
    s.model.skipPts(account, *skip);
  }
  return Reply::ok(s.model.syncMark(account));
}

Reply sendMessage(Services& s, Request& request) {
  Json body = request.jsonObject();
  // One set of options serves the whole request: with "texts", the same client id, reply target
  // and extra members go to each of the messages.
  MessageOptions options;
  options.clientId = optionalText(body, "client_id").value_or("");
  options.replyTo = optionalInt(body, "reply_to").value_or(0);
  // Further members of the message as a test writes them ("buttons", "choice", ...).
  if (auto extra = body.find("extra"); extra != body.end() && extra->is_object()) options.extra = *extra;
  const int64_t chat = requireInt(body, "chat");
  const int64_t from = requireInt(body, "from");
  // "texts": one message each, in order, in one request (a test's long history).
  if (auto texts = body.find("texts"); texts != body.end()) {
    if (!texts->is_array() || texts->empty()) throw HttpError(400, "texts must be a list of texts", "bad_request");
    // All entries are checked before the first message is added, so a wrong type in the last one
    // can't leave half a history in the chat.
    for (const Json& text : *texts) {
      if (!text.is_string()) throw HttpError(400, "texts must be a list of texts", "bad_request");
    }
    Json ids = Json::array();
    // The ids come back in the order of the texts, so a test can match them by position: ids[2]
    // belongs to texts[2].
    for (const Json& text : *texts) ids.push_back(s.model.addMessage(chat, from, text.get<std::string>(), options).id);
    return Reply::ok(Json{{"ids", ids}, {"chat", chat}});
  }
  const Message& message = s.model.addMessage(chat, from, requireText(body, "text"), options);
  return Reply::ok(Json{{"id", message.id}, {"chat", message.chat}});
}

// A message deleted for everyone as if its sender recalled it: every member gets a numbered
// "message_deleted" frame.
Reply deleteMessage(Services& s, Request& request) {
  Json body = request.jsonObject();
  Message* message = s.model.findMessage(requireInt(body, "id"));
  // A missing message and a message whose chat can't be found both end in a null chat, so the
  // single check below covers the two cases.
  const Chat* chat = message != nullptr ? s.model.chat(message->chat) : nullptr;
  if (chat == nullptr) throw HttpError(404, "no such message", "message_not_found");
  // The message is marked, not erased, so its id can still be read for the frames below.
  message->deleted = true;
  for (int64_t member : chat->members) {
    // The frame is built anew for each member because visibleChatId depends on who is looking: two
    // members may know the same chat by different ids.
    s.model.recordEvent(member, Json{{"type", "message_deleted"},
                                     {"bot_id", s.model.visibleChatId(*chat, member)},
                                     {"id", message->id}});
  }
  return Reply::ok(Json{{"ok", true}});
}

Json chatJson(const Model& model, const Chat& chat) {
  // Indexed by the numeric value of ChatKind, so the order here must match that enum. A kind added
  // there needs its name here too, or the lookup reads past the array.
  static const char* kKinds[] = {"person", "bot", "group"};
  Json members = Json::array();
  for (int64_t member : chat.members) members.push_back(member);
  return Json{{"id", chat.id}, {"kind", kKinds[static_cast<int>(chat.kind)]}, {"title", chat.title},
              {"group_id", chat.groupId}, {"members", members}};
}

Reply listChats(Services& s, Request& request) {
  Json list = Json::array();
  std::optional<int64_t> account;
  // A missing "account" lists the chats of all accounts. A value that is no integer is refused,
  // while an integer that matches no account gives an empty list.
  if (auto found = request.query.find("account"); found != request.query.end()) {
    account = parseInt64(found->second);
    if (!account) throw HttpError(400, "account must be an integer", "bad_request");
  }
  for (const Account* member : s.model.accounts()) {
    if (account && member->id != *account) continue;
    // One row per account and chat, not per chat: a group found under three accounts appears three
    // times, each row with its own "for" and "seen_as".
    for (const Chat* chat : s.model.chatsOf(member->id)) {
      Json row = chatJson(s.model, *chat);
      row["seen_as"] = s.model.visibleChatId(*chat, member->id);
      row["for"] = member->id;
      list.push_back(row);
    }
  }
  return Reply::ok(Json{{"chats", list}});
}

Reply listMessages(Services& s, Request& request) {
  int64_t chat = request.intParam("chat");
  // Checked first so that an unknown chat answers 404, while a known one without messages answers
  // with an empty list.
  if (s.model.chat(chat) == nullptr) throw HttpError(404, "no such chat", "not_found");
  Json list = Json::array();
  for (const Message* message : s.model.messages(chat)) {
    // These fields are in each row; the ones added below appear just when the message has them in
    // "extra", so a test can tell absent from empty.
    Json row{{"id", message->id}, {"from", message->sender}, {"text", message->text},
             {"date", message->date}, {"client_id", message->clientId}, {"reply_to", message->replyTo}};
    // A voice message's file and mode, for tests of what arrived how.
    if (auto file = message->extra.find("file"); file != message->extra.end()) row["file"] = *file;
    if (auto mode = message->extra.find("voice_mode"); mode != message->extra.end()) row["voice_mode"] = *mode;
    // A call's line: which call it tells of.
    if (auto call = message->extra.find("call"); call != message->extra.end()) row["call"] = *call;
    list.push_back(std::move(row));
  }
  return Reply::ok(Json{{"messages", list}});
}

Reply listAccounts(Services& s, Request&) {
  Json list = Json::array();
  for (const Account* account : s.model.accounts()) {
    Json row = s.model.accountJson(*account);
    // Added here on top of the account's usual JSON, so a test can see which behaviour a bot was
    // created with.
    row["behaviour"] = account->behaviour;
    list.push_back(row);
  }
  return Reply::ok(Json{{"accounts", list}});
}

}  // namespace

void addControlRoutes(Router& router, Services& services) {
  // The lambdas copy this pointer, which stays good after this function returns. Services itself
  // isn't copied, so it must outlive the router.
  Services* s = &services;
  router.add("GET", "/_control/health", [s](Request&) {
    return Reply::ok(Json{{"ok", true}, {"origin", s->origin}, {"name", s->config.originName}});
  });
  router.add("POST", "/_control/settings", [s](Request& r) { return changeSettings(*s, r); });
  router.add("POST", "/_control/desktop_build", [s](Request& r) { return changeDesktopBuild(*s, r); });
  router.add("POST", "/_control/voice_bot", [s](Request& r) { return Reply::ok(changeVoiceBot(*s, r.jsonObject())); });
  router.add("POST", "/_control/moved", [s](Request& r) { return moveChat(*s, r); });

  router.add("POST", "/_control/rules", [s](Request& r) { return addRule(*s, r); });
  router.add("GET", "/_control/rules", [s](Request&) { return Reply::ok(Json{{"rules", s->rules.list()}}); });
  router.add("DELETE", "/_control/rules", [s](Request&) {
    s->rules.clear();
    return Reply::ok(Json{{"ok", true}});
  });
  router.add("DELETE", "/_control/rules/{id}", [s](Request& r) {
    return Reply::ok(Json{{"removed", s->rules.remove(r.intParam("id"))}});
  });
  router.add("GET", "/_control/held", [s](Request&) { return Reply::ok(Json{{"held", s->holds.list()}}); });
  router.add("POST", "/_control/release", [s](Request& r) { return release(*s, r); });

  router.add("GET", "/_control/log", [s](Request&) { return Reply::ok(Json{{"requests", s->log.requests()}}); });
  router.add("GET", "/_control/log/handshakes", [s](Request&) {
    return Reply::ok(Json{{"handshakes", s->log.handshakes()}});
  });
  router.add("GET", "/_control/log/frames", [s](Request&) { return Reply::ok(Json{{"frames", s->log.frames()}}); });
  router.add("DELETE", "/_control/log", [s](Request&) {
    s->log.clear();
    return Reply::ok(Json{{"ok", true}});
  });

  router.add("GET", "/_control/sockets", [s](Request&) {
    return Reply::ok(Json{{"sockets", s->sockets.list()}, {"unending", s->sockets.unendingRuns()}});
  });
  router.add("POST", "/_control/sockets/push", [s](Request& r) { return push(*s, r); });
  router.add("POST", "/_control/sockets/close", [s](Request& r) { return closeSockets(*s, r); });
  router.add("POST", "/_control/sockets/unending", [s](Request& r) { return unending(*s, r); });
  router.add("POST", "/_control/sockets/drop", [s](Request& r) {
    // Goes through bodyOrEmpty, so the call works without a body; "account" is then passed on as
    // not given.
    return Reply::ok(Json{{"dropped", s->sockets.drop(accountSelector(bodyOrEmpty(r)))}});
  });

  router.add("GET", "/_control/accounts", [s](Request& r) { return listAccounts(*s, r); });
  router.add("POST", "/_control/accounts", [s](Request& r) { return createAccount(*s, r); });
  router.add("POST", "/_control/sessions/revoke", [s](Request& r) { return revokeSessions(*s, r); });
  router.add("POST", "/_control/sync", [s](Request& r) { return changeSync(*s, r); });
  router.add("GET", "/_control/chats", [s](Request& r) { return listChats(*s, r); });
  router.add("GET", "/_control/chats/{chat}/messages", [s](Request& r) { return listMessages(*s, r); });
  router.add("POST", "/_control/messages", [s](Request& r) { return sendMessage(*s, r); });
  router.add("POST", "/_control/messages/delete", [s](Request& r) { return deleteMessage(*s, r); });
  router.add("GET", "/_control/ledger", [s](Request&) { return Reply::ok(ledgerOf(*s).toJson(*s)); });
  router.add("DELETE", "/_control/ledger", [s](Request&) {
    ledgerOf(*s).clear();
    return Reply::ok(Json::object());
  });
  router.add("POST", "/_control/faults", [s](Request& r) {
    // set runs first, so the answer shows the faults in force after the change, in the same form
    // the GET below gives.
    faultsOf(*s).set(r.jsonObject());
    return Reply::ok(faultsOf(*s).toJson());
  });
  router.add("GET", "/_control/faults", [s](Request&) { return Reply::ok(faultsOf(*s).toJson()); });
  router.add("DELETE", "/_control/faults", [s](Request&) {
    faultsOf(*s).clear();
    return Reply::ok(Json::object());
  });
}

}  // namespace plimo::dev
