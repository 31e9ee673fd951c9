// MediaApi: file addresses and downloads, picture and media authorisation, read-aloud speech, listened
// marks and transcripts, speech voices, avatars and the shared items of a person chat.

#include "app/api/media_api.h"

#include <glib.h>

#include <stdexcept>

#include "app/api/api.h"
#include "app/api/multipart_form.h"
#include "app/records/chat_message.h"
#include "app/records/speech_start.h"
#include "app/records/voice_list.h"

namespace plimo {
namespace {

// Passed to freshUntil as the life a player's ticket must still have: 120000 ms, the 120 s
// promised by playerPass.
constexpr Millis kPlayerTicketSpare{120000};

// The id is encoded as a single path segment, so callers pass it raw. fileLink appends "/link" to
// this path, so it carries no query of its own.
std::string filePath(std::string_view fileId) { return "/api/v1/files/" + kit::encodePathSegment(fileId); }

// Shared stem of the speech, listened and transcript addresses: for message 42 it gives the chat's
// path followed by "/messages/42", and each caller appends its own ending.
std::string messagePath(const Api& api, int64_t chatId, int64_t messageId) {
  return api.chatPath(chatId) + "/messages/" + std::to_string(messageId);
}

// Both transcript calls answer with the changed message wrapped under "message"; an answer without
// that object fails instead of giving an empty message.
ChatMessage messageOf(const Json& answer) { return ChatMessage::fromJson(kit::reqObject(answer, "message")); }

// `url` resolved against `base` (an absolute URL); FormatError when it cannot be.
std::string resolvedAgainst(const std::string& base, const std::string& url) {
  // A relative address takes its scheme and host from `base`, while an absolute one replaces
  // `base` altogether, so the caller need not know which form the server chose.
  GError* error = nullptr;
  char* resolved = g_uri_resolve_relative(base.c_str(), url.c_str(), G_URI_FLAGS_NONE, &error);
  if (resolved == nullptr) {
    g_clear_error(&error);
    throw FormatError("url: not an address");
  }
  // The string belongs to GLib, so it is copied before g_free releases it.
  std::string out = resolved;
  g_free(resolved);
  return out;
}

}  // namespace

// ---- Files ----------------------------------------------------------------------------------------

std::string MediaApi::fileUrl(const Api& api, std::string_view fileId, bool thumb) {
  Query query;
  // The parameter is left out for the full file, so a plain address has no query at all.
  if (thumb) query.emplace_back("thumb", "1");
  return api._u(filePath(fileId), query);
}

// Waits for authorisation, sends the GET and returns once the headers are in, leaving the body for
// the caller to stream. Both kinds of broken exchange are turned into ApiException, so callers
// have one error type to handle.
async::Task<ApiResponse> MediaApi::openFile(Api& api, std::string fileId,
                                            std::optional<async::AbortTrigger> downloadAbort) {
  HeaderList auth = co_await api._pass();
  std::string url = api._u(filePath(fileId), {{"download", "1"}});
  // The lambda refers to `url` and `auth` instead of copying them. Both live in this coroutine's
  // frame, which stays in place until _headers has finished; handing the builder to something that
  // outlives this call would leave it with dangling references.
  Api::BuildRequest build = [&](const async::AbortSignal&) { return Api::_message("GET", url, auth); };
  Api::HeadersOptions sending;
  sending.abortTrigger = std::move(downloadAbort);
  try {
    ApiResponse response = co_await api._headers(std::move(build), std::move(sending));
    // Status 399 is still handed back with its body unread, while 400 goes through _read, which
    // throws, so the co_return below is reached only for usable answers.
    if (response.status > 399) co_await api._read(response, true);
    co_return response;
  } catch (const async::TransportError&) {
    throw ApiException::noConnection();
  } catch (const async::AbortedError&) {
    // A cancelled download ends in the same error as a lost connection. A caller that fired the
    // trigger itself has to remember that, since the exception does not tell the two apart.
    throw ApiException::noConnection();
  }
}

// Tells whether a file can be fetched without fetching it: returning normally means yes, and a
// refusal arrives as the exception thrown for its status.
async::Task<void> MediaApi::checkFile(Api& api, std::string fileId) {
  HeaderList headers = co_await api._pass();
  // Byte ranges include both ends, so 0-0 is one byte. A server may ignore the header and answer
  // 200 with the whole file, which the status test accepts just like 206.
  headers.emplace_back("Range", "bytes=0-0");
  std::string url = fileUrl(api, fileId);
  Api::BuildRequest build = [&](const async::AbortSignal&) { return Api::_message("GET", url, headers); };
  Api::HeadersOptions sending;
  try {
    ApiResponse response = co_await api._headers(std::move(build), std::move(sending));
    if (response.status < 400) {
      // Only the status matters: the body is dropped unread.
      response.body.cancel();
      co_return;
    }
    // Reached only from status 400 up; reading the error answer is what raises the exception.
    co_await api._read(response, true);
  } catch (const async::TransportError&) {
    throw ApiException::noConnection();
  } catch (const async::AbortedError&) {
    throw ApiException::noConnection();
  }
}

// On the home origin no request is made. Elsewhere the server is asked for a link, and its "url"
// may be relative, so it is resolved against the API's origin before it is handed out.
async::Task<std::string> MediaApi::fileLink(Api& api, std::string fileId) {
  if (!api.tickets) co_return fileUrl(api, fileId);
  Json answer = co_await api._sendJson("POST", filePath(fileId) + "/link");
  co_return resolvedAgainst(api.origin.toString(), kit::reqString(answer, "url"));
}

HeaderList MediaApi::imageHeaders(const Api& api) {
  // Pictures never wait for a ticket: without one they load unauthorised.
  std::string bearer = api.tickets ? api.tickets->ticket() : api.session().token;
  // An empty bearer gives no header at all, not an Authorization line with nothing after "Bearer".
  if (bearer.empty()) return {};
  return {{"Authorization", "Bearer " + bearer}};
}

// The link travels whole as the value of "u", so its own slashes and query do not become part of
// this address.
std::string MediaApi::linkImageUrl(const Api& api, std::string_view link) {
  return api._u("/api/v1/linkimage", {{"u", std::string(link)}});
}

// Gives a media player its headers together with the expiry, so that the caller can tell when to
// ask again. `renew` is passed on to the ticket box.
async::Task<MediaApi::PlayerPass> MediaApi::playerPass(Api& api, bool renew) {
  if (!api.tickets) throw std::logic_error("playerPass: only clients of other origins use tickets");
  // This copy of the shared pointer keeps the box alive while the coroutine is suspended, even if
  // api.tickets is replaced meanwhile.
  std::shared_ptr<TicketBox> box = api.tickets;
  Ticket ticket = co_await box->freshUntil(kPlayerTicketSpare, renew);
  PlayerPass pass;
  pass.headers = {{"Authorization", "Bearer " + ticket.ticket}};
  pass.expiryMs = ticket.expiryMs;
  co_return pass;
}

// ---- Speech, listened marks and transcripts -------------------------------------------------------

async::Task<SpeechStart> MediaApi::startSpeech(Api& api, int64_t chatId, int64_t messageId, std::string voice,
                                               bool voiceMode) {
  Json body = Json::object();
  body["voice"] = std::move(voice);
  body["voice_mode"] = voiceMode;
  // Streaming is fixed here; only the voice and the voice mode are the caller's choice.
  body["stream"] = true;
  Json answer = co_await api._sendJson("POST", messagePath(api, chatId, messageId) + "/speech", std::move(body));
  co_return SpeechStart::fromJson(answer);
}

std::string MediaApi::speechUrl(const Api& api, int64_t chatId, std::string_view sid, int64_t index,
                                std::optional<std::string> format, bool m4a) {
  Query query;
  // An explicit format wins over `m4a`: "mp3" with m4a set asks for mp3, no format with m4a set
  // asks for m4a, and neither leaves the query empty. The test is for presence, so an empty string
  // that was passed in is still sent.
  if (format) {
    query.emplace_back("format", *format);
  } else if (m4a) {
    query.emplace_back("format", "m4a");
  }
  return api._u(api.chatPath(chatId) + "/speech/" + kit::encodePathSegment(sid) + "/" + std::to_string(index), query);
}

async::Task<void> MediaApi::markListened(Api& api, int64_t chatId, int64_t messageId) {
  // A person chat keeps no listened marks on the server.
  if (api.isPerson(chatId)) co_return;
  // The answer is dropped; the caller learns of a failure only through the exception.
  co_await api._sendJson("POST", messagePath(api, chatId, messageId) + "/listened", Json::object());
}

async::Task<ChatMessage> MediaApi::retryTranscript(Api& api, int64_t chatId, int64_t messageId) {
  Api::SendOptions options;
  // There is nothing to tell the server beyond the path, yet the body is an empty JSON object, not
  // absent.
  options.body = Json::object();
  Json answer =
      co_await api._send("POST", messagePath(api, chatId, messageId) + "/transcript/retry", std::move(options));
  co_return messageOf(answer);
}

async::Task<ChatMessage> MediaApi::editTranscript(Api& api, int64_t chatId, int64_t messageId, std::string text) {
  Json body = Json::object();
  body["text"] = std::move(text);
  Json answer = co_await api._sendJson("POST", messagePath(api, chatId, messageId) + "/transcript", std::move(body));
  co_return messageOf(answer);
}

async::Task<VoiceList> MediaApi::voices(Api& api) {
  Api::GetOptions options;
  // Lists can be long, so this call sets the answer limit meant for lists.
  options.maxAnswer = Api::kListAnswer;
  Json answer = co_await api._get("/api/v1/voices", std::move(options));
  co_return VoiceList::fromJson(answer);
}

// Only builds the address; no request is sent and no authorisation is added.
std::string MediaApi::voiceSampleUrl(const Api& api, std::string_view voiceId) {
  return api._u("/api/v1/voices/" + kit::encodePathSegment(voiceId) + "/sample");
}

// ---- Shared items ---------------------------------------------------------------------------------

async::Task<std::vector<ChatMessage>> MediaApi::shared(Api& api, int64_t personId, std::string type, int64_t before) {
  Api::GetOptions options;
  options.maxAnswer = Api::kListAnswer;
  options.query = {{"type", std::move(type)}};
  // Zero or a negative value means the first page, and the parameter is then omitted.
  if (before > 0) options.query.emplace_back("before", std::to_string(before));
  Json answer = co_await api._get("/api/v1/people/" + std::to_string(personId) + "/shared", std::move(options));
  std::vector<ChatMessage> messages;
  const Json* list = kit::member(answer, "messages");
  // A missing or mistyped list counts as no shared items, unlike the calls above that fail on a
  // wrong shape.
  if (list == nullptr || !list->is_array()) co_return messages;
  for (const Json& entry : *list) {
    // Entries that are not objects are skipped, so the result can be shorter than the list
    // received. An object is still parsed strictly, and an error from fromJson ends the whole
    // call.
    if (entry.is_object()) messages.push_back(ChatMessage::fromJson(entry));
  }
  co_return messages;
}

}  // namespace plimo
