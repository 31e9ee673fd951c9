// Files, voice clips and media: multipart file and voice sends (and voice posts with a receipt of a
// resumable upload), file bytes with ranges and thumbnails, file links, link pictures, read-aloud
// speech, listened marks and transcripts, the speech voices, avatars of the account, of bots and of
// groups, and the shared items of a person chat.
#include <glib.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <tuple>

#include "tools/dev_service/caller_chat.h"
#include "tools/dev_service/file_store.h"
#include "tools/dev_service/picture_fixtures.h"
#include "tools/dev_service/model.h"
#include "tools/dev_service/model_social.h"
#include "tools/dev_service/multipart_form.h"
#include "tools/dev_service/router.h"
#include "tools/dev_service/routes.h"
#include "tools/dev_service/voice_bot.h"
#include "tools/dev_service/services.h"
#include "tools/dev_service/upload_store.h"

namespace plimo::dev {
namespace {

// Caps the messages in one answer of shared(). It counts messages that matched, not those looked
// at, so a page can reach far back in a chat with few files.
constexpr int64_t kSharedPage = 30;

// A 1x1 transparent PNG: what thumbnails, link pictures and avatars look like here.
const std::string& tinyPng() {
  // The lambda runs on the first call; later calls return the same string, so handing out a
  // reference is fine.
  static const std::string png = [] {
    gsize size = 0;
    guchar* data = g_base64_decode(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==", &size);
    // The length is passed because PNG data holds zero bytes, and a string built from the bare
    // pointer would stop at the first one. The string owns its copy, so GLib's buffer can be freed
    // right after.
    std::string bytes(reinterpret_cast<char*>(data), size);
    g_free(data);
    return bytes;
  }();
  return png;
}

// Links the two speech calls: startSpeech adds a session with its segment count, and speechSegment
// looks the sid up to check the index it is asked for.
struct SpeechState {
  std::map<std::string, int64_t> sessions;  // sid → segments
};

// Returns quietly for chats that are not groups. In a group the sender's account must have
// "group_files" set; a missing flag counts as false, and an unknown account is refused too. It
// throws, so the senders call it before they read or store anything.
void refuseGroupFiles(Services& s, const CallerChat& chat) {
  if (!chat.isGroup()) return;
  const Account* account = s.model.account(chat.caller.accountId);
  if (account == nullptr || !account->features.value("group_files", false)) {
    throw HttpError(400, "Nhóm chưa gửi được ảnh, video hay tệp.", "group_files_unsupported");
  }
}

// Keeps "not sent" apart from "sent but not a number": a missing part gives nullopt, while one
// that does not parse refuses the request with 400.
std::optional<int64_t> optionalNumberText(const std::vector<FormPart>& parts, const std::string& name) {
  const FormPart* part = findPart(parts, name);
  if (part == nullptr) return std::nullopt;
  std::optional<int64_t> value = parseInt64(part->bytes);
  if (!value) throw HttpError(400, "Yêu cầu không hợp lệ.", "bad_request");
  return value;
}

// A missing part and an empty one look the same to the caller, which suits fields whose empty
// value means "none".
std::string textPart(const std::vector<FormPart>& parts, const std::string& name) {
  const FormPart* part = findPart(parts, name);
  return part != nullptr ? part->bytes : "";
}

// Puts the bytes and their facts into the FileStore and returns a reference to the stored entry,
// not to the local. Senders need that: the message is built from the file's JSON, so the file must
// exist first, and its messageId can be filled in only once the message is made.
StoredFile& storeFile(Services& s, const CallerChat& chat, std::string name, std::string mime, std::string bytes,
                      std::string kind) {
  FileStore& store = s.model.extra<FileStore>();
  StoredFile file;
  file.id = newFileId();
  file.name = name.empty() ? "tệp" : std::move(name);
  file.mime = mime.empty() ? "application/octet-stream" : std::move(mime);
  // Reads file.mime, not the mime argument, which may have been moved from on the line before.
  // Voice sends pass their kind themselves, so a clip is not sorted by its MIME type.
  file.kind = kind.empty() ? fileKindOf(file.mime) : std::move(kind);
  // Must stay ahead of the move on the next line; afterwards the length of bytes can no longer be
  // relied on.
  file.size = static_cast<int64_t>(bytes.size());
  file.bytes = std::move(bytes);
  // A picture gets its thumbnail and its size, whichever road it came up by.
  if (file.kind == "photo") {
    file.thumb = thumbnailOf(file.bytes);
    std::tie(file.width, file.height) = pictureSizeOf(file.bytes);
  }
  file.chat = chat.chat->id;
  file.sender = chat.caller.accountId;
  // Milliseconds cut down to whole seconds: 1700000000999 becomes 1700000000.
  file.date = nowMs() / 1000;
  // The key gets its own copy because the same statement that uses it moves from file.
  std::string id = file.id;
  return store.files[id] = std::move(file);
}

// Makes one message for each "file" part. The form checks come before the first storeFile call, so
// a form refused for its size, a missing file or a bad reply number leaves no file and no message
// behind.
Reply sendFiles(Services& s, CallerChat& chat, Request& request) {
  refuseGroupFiles(s, chat);
  std::vector<FormPart> parts = parseMultipartForm(request);
  const Account* account = s.model.account(chat.caller.accountId);
  // These point into parts, which must therefore stay alive and unchanged until the loop below has
  // stored the files.
  std::vector<const FormPart*> files;
  for (const FormPart& part : parts) {
    if (part.name != "file") continue;
    // One file over the account's limit refuses the whole send, the smaller files with it. A file
    // of exactly fileBytes bytes passes.
    if (account != nullptr && static_cast<int64_t>(part.bytes.size()) > account->fileBytes) {
      throw HttpError(413, "Tệp vượt kích thước cho phép.", "file_too_large");
    }
    files.push_back(&part);
  }
  if (files.empty()) throw HttpError(400, "Chưa có tệp nào.", "no_file");
  std::string caption = textPart(parts, "caption");
  std::optional<int64_t> replyTo = optionalNumberText(parts, "reply_to");
  std::string clientId = textPart(parts, "client_id");
  // Asked before anything is stored, so a send recognised as a repeat gets the earlier answer and
  // adds no second set of files.
  if (std::optional<Reply> repeated = repeatedFileSend(s, chat, clientId)) return *repeated;
  // Only a send of two or more files gets an album id. The messages share it, which is what ties
  // them together.
  std::string album = files.size() > 1 ? "al" + randomHex(6) : "";
  Json messages = Json::array();
  for (size_t i = 0; i < files.size(); ++i) {
    StoredFile& file = storeFile(s, chat, files[i]->fileName.value_or(""), files[i]->contentType, files[i]->bytes, "");
    MessageOptions options;
    // The client id, the reply and the caption go on the first message alone. With three files and
    // the caption "Hi", the texts are "Hi", "" and "", and all three carry the same album id.
    if (i == 0) {
      options.clientId = clientId;
      options.replyTo = replyTo.value_or(0);
    }
    options.extra = Json{{"file", fileJson(file)}};
    if (!album.empty()) options.extra["album"] = album;
    const Message& message = s.model.addMessage(chat.chat->id, chat.caller.accountId, i == 0 ? caption : "", options);
    file.messageId = message.id;
    messages.push_back(s.model.messageJson(message, chat.caller.accountId));
  }
  // Done after the loop, so what is recorded under the client id is the full list of messages and
  // not a part of it.
  recordFileSend(s, chat, clientId, messages);
  return Reply::ok(Json{{"messages", messages}});
}

// The starting state of a clip. "pending" says a transcript was asked for and "off" that it was
// not; retryTranscript and editTranscript later set "ok", and listened() flips the last flag.
Json voiceFacts(int64_t durationMs, const std::string& waveform, bool autoText) {
  return Json{{"duration_ms", durationMs},
              {"waveform", waveform},
              {"transcript", Json{{"status", autoText ? "pending" : "off"},
                                  {"text", ""},
                                  {"language", ""},
                                  {"edited", false},
                                  {"source", ""}}},
              {"listened", false}};
}

// Takes a clip in two ways, as a multipart form with the bytes or as JSON naming a finished
// upload. Both branches fill the same locals and store the file; the message is then built once,
// below, for either.
Reply sendVoice(Services& s, CallerChat& chat, Request& request) {
  refuseGroupFiles(s, chat);
  std::string contentType = request.header("Content-Type").value_or("");
  int64_t durationMs = 0;
  std::string waveform;
  bool autoText = false;
  bool voiceMode = false;
  std::optional<int64_t> replyTo;
  std::string clientId;
  // Each branch sets this or leaves by a return or a throw, so it is not null where the code after
  // the branches uses it.
  StoredFile* file = nullptr;
  // A search pinned to position 0 is a starts-with test, so a value with a boundary after the type
  // still matches. With no Content-Type the text is empty and the body is read as JSON.
  if (contentType.rfind("multipart/", 0) == 0) {
    std::vector<FormPart> parts = parseMultipartForm(request);
    const FormPart* clip = findPart(parts, "file");
    std::optional<int64_t> duration = optionalNumberText(parts, "duration_ms");
    if (clip == nullptr || !duration) throw HttpError(400, "Yêu cầu không hợp lệ.", "bad_request");
    durationMs = *duration;
    waveform = textPart(parts, "waveform");
    // The form has no booleans: exactly "1" means yes, and other text such as "true" counts as no.
    autoText = textPart(parts, "auto_text") == "1";
    voiceMode = textPart(parts, "voice_mode") == "1";
    replyTo = optionalNumberText(parts, "reply_to");
    clientId = textPart(parts, "client_id");
    // Has to come before storeFile, or a repeated post would store the clip a second time.
    if (auto repeat = repeatedVoice(s, chat, clientId)) return *repeat;
    file = &storeFile(s, chat, clip->fileName.value_or("voice.m4a"), clip->contentType, clip->bytes, "voice");
  } else {
    Json body = request.jsonObject();
    const UploadRecord* upload = uploadByReceipt(s.model, requireText(body, "file_receipt"));
    // A receipt is good only in the chat it was uploaded for. One from another chat gets the same
    // answer as an unknown one.
    if (upload == nullptr || upload->chat != chat.chat->id) {
      throw HttpError(400, "Biên nhận tải lên không hợp lệ.", "bad_receipt");
    }
    durationMs = requireInt(body, "duration_ms");
    waveform = optionalText(body, "waveform").value_or("");
    autoText = flag(body, "auto_text");
    voiceMode = flag(body, "voice_mode");
    replyTo = optionalInt(body, "reply_to");
    clientId = optionalText(body, "client_id").value_or("");
    if (auto repeat = repeatedVoice(s, chat, clientId)) return *repeat;
    file = &storeFile(s, chat, upload->name, upload->mime, upload->bytes, "voice");
  }
  // The voice facts are added to this JSON, which goes into the message, and not to the
  // StoredFile. voiceOf finds them there when the listened mark or the transcript changes.
  Json fileObject = fileJson(*file);
  fileObject["voice"] = voiceFacts(durationMs, waveform, autoText);
  MessageOptions options;
  options.clientId = clientId;
  options.replyTo = replyTo.value_or(0);
  options.extra = Json{{"file", fileObject}};
  // The key is left out when the mode is off, rather than sent as false.
  if (voiceMode) options.extra["voice_mode"] = true;
  const Message& message = s.model.addMessage(chat.chat->id, chat.caller.accountId, "", options);
  file->messageId = message.id;
  Json answer = s.model.messageJson(message, chat.caller.accountId);
  recordVoiceSend(s, chat, clientId, answer);
  return Reply::ok(Json{{"message", answer}});
}

// The service's answer to a member of the chat of a file that was deleted: gone for good, unlike a
// file that was never there or is in someone else's chat (404).
std::optional<Reply> deletedFileAnswer(Services& s, const Caller& caller, const std::string& id) {
  const FileStore& store = s.model.extra<FileStore>();
  auto dropped = store.dropped.find(id);
  // An empty result means "no special answer": the caller goes on to visibleFile, which decides
  // between the file and a 404.
  if (dropped == store.dropped.end()) return std::nullopt;
  const Chat* chat = s.model.chat(dropped->second);
  // Someone outside the chat is not told that the file once existed. The 410 is kept for members.
  if (chat == nullptr || !s.model.isMember(*chat, caller.accountId)) return std::nullopt;
  // The code is the same "file_gone" that visibleFile uses for its 404, so clients tell the two
  // cases apart by the status or by "gone".
  return Reply::json(410, Json{{"error", "Tệp không còn nữa."}, {"code", "file_gone"}, {"gone", true}});
}

// The stored file, visible to the caller through one of their chats.
const StoredFile& visibleFile(Services& s, const Caller& caller, const std::string& id) {
  FileStore& store = s.model.extra<FileStore>();
  auto found = store.files.find(id);
  // An unknown id and a file whose chat is gone both leave chat null, so they end in the same 404
  // as a file in a chat the caller is not in.
  const Chat* chat = found == store.files.end() ? nullptr : s.model.chat(found->second.chat);
  if (chat == nullptr || !s.model.isMember(*chat, caller.accountId)) {
    throw HttpError(404, "Tệp không còn nữa.", "file_gone");
  }
  return found->second;
}

Reply fileBytes(Services& s, Request& request) {
  Caller caller = s.auth.require(request);
  // Must run before visibleFile, which would throw a 404 for an id no longer among the stored
  // files and hide the 410.
  if (auto gone = deletedFileAnswer(s, caller, request.params["file"])) return *gone;
  const StoredFile& file = visibleFile(s, caller, request.params["file"]);
  if (request.query.count("thumb") && request.query["thumb"] == "1") {
    // Thumbnails return here, so the download and range handling below does not apply to them.
    // Files stored without one, such as voice clips, get the 1x1 picture.
    return Reply::text(200, file.thumb.empty() ? tinyPng() : file.thumb, "image/png");
  }
  Reply reply = Reply::text(200, file.bytes, file.mime);
  if (request.query.count("download") && request.query["download"] == "1") {
    reply.headers.push_back({"Content-Disposition", "attachment"});
  }
  // A single "bytes=a-b" range; anything else gets the whole file.
  if (auto range = request.header("Range"); range && range->rfind("bytes=", 0) == 0) {
    std::string spec = range->substr(6);
    size_t dash = spec.find('-');
    std::optional<int64_t> first = dash == std::string::npos ? std::nullopt : parseInt64(spec.substr(0, dash));
    std::optional<int64_t> last = dash == std::string::npos ? std::nullopt : parseInt64(spec.substr(dash + 1));
    int64_t size = static_cast<int64_t>(file.bytes.size());
    if (first && *first >= 0 && *first < size) {
      // Both ends are inclusive, and a last byte past the end is pulled back. For a file of 1000
      // bytes, "bytes=900-2000" gives end 999, a body of 100 bytes and "bytes 900-999/1000".
      int64_t end = last ? std::min(*last, size - 1) : size - 1;
      // A range that runs backwards, such as "bytes=50-10", is ignored and the whole file goes out
      // with status 200.
      if (end >= *first) {
        reply.status = 206;
        reply.body = file.bytes.substr(static_cast<size_t>(*first), static_cast<size_t>(end - *first + 1));
        reply.headers.push_back({"Content-Range", "bytes " + std::to_string(*first) + "-" + std::to_string(end) + "/" +
                                                      std::to_string(size)});
      }
    } else if (first) {
      // The start lies at or past the end of the file. The reply is replaced as a whole, so the
      // file's bytes and any download header go with it. For an empty file even a start of 0 lands
      // here.
      reply = Reply::error(416, "Khoảng byte không hợp lệ.", "bad_range");
    }
  }
  return reply;
}

Reply fileLink(Services& s, Request& request) {
  Caller caller = s.auth.require(request);
  if (auto gone = deletedFileAnswer(s, caller, request.params["file"])) return *gone;
  const StoredFile& file = visibleFile(s, caller, request.params["file"]);
  // GLib allocates the escaped text, so it is freed once the URL string has copied it.
  char* escaped = g_uri_escape_string(file.id.c_str(), nullptr, FALSE);
  std::string url = s.origin + "/api/v1/files/" + escaped + "?link=" + randomHex(8);
  g_free(escaped);
  return Reply::ok(Json{{"url", url}});
}

Reply linkImage(Services& s, Request& request) {
  s.auth.require(request);
  auto link = request.query.find("u");
  // The link must begin with one of the two schemes in lower case; a missing "u" gets the same
  // 400.
  if (link == request.query.end() ||
      (link->second.rfind("http://", 0) != 0 && link->second.rfind("https://", 0) != 0)) {
    throw HttpError(400, "Địa chỉ không hợp lệ.", "bad_url");
  }
  const LinkPictures& pictures = s.model.extra<LinkPictures>();
  // Nothing is fetched from the network. The picture is looked up by the exact link text, and an
  // unknown link still gets status 200 with the 1x1 picture.
  if (auto found = pictures.byLink.find(link->second); found != pictures.byLink.end()) {
    return Reply::text(200, found->second.bytes, found->second.mime);
  }
  return Reply::text(200, tinyPng(), "image/png");
}

Reply startSpeech(Services& s, CallerChat& chat, Request& request) {
  const Message& message = messageInChat(s, *chat.chat, request.intParam("message"));
  Json body = request.jsonObject();
  std::string voice = optionalText(body, "voice").value_or("mira_sol");
  // Older-style names are mapped to ids: "female" or an empty text becomes "mira_sol" and "male"
  // becomes "beno_lak". Other names are echoed in the answer as they came.
  if (voice.empty() || voice == "female") voice = "mira_sol";
  if (voice == "male") voice = "beno_lak";
  int64_t segments = speechSegmentsOf(s, message.id, message.text);
  std::string sid = "s" + randomHex(8);
  // The count is fixed at this point, and later segment requests are checked against it rather
  // than against the message's text.
  s.model.extra<SpeechState>().sessions[sid] = segments;
  return Reply::ok(Json{{"sid", sid}, {"segments", segments}, {"voice", voice}, {"links", Json::array()}, {"stream", true}});
}

Reply speechSegment(Services& s, CallerChat&, Request& request) {
  auto& sessions = s.model.extra<SpeechState>().sessions;
  auto found = sessions.find(request.params["sid"]);
  std::optional<int64_t> index = parseInt64(request.params["index"]);
  // Indexes start at 0, so a session of 3 segments serves 0, 1 and 2. The session and the index
  // are tested first because the last comparison reads through both.
  if (found == sessions.end() || !index || *index < 0 || *index >= found->second) {
    throw HttpError(404, "Không tìm thấy đoạn đọc.", "speech_not_found");
  }
  return Reply::text(200, speechSegmentAudio(*index, speechSegmentMs(s)), "audio/wav");
}

// Returns a pointer into the message's own JSON, so what callers write through it changes the
// message itself. It is not null: a message without voice facts throws a 400.
Json* voiceOf(Message& message) {
  // Both keys are tested first, since [] on a JSON object that can be changed would add a missing
  // key.
  if (!message.extra.contains("file") || !message.extra["file"].contains("voice")) {
    throw HttpError(400, "Tin nhắn không phải tin nhắn thoại.", "not_voice");
  }
  return &message.extra["file"]["voice"];
}

Reply listened(Services& s, CallerChat& chat, Request& request) {
  Message& message = messageInChat(s, *chat.chat, request.intParam("message"));
  (*voiceOf(message))["listened"] = true;
  return Reply::ok(Json{{"ok", true}});
}

Reply retryTranscript(Services& s, CallerChat& chat, Request& request) {
  Message& message = messageInChat(s, *chat.chat, request.intParam("message"));
  (*voiceOf(message))["transcript"] = Json{{"status", "ok"},
                                           {"text", "Đây là bản chép lời thử."},
                                           {"language", "vi"},
                                           {"edited", false},
                                           {"source", "auto"}};
  return Reply::ok(Json{{"message", s.model.messageJson(message, chat.caller.accountId)}});
}

Reply editTranscript(Services& s, CallerChat& chat, Request& request) {
  Message& message = messageInChat(s, *chat.chat, request.intParam("message"));
  Json body = request.jsonObject();
  // A reference, so the assignments below land in the message. Language and source are not touched
  // and keep what they held.
  Json& transcript = (*voiceOf(message))["transcript"];
  transcript["status"] = "ok";
  transcript["text"] = requireText(body, "text");
  transcript["edited"] = true;
  return Reply::ok(Json{{"message", s.model.messageJson(message, chat.caller.accountId)}});
}

const Json& voiceList() {
  static const Json voices = Json::array({
      Json{{"id", "mira_sol"}, {"name", "Mira Sol"}, {"gender", "female"}, {"region", "bac"}},
      Json{{"id", "nela_pim"}, {"name", "Nela Pim"}, {"gender", "female"}, {"region", "bac"}},
      Json{{"id", "kora_dep"}, {"name", "Kora Dep"}, {"gender", "female"}, {"region", "nam"}},
      Json{{"id", "tavo_rin"}, {"name", "Tavo Rin"}, {"gender", "female"}, {"region", "nam"}},
      Json{{"id", "beno_lak"}, {"name", "Beno Lak"}, {"gender", "male"}, {"region", "bac"}},
      Json{{"id", "saro_vel"}, {"name", "Saro Vel"}, {"gender", "male"}, {"region", "bac"}},
      Json{{"id", "lumi_tok"}, {"name", "Lumi Tok"}, {"gender", "male"}, {"region", "nam"}},
      Json{{"id", "dari_wen"}, {"name", "Dari Wen"}, {"gender", "male"}, {"region", "nam"}},
      Json{{"id", "hana_vy"}, {"name", "Hana Vy"}, {"gender", "female"}, {"region", "trung"},
           {"description", "Giọng đọc tin tức"}},
  });
  return voices;
}

Reply voices(Services& s, Request& request) {
  // Called for its sign-in check alone; the caller it returns is not needed.
  s.auth.require(request);
  return Reply::ok(Json{{"voices", voiceList()}, {"default", "mira_sol"}});
}

Reply voiceSample(Services& s, Request& request) {
  s.auth.require(request);
  const std::string& id = request.params["voice"];
  for (const Json& voice : voiceList()) {
    // The id only decides between a sample and a 404; the listed voices share one and the same
    // audio.
    if (voice["id"] == id) return Reply::text(200, voiceSampleAudio(), "audio/wav");
  }
  throw HttpError(404, "Không tìm thấy giọng đọc.", "voice_not_found");
}

// Where an avatar lives: the account itself, a bot, or a group the caller belongs to.
struct AvatarTarget {
  Account* account = nullptr;  // the caller or the bot
  std::string key;             // FileStore::avatars key for groups
  const Chat* group = nullptr;
};

// Works out whose avatar a request is about from the placeholder in its route: {bot}, {group}, or
// neither for the caller. The result has either account or group set, never both, and the key goes
// with a group. setAvatar and tellAvatar rely on that.
AvatarTarget avatarTarget(Services& s, Request& request) {
  Caller caller = s.auth.require(request);
  AvatarTarget target;
  if (request.params.count("bot")) {
    Account* bot = s.model.account(request.intParam("bot"));
    // The account must be marked as a bot, so a person's id in this route is answered as not
    // found.
    if (bot == nullptr || !bot->bot) throw HttpError(404, "Không tìm thấy bot.", "bot_not_found");
    target.account = bot;
  } else if (request.params.count("group")) {
    int64_t group = request.intParam("group");
    // Groups are looked up under negative chat ids: group 5 is asked for as -(kGroupBase + 5),
    // while its avatar is kept under "group:5".
    target.group = s.model.chatSeenAs(caller.accountId, -(kGroupBase + group));
    if (target.group == nullptr) throw HttpError(404, "Không tìm thấy cuộc trò chuyện.", "chat_not_found");
    target.key = "group:" + std::to_string(group);
  } else {
    target.account = s.model.account(caller.accountId);
    if (target.account == nullptr) throw Auth::unauthorized();
  }
  return target;
}

// Everyone who shares a chat with the owner hears of the new avatar ("avatar" with the id each of them
// knows the owner by), the owner's own sessions among them.
void tellAvatar(Services& s, const AvatarTarget& target, const std::string& avatar) {
  // Holds the accounts already told, so someone who shares three chats with the owner gets one
  // frame and not three.
  std::set<int64_t> told;
  auto tell = [&](int64_t member, int64_t id) {
    if (told.insert(member).second) pushFrame(s, member, Json{{"type", "avatar"}, {"id", id}, {"avatar", avatar}});
  };
  if (target.group != nullptr) {
    // The id is worked out for each member, because the same group can go by a different id for
    // each of them.
    for (int64_t member : target.group->members) tell(member, s.model.visibleChatId(*target.group, member));
    return;
  }
  const int64_t owner = target.account->id;
  // Told before the chats are walked, so an owner without any chat still hears of the change.
  tell(owner, owner);
  for (const Chat* chat : s.model.chatsOf(owner)) {
    for (int64_t member : chat->members) tell(member, owner);
  }
}

// An empty avatar means removal. An account keeps its avatar in its own field, where the empty
// text is simply stored; a group has an entry in the FileStore, which is erased. The change is
// made before the frames go out.
void setAvatar(Services& s, const AvatarTarget& target, const std::string& avatar) {
  if (target.account != nullptr) {
    target.account->avatar = avatar;
  } else if (avatar.empty()) {
    s.model.extra<FileStore>().avatars.erase(target.key);
  } else {
    s.model.extra<FileStore>().avatars[target.key] = avatar;
  }
  tellAvatar(s, target, avatar);
}

Reply uploadAvatar(Services& s, Request& request) {
  AvatarTarget target = avatarTarget(s, request);
  std::vector<FormPart> parts = parseMultipartForm(request);
  const FormPart* photo = findPart(parts, "photo");
  if (photo == nullptr || photo->bytes.empty()) throw HttpError(400, "Chưa có ảnh.", "no_photo");
  // The limit is 10 MiB, 10485760 bytes, and a picture of exactly that size passes.
  if (photo->bytes.size() > 10 * 1024 * 1024) throw HttpError(413, "Ảnh quá lớn.", "photo_too_large");
  std::string avatar = "u" + randomHex(12);
  // The picture is stored before setAvatar announces its id, so a client that asks for it on
  // receiving the frame finds it. Each upload gets a new random id, so a changed picture also has
  // a changed address.
  s.model.extra<FileStore>().avatarPictures[avatar] = photo->bytes;
  setAvatar(s, target, avatar);
  return Reply::ok(Json{{"avatar", avatar}});
}

Reply presetAvatar(Services& s, Request& request) {
  AvatarTarget target = avatarTarget(s, request);
  std::string chosen = requireText(request.jsonObject(), "avatar");
  // "preset:" is 7 characters long, so a size of 7 means no name follows, and the limit of 71
  // leaves 64 for the name.
  if (chosen.rfind("preset:", 0) != 0 || chosen.size() == 7 || chosen.size() > 71) {
    throw HttpError(400, "Ảnh đại diện không hợp lệ.", "bad_avatar");
  }
  // "preset:sun" becomes "p-sun". No picture is stored for it here.
  std::string avatar = "p-" + chosen.substr(7);
  setAvatar(s, target, avatar);
  return Reply::ok(Json{{"avatar", avatar}});
}

Reply removeAvatar(Services& s, Request& request) {
  setAvatar(s, avatarTarget(s, request), "");
  return Reply::ok(Json{{"ok", true}});
}

// "<avatar id>-<variant>.<png|jpg>": an uploaded picture as it was sent (for both variants), anything
// else the stand-in picture.
Reply avatarPicture(Services& s, Request& request) {
  const std::string& file = request.params.at("file");
  // The last dash is the one before the variant, as the id may hold a dash itself: "p-sun-big.png"
  // must give "p-sun", not "p".
  const size_t dash = file.rfind('-');
  const std::map<std::string, std::string>& uploaded = s.model.extra<FileStore>().avatarPictures;
  auto found = dash == std::string::npos ? uploaded.end() : uploaded.find(file.substr(0, dash));
  if (found == uploaded.end()) return Reply::text(200, tinyPng(), "image/png");
  // The type comes from the first four bytes of the picture and not from the extension asked for.
  // What does not start like a PNG is sent as JPEG.
  const bool png = found->second.rfind("\x89PNG", 0) == 0;
  return Reply::text(200, found->second, png ? "image/png" : "image/jpeg");
}

Reply shared(Services& s, CallerChat& chat, Request& request) {
  std::string type = request.query.count("type") ? request.query["type"] : "";
  if (type != "media" && type != "files" && type != "links") throw HttpError(400, "Loại không hợp lệ.", "bad_type");
  std::optional<int64_t> before;
  if (request.query.count("before")) {
    before = parseInt64(request.query["before"]);
    if (!before) throw HttpError(400, "Yêu cầu không hợp lệ.", "bad_request");
  }
  Json messages = Json::array();
  std::vector<const Message*> all = s.model.messages(chat.chat->id);
  // Walks the list from its end and stops at a full page, so the answer is in the reverse of the
  // chat's order.
  for (auto it = all.rbegin(); it != all.rend() && static_cast<int64_t>(messages.size()) < kSharedPage; ++it) {
    const Message& message = **it;
    // The bound is exclusive: with before=120, message 120 itself is left out, so a client can
    // pass the last id it received without getting that message twice.
    if (message.deleted || (before && message.id >= *before)) continue;
    // The two arms make a temporary copy, and binding it to a const reference keeps it alive to
    // the end of the loop body.
    const Json& file = message.extra.contains("file") ? message.extra["file"] : Json();
    std::string kind = file.is_object() ? file.value("kind", "") : "";
    // Voice clips have the kind "voice", which is in neither list, so they appear under neither
    // "media" nor "files". Links are found by "http" in the text, which covers both schemes and
    // also the captions of files.
    bool wanted = type == "media"   ? (kind == "photo" || kind == "video")
                  : type == "files" ? (kind == "document" || kind == "audio")
                                    : message.text.find("http") != std::string::npos;
    if (wanted) messages.push_back(s.model.messageJson(message, chat.caller.accountId));
  }
  return Reply::ok(Json{{"messages", messages}});
}

}  // namespace

// Sends one finished upload as a message. It lies outside the unnamed namespace so that other
// sources can call it, and it takes the request's JSON already parsed.
Reply sendFileByReceipt(Services& s, const CallerChat& chat, const Json& body) {
  refuseGroupFiles(s, chat);
  const UploadRecord* upload = uploadByReceipt(s.model, requireText(body, "file_receipt"));
  if (upload == nullptr || upload->chat != chat.chat->id) {
    throw HttpError(400, "Biên nhận tải lên không hợp lệ.", "bad_receipt");
  }
  std::string clientId = optionalText(body, "client_id").value_or("");
  // A repeated post of the same client id is answered with the message already made.
  if (!clientId.empty()) {
    for (const Message* old : s.model.messages(chat.chat->id)) {
      // The sender is compared as well, because client ids are chosen by clients and two members
      // may use the same one.
      if (old->sender == chat.caller.accountId && old->clientId == clientId) {
        return Reply::ok(Json{{"message", s.model.messageJson(*old, chat.caller.accountId)}});
      }
    }
  }
  // The upload's bytes are copied, not moved, so its record stays whole.
  StoredFile& file = storeFile(s, chat, upload->name, upload->mime, upload->bytes, "");
  MessageOptions options;
  options.clientId = clientId;
  options.replyTo = optionalInt(body, "reply_to").value_or(0);
  options.extra = Json{{"file", fileJson(file)}};
  // Files sent this way arrive one per call, so the client names the album that joins them;
  // sendFiles makes up the id itself.
  if (std::optional<std::string> album = optionalText(body, "album"); album && !album->empty()) {
    options.extra["album"] = *album;
  }
  const std::string caption = optionalText(body, "caption").value_or("");
  const Message& message = s.model.addMessage(chat.chat->id, chat.caller.accountId, caption, options);
  file.messageId = message.id;
  Json answer{{"message", s.model.messageJson(message, chat.caller.accountId)}};
  if (chat.isPerson()) answer["peer_needs_update"] = false;
  return Reply::ok(answer);
}

// The handlers keep a pointer to services, which must outlive the router. They capture s and fn by
// value because they run after this function has returned; the two helpers capture by reference,
// as they are used only within it.
void addMediaRoutes(Router& router, Services& services) {
  Services* s = &services;
  auto chatRoute = [&](const char* method, const char* suffix, Reply (*fn)(Services&, CallerChat&, Request&)) {
    addChatRoute(router, services, method, suffix, [s, fn](CallerChat& c, Request& r) { return fn(*s, c, r); });
  };
  auto route = [&](const char* method, const std::string& path, Reply (*fn)(Services&, Request&)) {
    router.add(method, path, [s, fn](Request& r) { return fn(*s, r); });
  };
  chatRoute("POST", "/files", sendFiles);
  chatRoute("POST", "/voice", sendVoice);
  chatRoute("POST", "/messages/{message}/speech", startSpeech);
  chatRoute("GET", "/speech/{sid}/{index}", speechSegment);
  chatRoute("POST", "/messages/{message}/listened", listened);
  chatRoute("POST", "/messages/{message}/transcript/retry", retryTranscript);
  chatRoute("POST", "/messages/{message}/transcript", editTranscript);
  route("GET", "/api/v1/files/{file}", fileBytes);
  route("POST", "/api/v1/files/{file}/link", fileLink);
  route("GET", "/api/v1/linkimage", linkImage);
  route("GET", "/api/v1/voices", voices);
  route("GET", "/api/v1/voices/{voice}/sample", voiceSample);
  // The three paths share their handlers. The placeholder names matter: avatarTarget looks for
  // "bot" and "group" among the parameters to tell the paths apart.
  for (std::string path : {"/api/v1/me/avatar", "/api/v1/mybots/{bot}/avatar", "/api/v1/groups/{group}/avatar"}) {
    route("POST", path, uploadAvatar);
    route("PUT", path, presetAvatar);
    route("DELETE", path, removeAvatar);
  }
  route("GET", "/avatars/{file}", avatarPicture);
  // Registered by hand because the path is written out in full here and not as a suffix for
  // addChatRoute, so the handler has to resolve the chat itself before calling shared().
  router.add("GET", "/api/v1/people/{person}/shared", [s](Request& r) {
    CallerChat chat = resolveCallerChat(*s, r);
    return shared(*s, chat, r);
  });
}

}  // namespace plimo::dev
