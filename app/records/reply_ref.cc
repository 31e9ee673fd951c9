/*
 * Builds, stores and words the quote shown with a reply. A reference comes from a loaded message
 * or from JSON and takes one of four forms: full, deleted, hidden or id only. replyAuthor and
 * replyPreview then turn it into display text. toJson has no branch for the id-only form, so a
 * caller must test idOnly first; otherwise it is written like a full reference with empty text.
 */
#include "app/records/reply_ref.h"

#include <algorithm>

#include "app/kit/json_read.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/records/chat_message.h"
#include "app/records/plain_text.h"

namespace plimo {

namespace {

// Counted in code points, not bytes, so the cut cannot split a UTF-8 character: 200 times "ế"
// (U+1EBF) is 600 bytes and is kept whole.
constexpr size_t kQuoteCodePoints = 200;

// The reduced file a reference carries: no type, size or dimensions, and of its voice facts only
// the duration.
std::optional<ChatFile> referenceFile(const Json& value, int64_t chatId) {
  // The id is the one required member; without it the file is dropped, but fromJson still returns
  // the reference.
  std::optional<std::string> id = kit::asString(kit::memberOrNull(value, "id"));
  if (!id) return std::nullopt;
  ChatFile file;
  // toJson does not write the chat id, so it has to be supplied again on each read.
  file.botId = chatId;
  file.id = std::move(*id);
  file.kind = kit::stringOr(value, "kind", "document");
  file.name = kit::stringOr(value, "name");
  file.hasThumb = kit::flag(value, "thumb");
  file.fromStranger = kit::flag(value, "from_stranger");
  file.gone = kit::flag(value, "gone");
  if (file.kind == "voice" || file.kind == "audio") {
    if (std::optional<int64_t> duration = kit::asInt(kit::memberOrNull(value, "duration_ms"))) {
      file.voice = VoiceInfo{.durationMs = *duration};
    }
  }
  return file;
}

}  // namespace

ReplyRef ReplyRef::idOnlyRef(int64_t id) { return ReplyRef{.id = id, .idOnly = true}; }

ReplyRef ReplyRef::deletedRef(int64_t id) { return ReplyRef{.id = id, .deleted = true}; }

ReplyRef ReplyRef::hiddenRef(int64_t id) { return ReplyRef{.id = id, .hidden = true}; }

ReplyRef ReplyRef::fromMessage(const ChatMessage& message, std::string_view authorName) {
  // The file is copied whole here and reduced only by toJson, so this reference need not compare
  // equal to itself after a trip through JSON.
  return ReplyRef{
      .id = message.id,
      .fromBot = message.fromBot,
      .name = std::string(authorName),
      .text = kit::truncateCodePoints(message.text, kQuoteCodePoints),
      .file = message.file,
      .album = message.album.has_value(),
      .card = message.card.has_value(),
  };
}

std::optional<ReplyRef> ReplyRef::fromJson(const Json& reply, int64_t chatId, std::optional<int64_t> replyTo) {
  // A reply that is not null decides alone: when its id is unusable the result is none, with no
  // fallback to replyTo.
  if (!reply.is_null()) {
    std::optional<int64_t> id = kit::asInt(kit::memberOrNull(reply, "id"));
    if (!id || *id <= 0) return std::nullopt;
    // Deleted is tested before hidden, so it wins when both are set. Either way the name, text and
    // file sent along are ignored.
    if (kit::flag(reply, "deleted")) return deletedRef(*id);
    if (kit::flag(reply, "hidden")) return hiddenRef(*id);
    ReplyRef ref;
    ref.id = *id;
    // A missing or unknown sender counts as the user.
    ref.fromBot = kit::asString(kit::memberOrNull(reply, "sender")) == "bot";
    ref.name = kit::stringOr(reply, "name");
    ref.text = kit::stringOr(reply, "text");
    ref.album = kit::flag(reply, "album");
    ref.card = kit::asString(kit::memberOrNull(kit::memberOrNull(reply, "card"), "type")) == "plan";
    if (const Json& file = kit::memberOrNull(reply, "file"); file.is_object()) ref.file = referenceFile(file, chatId);
    return ref;
  }
  if (replyTo && *replyTo > 0) return idOnlyRef(*replyTo);
  return std::nullopt;
}

Json ReplyRef::toJson() const {
  Json out = Json::object();
  out["id"] = id;
  // These two forms stop after the id and the flag, so content left in the other fields is not
  // written out.
  if (deleted) {
    out["deleted"] = true;
    return out;
  }
  if (hidden) {
    out["hidden"] = true;
    return out;
  }
  out["sender"] = fromBot ? "bot" : "user";
  if (!name.empty()) out["name"] = name;
  out["text"] = text;
  if (album) out["album"] = true;
  if (card) out["card"] = Json{{"type", "plan"}};
  if (file) {
    Json f = Json::object();
    f["id"] = file->id;
    f["kind"] = file->kind;
    f["name"] = file->name;
    f["thumb"] = file->hasThumb;
    if (file->fromStranger) f["from_stranger"] = true;
    if (file->gone) f["gone"] = true;
    if (file->voice) f["duration_ms"] = file->voice->durationMs;
    out["file"] = std::move(f);
  }
  return out;
}

bool canReplyTo(const ChatMessage& message, bool chatBlocked) {
  // An id of 0 or below is refused because fromJson would reject a reference to it.
  if (chatBlocked || message.id <= 0 || message.pending) return false;
  return message.kindHint != "receipt" && message.kindHint != "status";
}

std::string replyAuthor(const ReplyRef& reply, std::string_view chatName, bool isGroup) {
  // The group test comes first: there chatName names the whole group, not an author, so the
  // carried name is used even for the user's own message.
  if (isGroup) return reply.name;
  if (reply.fromBot) return std::string(chatName);
  return std::string(tr("chính mình"));
}

std::string replyPreview(const ReplyRef& reply) {
  // Text outranks attachments, so a photo with a caption shows the caption. Text of nothing but
  // white space falls through to the labels below.
  std::string line = plainText(reply.text);
  std::replace(line.begin(), line.end(), '\n', ' ');
  if (!kit::isBlank(line)) return line;
  // Tested before the file, so an album that also carries a file is still labelled as an album.
  if (reply.album) return std::string(tr("Album"));
  // The card label is used only when there is no file. With neither, as in a deleted, hidden or
  // id-only reference, the result is empty.
  if (!reply.file) return reply.card ? std::string(tr("Kế hoạch")) : std::string();
  const ChatFile& file = *reply.file;
  if (file.kind == "photo") return std::string(tr("Ảnh"));
  if (file.kind == "video" || file.isVideo()) return std::string(tr("Video"));
  // Kind "audio" does not match and gets the file label with its name, even when a duration is
  // known.
  if (file.kind == "voice") {
    std::optional<int64_t> duration;
    if (file.voice) duration = file.voice->durationMs;
    return trf("Tin thoại · {d}", {{"d", formatVoiceDuration(duration)}});
  }
  return trf("Tệp · {name}", {{"name", file.name}});
}

}  // namespace plimo
