/*
 * Converts a message's file between JSON and ChatFile and decides whether it plays as video. The
 * chat id comes from the caller and toJson does not write it, so reading the JSON back needs the
 * same id passed again. The video test works from the lower-cased type and name, with `kind` able
 * to rule a file out but not in.
 */
#include "app/records/chat_file.h"

#include <array>

#include "app/kit/json_read.h"
#include "app/kit/text.h"

namespace plimo {

namespace {

constexpr std::array<std::string_view, 4> kVideoEndings = {".mp4", ".m4v", ".mov", ".webm"};
constexpr std::array<std::string_view, 4> kVideoTypes = {"video/mp4", "video/webm", "video/quicktime",
                                                         "video/x-m4v"};

// Expects a name already in lower case, since the endings are compared byte for byte.
bool hasVideoEnding(std::string_view name) {
  for (std::string_view ending : kVideoEndings) {
    if (name.ends_with(ending)) return true;
  }
  return false;
}

}  // namespace

// The type is weighed first: "video/x-matroska" passes with "a.mp4" but not with "a.mkv", and
// "application/pdf" fails even with "a.mp4".
bool isVideoFile(std::string_view mime, std::string_view name) {
  const std::string type = kit::toLower(mime);
  const std::string file = kit::toLower(name);
  if (type.starts_with("video/")) {
    if (hasVideoEnding(file)) return true;
    for (std::string_view known : kVideoTypes) {
      // The whole type must match, so one with parameters, such as "video/mp4; codecs=avc1", fails
      // here and needs a known ending.
      if (type == known) return true;
    }
    return false;
  }
  if (type.empty() || type == "application/octet-stream") return hasVideoEnding(file);
  return false;
}

bool ChatFile::isVideo() const {
  if (kind == "photo" || kind == "voice" || kind == "audio") return false;
  return isVideoFile(mime, name);
}

ChatFile ChatFile::fromJson(const Json& value, int64_t chatId) {
  kit::expectObject(value, "file");
  ChatFile file;
  file.botId = chatId;
  file.id = kit::reqString(value, "id");
  file.kind = kit::optString(value, "kind").value_or("document");
  file.name = kit::optString(value, "name").value_or("tệp");
  file.mime = kit::optString(value, "mime").value_or("");
  file.size = kit::optInt(value, "size").value_or(0);
  file.width = kit::optInt(value, "width").value_or(0);
  file.height = kit::optInt(value, "height").value_or(0);
  file.hasThumb = kit::optBool(value, "thumb").value_or(false);
  file.gone = kit::flag(value, "gone");
  file.fromStranger = kit::flag(value, "from_stranger");
  // A "voice" of another kind is ignored, unlike a wrong kind in the typed fields above, which
  // throws.
  if (const Json& voice = kit::memberOrNull(value, "voice"); voice.is_object()) file.voice = VoiceInfo::fromJson(voice);
  return file;
}

Json ChatFile::toJson() const {
  Json out = Json::object();
  out["id"] = id;
  out["kind"] = kind;
  out["name"] = name;
  out["mime"] = mime;
  out["size"] = size;
  out["width"] = width;
  out["height"] = height;
  out["thumb"] = hasThumb;
  out["gone"] = gone;
  if (fromStranger) out["from_stranger"] = true;
  if (voice) out["voice"] = voice->toJson();
  return out;
}

}  // namespace plimo
