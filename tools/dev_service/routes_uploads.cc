// Resumable uploads and the control calls that shape them (see upload_store.h).
#include <glib.h>

#include <algorithm>

#include "tools/dev_service/auth.h"
#include "tools/dev_service/caller_chat.h"
#include "tools/dev_service/file_store.h"
#include "tools/dev_service/model.h"
#include "tools/dev_service/picture_fixtures.h"
#include "app/kit/base64.h"
#include "app/kit/sha256.h"
#include "tools/dev_service/router.h"
#include "tools/dev_service/services.h"
#include "tools/dev_service/routes.h"
#include "tools/dev_service/upload_store.h"

namespace plimo::dev {
namespace {

// The trailing space belongs to the scheme: ticketedUpload compares the whole Authorization value
// with this text followed directly by the ticket.
constexpr const char* kTicketScheme = "PLIMO-Upload ";

UploadStore& uploadsOf(Services& s) { return s.model.extra<UploadStore>(); }

// Person chats pass at once. In a group the caller's account must have the "group_files" feature,
// and a missing entry counts as off. reserve and renewTicket both ask this first, so switching the
// feature off also stops new tickets for uploads reserved earlier.
void refuseGroupFiles(Services& s, const CallerChat& chat) {
  if (!chat.isGroup()) return;
  const Account* account = s.model.account(chat.caller.accountId);
  if (account == nullptr || !account->features.value("group_files", false)) {
    throw HttpError(400, "Nhóm chưa gửi được ảnh, video hay tệp.", "group_files_unsupported");
  }
}

// Puts a fresh ticket into the record and describes the upload to the client. The record holds a
// single ticket, so the previous one stops working as soon as this runs. Pass the record kept in
// the store, not a copy, or ticketedUpload will not know the new ticket.
Json uploadAnswer(Services& s, UploadRecord& upload) {
  UploadStore& store = uploadsOf(s);
  upload.ticket = "ut" + randomHex(16);
  upload.ticketExpiryMs = nowMs() + store.ticketLifetimeMs;
  // GLib allocates the escaped id; it is freed only after the URL string has been built from it.
  char* escaped = g_uri_escape_string(upload.id.c_str(), nullptr, FALSE);
  Json answer{{"upload_id", upload.id}, {"url", s.origin + "/api/v1/uploads/" + escaped}, {"ticket", upload.ticket}};
  g_free(escaped);
  if (!store.chunk.is_null()) answer["chunk"] = store.chunk;
  return answer;
}

// The record is filled and checked as a local value and enters the store last, so a request with a
// missing field or a refused size leaves nothing behind.
Reply reserve(Services& s, CallerChat& chat, Request& request) {
  refuseGroupFiles(s, chat);
  Json body = request.jsonObject();
  UploadRecord upload;
  upload.id = "up" + randomHex(8);
  upload.account = chat.caller.accountId;
  upload.chat = chat.chat->id;
  upload.name = requireText(body, "name");
  upload.size = requireInt(body, "size");
  upload.mime = optionalText(body, "mime").value_or("application/octet-stream");
  upload.kind = optionalText(body, "kind").value_or("document");
  // An empty file could not be finished: receive completes an upload when a range brings the
  // offset up to the size, and a range covers at least one byte.
  if (upload.size < 1) throw HttpError(400, "Tệp rỗng.", "empty_file");
  UploadStore& store = uploadsOf(s);
  // No value means no limit. With 1 left, this reservation passes and leaves 0, and the next one
  // gets the 404. The count is touched after the body checks, so a bad request does not use one
  // up.
  if (store.reservationsLeft) {
    // A store that stops taking files answers as a server without the route.
    if (*store.reservationsLeft <= 0) throw HttpError(404, "Không tìm thấy.", "not_found");
    --*store.reservationsLeft;
  }
  // The answer is made from the stored record because uploadAnswer writes the ticket into the
  // record it is given; the local one has been moved from.
  UploadRecord& kept = uploadsOf(s).uploads[upload.id] = std::move(upload);
  return Reply::ok(uploadAnswer(s, kept));
}

// An upload belongs to the account and the chat it was reserved in. Someone else's upload, or
// one's own asked for through another chat, gets the same 404 as an unknown id.
UploadRecord& ownUpload(Services& s, const CallerChat& chat, const std::string& id) {
  UploadStore& store = uploadsOf(s);
  auto found = store.uploads.find(id);
  if (found == store.uploads.end() || found->second.account != chat.caller.accountId ||
      found->second.chat != chat.chat->id) {
    throw HttpError(404, "Không tìm thấy lần tải lên.", "upload_not_found");
  }
  return found->second;
}

// Only the ticket and its expiry change. Offset and bytes stay, so a client whose ticket ran out
// goes on from where it was.
Reply renewTicket(Services& s, CallerChat& chat, Request& request) {
  refuseGroupFiles(s, chat);
  return Reply::ok(uploadAnswer(s, ownUpload(s, chat, request.params["upload"])));
}

// The upload of the URL, when the request carries its current ticket.
UploadRecord& ticketedUpload(Services& s, const Request& request) {
  // The HEAD and PUT routes come without a CallerChat, so here the ticket, not the chat, ties the
  // request to the upload.
  UploadStore& store = uploadsOf(s);
  auto found = store.uploads.find(request.params.at("upload"));
  if (found == store.uploads.end()) throw HttpError(404, "Không tìm thấy lần tải lên.", "upload_not_found");
  UploadRecord& upload = found->second;
  std::string authorization = request.header("Authorization").value_or("");
  // A wrong ticket and an old one get the same answer, which tells the client to renew. The expiry
  // moment itself already counts as expired, so a lifetime of 0 makes tickets that are refused at
  // once.
  if (authorization != kTicketScheme + upload.ticket || nowMs() >= upload.ticketExpiryMs) {
    throw HttpError(401, "Vé tải lên đã hết hạn.", "upload_ticket_expired");
  }
  return upload;
}

// Shared by probe and receive, so that the client learns from the header where to resume, after a
// stored chunk as well as after a 409.
Reply withOffset(Reply reply, const UploadRecord& upload) {
  reply.headers.push_back({"Upload-Offset", std::to_string(upload.offset)});
  return reply;
}

Reply probe(Services& s, Request& request) {
  UploadRecord& upload = ticketedUpload(s, request);
  return withOffset(Reply::text(200, "", "application/json"), upload);
}

// "bytes a-b/size".
bool parseContentRange(const std::string& text, int64_t& first, int64_t& last, int64_t& total) {
  // The outputs are written only when the whole text is good. For "bytes 0-4/10" the rest is
  // "0-4/10", with the dash at 1 and the slash at 3, which gives first 0, last 4 and total 10.
  if (text.rfind("bytes ", 0) != 0) return false;
  const std::string spec = text.substr(6);
  const size_t dash = spec.find('-');
  const size_t slash = spec.find('/');
  if (dash == std::string::npos || slash == std::string::npos || slash < dash) return false;
  auto a = parseInt64(spec.substr(0, dash));
  auto b = parseInt64(spec.substr(dash + 1, slash - dash - 1));
  auto n = parseInt64(spec.substr(slash + 1));
  // Both ends are inclusive, so equal ends mean one byte. The total is not judged here; receive
  // compares it with the reserved size.
  if (!a || !b || !n || *a < 0 || *b < *a) return false;
  first = *a;
  last = *b;
  total = *n;
  return true;
}

Reply receive(Services& s, Request& request) {
  UploadRecord& upload = ticketedUpload(s, request);
  int64_t first = 0, last = 0, total = 0;
  // The range must agree with the reserved size and with the body. For a size of 10, "bytes
  // 4-9/10" needs a body of 6 bytes, and a last byte of 10 is already outside.
  if (!parseContentRange(request.header("Content-Range").value_or(""), first, last, total) || total != upload.size ||
      last >= upload.size || last - first + 1 != static_cast<int64_t>(request.body.size())) {
    throw HttpError(400, "Khoảng byte không hợp lệ.", "bad_range");
  }
  // A chunk that starts past the offset would leave a hole, so nothing is stored and the 409
  // carries the offset to go on from. One that starts at or before the offset is taken, so a chunk
  // whose answer was lost can be sent again.
  if (first > upload.offset) {
    Reply gap = Reply::error(409, "Phần tải lên không liền mạch.", "offset_mismatch");
    return withOffset(std::move(gap), upload);
  }
  const auto end = static_cast<size_t>(last + 1);
  // The buffer only grows here, and the replace swaps equal lengths, so bytes after the chunk stay
  // in place. With 6 bytes held and a chunk for 4-9, it grows to 10 and positions 4 to 9 are
  // overwritten.
  if (upload.bytes.size() < end) upload.bytes.resize(end);
  upload.bytes.replace(static_cast<size_t>(first), request.body.size(), request.body);
  // The maximum keeps a repeated early chunk from moving the offset back: at offset 10, sending
  // bytes 0-4 again leaves it at 10.
  upload.offset = std::max<int64_t>(upload.offset, last + 1);
  Json answer{{"offset", upload.offset}};
  if (upload.offset == upload.size) {
    // The receipt is made once. Sending the last chunk again returns the same receipt instead of a
    // second one for the same upload.
    if (upload.receipt.empty()) {
      // "exp" is in seconds, hence the division of the millisecond clock; it lies one hour ahead.
      // The receipts map is keyed by the whole string, random tail included.
      Json claims{{"upload_id", upload.id}, {"exp", nowMs() / 1000 + 3600}};
      upload.receipt = kit::base64UrlEncode(dumpJson(claims)) + "." + randomHex(16);
      uploadsOf(s).receipts[upload.receipt] = upload.id;
    }
    answer["receipt"] = upload.receipt;
  }
  return withOffset(Reply::ok(answer), upload);
}

// ---- Control ---------------------------------------------------------------------------------------

Reply listUploads(Services& s) {
  // "bytes_sha" covers the bytes held at this moment, so it can match the hash of the whole file
  // only once the offset has reached the size.
  Json list = Json::array();
  for (const auto& [id, upload] : uploadsOf(s).uploads) {
    list.push_back(Json{{"id", id},
                        {"account", upload.account},
                        {"chat", upload.chat},
                        {"name", upload.name},
                        {"mime", upload.mime},
                        {"kind", upload.kind},
                        {"size", upload.size},
                        {"offset", upload.offset},
                        {"receipt", upload.receipt},
                        {"bytes_sha", kit::sha256Hex(upload.bytes)}});
  }
  return Reply::ok(Json{{"uploads", list}});
}

// A key left out keeps its setting. A "chunk" of null takes the hint out of later upload answers.
// A new ticket lifetime counts for tickets made from now on, since uploadAnswer fixes the expiry
// when it makes one.
Reply changeSettings(Services& s, Request& request) {
  Json body = request.jsonObject();
  UploadStore& store = uploadsOf(s);
  if (body.contains("chunk")) store.chunk = body["chunk"];
  if (auto ttl = optionalInt(body, "ticket_ttl_ms")) store.ticketLifetimeMs = *ttl;
  // Looked up by hand because null and a missing key differ: null lifts the limit, a missing key
  // leaves it as it was.
  if (auto left = body.find("reservations_left"); left != body.end()) {
    store.reservationsLeft = left->is_null() ? std::nullopt : std::optional<int64_t>(left->get<int64_t>());
  }
  return Reply::ok(Json{{"chunk", store.chunk}, {"ticket_ttl_ms", store.ticketLifetimeMs}});
}

// An account's limits as the next account answer gives them: "file_bytes" when given, and the file
// store ("store": an object with "url" names one, null names none).
Reply changeLimits(Services& s, Request& request) {
  Account* account = s.model.account(request.intParam("account"));
  if (account == nullptr) throw HttpError(404, "unknown account", "not_found");
  Json body = request.jsonObject();
  if (auto bytes = optionalInt(body, "file_bytes")) account->fileBytes = *bytes;
  if (auto store = body.find("store"); store != body.end()) {
    if (store->is_null()) {
      account->limits.erase("store");
    } else {
      account->limits["store"] = *store;
    }
  }
  return Reply::ok(s.model.accountJson(*account)["limits"]);
}

// Makes the service forget the tail of an upload, so a test can see a client find the offset lower
// than it left it. The offset may move back or stay, but not go forward.
Reply cutUpload(Services& s, Request& request) {
  UploadStore& store = uploadsOf(s);
  auto found = store.uploads.find(request.params["upload"]);
  if (found == store.uploads.end()) throw HttpError(404, "Không tìm thấy lần tải lên.", "upload_not_found");
  int64_t offset = requireInt(request.jsonObject(), "offset");
  UploadRecord& upload = found->second;
  if (offset < 0 || offset > upload.offset) throw HttpError(400, "offset out of range", "bad_request");
  upload.offset = offset;
  // The bytes are cut together with the offset, so none past it remain. After a cut from 10 to 4,
  // a chunk starting at 5 gets the 409 and one starting at 4 is taken.
  upload.bytes.resize(static_cast<size_t>(offset));
  return Reply::ok(Json{{"offset", upload.offset}});
}

// A file message made for a test: in the person chat of "account" and "peer" (sent by the peer, or by
// the account with "side": "user"), or in any chat given by its key "chat" (sent by "from"). The
// bytes are "text", "bytes_base64" or a pattern of "size" bytes; "kind" ("photo", "video", ...)
// overrides the kind the MIME type gives; "width", "height" and "album" go into the message, and a
// picture's thumbnail is a small copy of it, or the bytes of "thumb_base64" ("" for the one-pixel
// stand-in served for a thumbnail the double has not made).
Reply addFile(Services& s, Request& request) {
  Json body = request.jsonObject();
  const int64_t account = requireInt(body, "account");
  if (s.model.account(account) == nullptr) throw HttpError(404, "unknown account", "not_found");
  Chat* chat = nullptr;
  int64_t sender = 0;
  // A "chat" key takes precedence over "peer". The account must be a member of that chat, while
  // the sender falls back to the account when "from" is missing.
  if (auto key = optionalInt(body, "chat")) {
    chat = s.model.chat(*key);
    if (chat == nullptr || !s.model.isMember(*chat, account)) throw HttpError(404, "unknown chat", "not_found");
    sender = optionalInt(body, "from").value_or(account);
  } else {
    const int64_t peer = requireInt(body, "peer");
    if (s.model.account(peer) == nullptr) throw HttpError(404, "unknown account", "not_found");
    chat = &s.model.personChat(account, peer);
    sender = optionalText(body, "side").value_or("bot") == "user" ? account : peer;
  }
  StoredFile file;
  file.id = newFileId();
  file.name = optionalText(body, "name").value_or("tệp");
  file.mime = optionalText(body, "mime").value_or("application/octet-stream");
  file.kind = optionalText(body, "kind").value_or(fileKindOf(file.mime));
  // The first source present wins, in the order "text", "bytes_base64", "size". Without the first
  // two, "size" is required.
  if (auto text = optionalText(body, "text")) {
    file.bytes = *text;
  } else if (auto encoded = optionalText(body, "bytes_base64")) {
    std::optional<std::string> decoded = kit::base64Decode(*encoded);
    if (!decoded) throw HttpError(400, "bytes_base64 is not base64", "bad_request");
    file.bytes = std::move(*decoded);
  } else {
    file.bytes = patternBytes(requireInt(body, "size"));
  }
  // The size is taken from the bytes really held, so it is right for each of the three sources.
  file.size = static_cast<int64_t>(file.bytes.size());
  file.width = optionalInt(body, "width").value_or(0);
  file.height = optionalInt(body, "height").value_or(0);
  if (auto thumb = optionalText(body, "thumb_base64")) {
    std::optional<std::string> decoded = kit::base64Decode(*thumb);
    if (!decoded) throw HttpError(400, "thumb_base64 is not base64", "bad_request");
    file.thumb = std::move(*decoded);
  } else if (file.kind == "photo") {
    file.thumb = thumbnailOf(file.bytes);
  }
  file.chat = chat->id;
  file.sender = sender;
  file.date = nowMs() / 1000;
  MessageOptions options;
  // The description goes into the message before the file has a message id, because addMessage is
  // what creates that id. The answer below describes the file again with the id set.
  options.extra = Json{{"file", fileJson(file)}};
  if (auto album = optionalText(body, "album"); album && !album->empty()) options.extra["album"] = *album;
  file.messageId = s.model.addMessage(chat->id, sender, optionalText(body, "caption").value_or(""), options).id;
  // Must be built before the next line, which moves the file into the store and leaves the local
  // one without its contents.
  Json answer{{"id", file.id}, {"size", file.size}, {"message", file.messageId}, {"file", fileJson(file)}};
  s.model.extra<FileStore>().files[file.id] = std::move(file);
  return Reply::ok(answer);
}

// The picture served for a link picture of "url": the given bytes with their "mime".
Reply addLinkPicture(Services& s, Request& request) {
  Json body = request.jsonObject();
  const std::optional<std::string> url = optionalText(body, "url");
  const std::optional<std::string> encoded = optionalText(body, "bytes_base64");
  if (!url || !encoded) throw HttpError(400, "url and bytes_base64 are needed", "bad_request");
  // Decoded before the store is touched, so bad input leaves a picture set earlier for this link
  // in place. A good request for the same link replaces it.
  std::optional<std::string> decoded = kit::base64Decode(*encoded);
  if (!decoded) throw HttpError(400, "bytes_base64 is not base64", "bad_request");
  s.model.extra<LinkPictures>().byLink[*url] = {std::move(*decoded), optionalText(body, "mime").value_or("image/png")};
  return Reply::ok(Json{{"url", *url}});
}

}  // namespace

// Goes from receipt to upload id to record, and gives null when either step finds nothing. The
// result points into the store and is not a copy, so do not keep it beyond the record's life
// there.
const UploadRecord* uploadByReceipt(Model& model, const std::string& receipt) {
  UploadStore& store = model.extra<UploadStore>();
  auto named = store.receipts.find(receipt);
  if (named == store.receipts.end()) return nullptr;
  auto found = store.uploads.find(named->second);
  return found == store.uploads.end() ? nullptr : &found->second;
}

std::string patternBytes(int64_t size) {
  // Both 0 and 2^31 are accepted. The check comes before the allocation, so a negative size never
  // turns into a huge unsigned one.
  if (size < 0 || size > (int64_t{1} << 31)) throw HttpError(400, "size out of range", "bad_request");
  std::string bytes(static_cast<size_t>(size), '\0');
  // The same size gives the same bytes on each call, so a test can work out what to expect. They
  // begin 3, 10, 17; byte 35 is 248 and byte 36 wraps to 4. The pattern repeats after 251 bytes,
  // so a chunk put at a wrong place shows unless the shift is a multiple of 251.
  for (int64_t i = 0; i < size; ++i) bytes[static_cast<size_t>(i)] = static_cast<char>((i * 7 + 3) % 251);
  return bytes;
}

// The handlers capture a pointer to the services, so these must outlive both routers. Reserving
// and renewing run inside a caller's chat; the HEAD and PUT calls that move the bytes are plain
// routes that rely on the ticket.
void addUploadRoutes(Router& api, Router& control, Services& services) {
  Services* s = &services;
  addChatRoute(api, services, "POST", "/uploads", [s](CallerChat& c, Request& r) { return reserve(*s, c, r); });
  addChatRoute(api, services, "POST", "/uploads/{upload}/ticket",
               [s](CallerChat& c, Request& r) { return renewTicket(*s, c, r); });
  api.add("HEAD", "/api/v1/uploads/{upload}", [s](Request& r) { return probe(*s, r); });
  api.add("PUT", "/api/v1/uploads/{upload}", [s](Request& r) { return receive(*s, r); });

  control.add("GET", "/_control/uploads", [s](Request&) { return listUploads(*s); });
  control.add("POST", "/_control/uploads/settings", [s](Request& r) { return changeSettings(*s, r); });
  control.add("POST", "/_control/accounts/{account}/limits", [s](Request& r) { return changeLimits(*s, r); });
  control.add("POST", "/_control/uploads/{upload}", [s](Request& r) { return cutUpload(*s, r); });
  control.add("POST", "/_control/files", [s](Request& r) { return addFile(*s, r); });
  control.add("POST", "/_control/link-images", [s](Request& r) { return addLinkPicture(*s, r); });
}

}  // namespace plimo::dev
