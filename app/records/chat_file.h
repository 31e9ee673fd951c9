#pragma once

// The file of a message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/kit/json_read.h"
#include "app/records/voice_info.h"

namespace plimo {

struct ChatFile {
  bool fromStranger = false;  // sent by someone who is not a contact: never fetched on its own
  int64_t botId = 0;          // the chat of the message that carries the file
  std::string id;             // the server's file id
  std::string kind;           // "photo", "video", "voice", "audio" or "document"
  std::string name;
  std::string mime;  // "" when not given
  int64_t size = 0;
  int64_t width = 0;
  int64_t height = 0;
  bool hasThumb = false;
  std::optional<VoiceInfo> voice;  // duration, waveform and transcript of a voice or audio file
  bool gone = false;               // set in place once the server reports the file gone

  // Reads the "file" object of a message of chat `chatId`. "id" must be text; "kind", "name",
  // "mime", "size", "width", "height" and "thumb" fall back to "document", "tệp", "", 0, 0, 0 and
  // false when absent or null, and throw FormatError when present with another kind.
  static ChatFile fromJson(const Json& value, int64_t chatId);
  // "id", "kind", "name", "mime", "size", "width", "height", "thumb", "gone", then "from_stranger":
  // true only when set, then "voice" only when set.
  Json toJson() const;

  bool isImage() const { return kind == "photo"; }
  bool isVoice() const { return kind == "voice"; }
  bool isAudio() const { return kind == "audio"; }
  // Not for photos, voice or audio; otherwise by the type and name, so a "video" whose type and name
  // say nothing of video is not one.
  bool isVideo() const;

  friend bool operator==(const ChatFile&, const ChatFile&) = default;
};

// Whether a file of this MIME type and name plays as a video: a "video/" type with a video file
// ending or one of the common video types; an empty or "application/octet-stream" type by the
// ending alone. Both compared lower-cased.
bool isVideoFile(std::string_view mime, std::string_view name);

}  // namespace plimo
