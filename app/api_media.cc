// Api: file addresses and downloads, picture and media authorisation, read-aloud speech, listened
// marks and transcripts, speech voices, avatars and the shared items of a person chat.

#include <glib.h>

#include <stdexcept>

#include "app/api.h"
#include "app/chat_message.h"
#include "app/multipart_form.h"
#include "app/speech_start.h"
#include "app/voice_list.h"

namespace plimo {
namespace {

// A group's chat id is the negative of this base plus the group's own number: group 5 has the chat
// id -1000000000005. _avatarPath() undoes this.
constexpr int64_t kGroupBase = 1000000000000;
// Two minutes, passed to the ticket box by playerPass() as the spare time a player's ticket should
// have.
constexpr Millis kPlayerTicketSpare{120000};

// The id is free text, so it is encoded as one path segment; a slash inside it would otherwise
// split the path and address something else.
std::string filePath(std::string_view fileId) { return "/api/v1/files/" + kit::encodePathSegment(fileId); }

// Takes the client because chatPath() is its member: the chat part of the address is the client's
// decision, and only the message part is added here.
std::string messagePath(const Api& api, int64_t chatId, int64_t messageId) {
  return api.chatPath(chatId) + "/messages/" + std::to_string(messageId);
}

ChatMessage messageOf(const Json& answer) { return ChatMessage::fromJson(kit::reqObject(answer, "message")); }

// `url` resolved against `base` (an absolute URL); FormatError when it cannot be.
std::string resolvedAgainst(const std::string& base, const std::string& url) {
  GError* error = nullptr;
  char* resolved = g_uri_resolve_relative(base.c_str(), url.c_str(), G_URI_FLAGS_NONE, &error);
  // On failure GLib returns null and fills `error`, which belongs to this function and is cleared
  // before the throw. On success `error` stays null and nothing needs clearing.
  if (resolved == nullptr) {
    g_clear_error(&error);
    throw FormatError("url: not an address");
  }
  // The text is copied first because g_free() releases GLib's buffer on the next line.
  std::string out = resolved;
  g_free(resolved);
  return out;
}

}  // namespace

// ---- Files ----------------------------------------------------------------------------------------

std::string Api::fileUrl(std::string_view fileId, bool thumb) const {
  Query query;
  // The key is present only for a thumbnail; the full file is asked for by its absence, not by
  // "thumb=0".
  if (thumb) query.emplace_back("thumb", "1");
  return _u(filePath(fileId), query);
}

// Gives the answer back with its body unread when the status is below 400, so the caller can
// stream it. From 400 up the body is read here as an error answer.
async::Task<ApiResponse> Api::openFile(std::string fileId, std::optional<async::AbortTrigger> downloadAbort) {
  HeaderList auth = co_await _pass();
  std::string url = _u(filePath(fileId), {{"download", "1"}});
  // The lambda refers to `url` and `auth` in this coroutine's frame. They stay there while
  // _headers() is awaited, so they must not be moved from or narrowed to an inner scope.
  BuildRequest build = [&](const async::AbortSignal&) { return _message("GET", url, auth); };
  HeadersOptions sending;
  sending.abortTrigger = std::move(downloadAbort);
  try {
    ApiResponse response = co_await _headers(std::move(build), std::move(sending));
    if (response.status > 399) co_await _read(response, true);
    co_return response;
  } catch (const async::TransportError&) {
    throw ApiException::noConnection();
  } catch (const async::AbortedError&) {
    // An abort is reported in the same way as a lost connection, including one fired through the
    // caller's own trigger; a caller that must tell them apart has to remember that it aborted. An
    // ApiException from _read() matches neither handler and passes unchanged.
    throw ApiException::noConnection();
  }
}

async::Task<void> Api::checkFile(std::string fileId) {
  HeaderList headers = co_await _pass();
  // Asks for the first byte only, so that checking a large file does not start a full transfer. A
  // server may ignore the range and answer 200 with the whole file; that counts as present just as
  // 206 does.
  headers.emplace_back("Range", "bytes=0-0");
  std::string url = fileUrl(fileId);
  BuildRequest build = [&](const async::AbortSignal&) { return _message("GET", url, headers); };
  HeadersOptions sending;
  try {
    ApiResponse response = co_await _headers(std::move(build), std::move(sending));
    if (response.status < 400) {
      // Only the status matters: the body is dropped unread.
      response.body.cancel();
      co_return;
    }
    co_await _read(response, true);
  } catch (const async::TransportError&) {
    throw ApiException::noConnection();
  } catch (const async::AbortedError&) {
    throw ApiException::noConnection();
  }
}

async::Task<std::string> Api::fileLink(std::string fileId) {
  // A client without tickets needs no request: the plain file address is the link. With tickets
  // the server is asked to issue one.
  if (!tickets) co_return fileUrl(fileId);
  SendOptions options;
  Json answer = co_await _send("POST", filePath(fileId) + "/link", std::move(options));
  // The server may answer with a relative address. A value such as "/x" gains the scheme and host
  // of this client's origin, while an absolute one keeps its own.
  co_return resolvedAgainst(origin.toString(), kit::reqString(answer, "url"));
}

// Works from what is held at this moment and never suspends, so a later call may give other
// headers once a ticket has arrived or the session token has changed.
HeaderList Api::imageHeaders() const {
  // Pictures never wait for a ticket: without one they load unauthorised.
  std::string bearer = tickets ? tickets->ticket() : _session->token;
  // No header at all is sent for an empty credential, in place of a "Bearer " with nothing after
  // it.
  if (bearer.empty()) return {};
  return {{"Authorization", "Bearer " + bearer}};
}

std::string Api::linkImageUrl(std::string_view link) const {
  return _u("/api/v1/linkimage", {{"u", std::string(link)}});
}

async::Task<Api::PlayerPass> Api::playerPass(bool renew) {
  // Calling this on a client without a ticket box is a programming error, hence logic_error and
  // not an ApiException that a screen might show.
  if (!tickets) throw std::logic_error("playerPass: only clients of other origins use tickets");
  // The local copy shares ownership of the box, so it stays alive across the wait even if
  // `tickets` is replaced or reset meanwhile.
  std::shared_ptr<TicketBox> box = tickets;
  Ticket ticket = co_await box->freshUntil(kPlayerTicketSpare, renew);
  PlayerPass pass;
  pass.headers = {{"Authorization", "Bearer " + ticket.ticket}};
  // The expiry travels with the headers because they are a fixed snapshot: the holder has to ask
  // for a new pass before that time.
  pass.expiryMs = ticket.expiryMs;
  co_return pass;
}

// ---- Speech, listened marks and transcripts -------------------------------------------------------

async::Task<SpeechStart> Api::startSpeech(int64_t chatId, int64_t messageId, std::string voice, bool voiceMode) {
  Json body = Json::object();
  body["voice"] = std::move(voice);
  body["voice_mode"] = voiceMode;
  // Streaming is always requested; the parts are then addressed one by one through speechUrl().
  body["stream"] = true;
  SendOptions options;
  options.body = std::move(body);
  Json answer = co_await _send("POST", messagePath(*this, chatId, messageId) + "/speech", std::move(options));
  co_return SpeechStart::fromJson(answer);
}

std::string Api::speechUrl(int64_t chatId, std::string_view sid, int64_t index, std::optional<std::string> format,
                           bool m4a) const {
  Query query;
  // An explicit format wins over the m4a flag: "ogg" with m4a true gives format=ogg, no format
  // with m4a true gives format=m4a, and with neither the query stays empty and the choice is the
  // server's.
  if (format) {
    query.emplace_back("format", *format);
  } else if (m4a) {
    query.emplace_back("format", "m4a");
  }
  return _u(chatPath(chatId) + "/speech/" + kit::encodePathSegment(sid) + "/" + std::to_string(index), query);
}

async::Task<void> Api::markListened(int64_t chatId, int64_t messageId) {
  // A person chat keeps no listened marks on the server.
  if (isPerson(chatId)) co_return;
  SendOptions options;
  options.body = Json::object();
  co_await _send("POST", messagePath(*this, chatId, messageId) + "/listened", std::move(options));
}

// Sends no text, only the request to try again; editTranscript() posts the user's own wording to
// the shorter path. Both give back the message from the answer, which the caller can put in place
// of its old copy.
async::Task<ChatMessage> Api::retryTranscript(int64_t chatId, int64_t messageId) {
  SendOptions options;
  options.body = Json::object();
  Json answer = co_await _send("POST", messagePath(*this, chatId, messageId) + "/transcript/retry", std::move(options));
  co_return messageOf(answer);
}

async::Task<ChatMessage> Api::editTranscript(int64_t chatId, int64_t messageId, std::string text) {
  Json body = Json::object();
  body["text"] = std::move(text);
  SendOptions options;
  options.body = std::move(body);
  Json answer = co_await _send("POST", messagePath(*this, chatId, messageId) + "/transcript", std::move(options));
  co_return messageOf(answer);
}

async::Task<VoiceList> Api::voices() {
  GetOptions options;
  Json answer = co_await _get("/api/v1/voices", std::move(options));
  co_return VoiceList::fromJson(answer);
}

// Only builds the address and sends nothing; the voice id is encoded because it is text from
// outside this function.
std::string Api::voiceSampleUrl(std::string_view voiceId) const {
  return _u("/api/v1/voices/" + kit::encodePathSegment(voiceId) + "/sample");
}

// ---- Avatars --------------------------------------------------------------------------------------

std::string Api::_avatarPath(std::optional<int64_t> botId, std::optional<int64_t> groupChatId) const {
  // Written as -(id + base) so that the lowest int64 cannot overflow.
  if (groupChatId) return "/api/v1/groups/" + std::to_string(-(*groupChatId + kGroupBase)) + "/avatar";
  // The group is tested first, so it wins when both ids are given, and with neither the path means
  // the signed-in user. For the group chat -1000000000005 the sum with the base is -5, which gives
  // "/api/v1/groups/5/avatar".
  if (botId) return "/api/v1/mybots/" + std::to_string(*botId) + "/avatar";
  return "/api/v1/me/avatar";
}

async::Task<std::string> Api::uploadAvatar(std::string bytes, std::optional<int64_t> botId,
                                           std::optional<int64_t> groupChatId) {
  MultipartForm form;
  // The part's file name and type are constant, whatever image the bytes hold. g_bytes_new()
  // copies the bytes and returns a new reference, which adopt() takes over, so nothing is released
  // by hand.
  form.addFile("photo", "avatar.png", "application/octet-stream",
               async::BytesPtr::adopt(g_bytes_new(bytes.data(), bytes.size())));
  Json answer = co_await _multipart(_avatarPath(botId, groupChatId), form, std::nullopt, false);
  co_return kit::reqString(answer, "avatar");
}

async::Task<std::string> Api::choosePresetAvatar(std::string presetId, std::optional<int64_t> botId,
                                                 std::optional<int64_t> groupChatId) {
  Json body = Json::object();
  // The prefix marks the value as the name of a preset: "cat" is sent as "preset:cat". The path is
  // the one uploadAvatar() posts to, here with PUT and JSON.
  body["avatar"] = "preset:" + presetId;
  SendOptions options;
  options.body = std::move(body);
  Json answer = co_await _send("PUT", _avatarPath(botId, groupChatId), std::move(options));
  co_return kit::reqString(answer, "avatar");
}

async::Task<void> Api::removeAvatar(std::optional<int64_t> botId, std::optional<int64_t> groupChatId) {
  SendOptions options;
  co_await _send("DELETE", _avatarPath(botId, groupChatId), std::move(options));
}

// ---- Shared items ---------------------------------------------------------------------------------

async::Task<std::vector<ChatMessage>> Api::shared(int64_t personId, std::string type, int64_t before) {
  GetOptions options;
  options.query = {{"type", std::move(type)}};
  // Zero or a negative value means no upper bound, so the key is left out and the first page is
  // asked for.
  if (before > 0) options.query.emplace_back("before", std::to_string(before));
  Json answer = co_await _get("/api/v1/people/" + std::to_string(personId) + "/shared", std::move(options));
  std::vector<ChatMessage> messages;
  const Json* list = kit::member(answer, "messages");
  // This reader is lenient where most others here require their field: a missing or non-array
  // "messages" gives an empty list, and entries that are not objects are skipped. An object that
  // ChatMessage cannot parse still fails the whole call.
  if (list == nullptr || !list->is_array()) co_return messages;
  for (const Json& entry : *list) {
    if (entry.is_object()) messages.push_back(ChatMessage::fromJson(entry));
  }
  co_return messages;
}

}  // namespace plimo
