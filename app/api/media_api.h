#pragma once

// File addresses and downloads, picture and media authorisation, read-aloud speech, listened
// marks and transcripts, speech voices and the shared items of a person chat.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/api/api.h"

namespace plimo {

// Operations over the pipeline of `api`, which must outlive each call. They run on the UI loop and
// fail with ApiException for every transport or server failure; an answer of the wrong shape fails
// with FormatError.
class MediaApi {
 public:
  MediaApi() = delete;

  struct PlayerPass {
    HeaderList headers;
    int64_t expiryMs = 0;  // the ticket's expiry, milliseconds since the epoch
  };
  static std::string fileUrl(const Api& api, std::string_view fileId, bool thumb = false);
  // The streamed answer; a status above 399 is read whole and thrown. `downloadAbort` is the cancel
  // signal of the running download.
  static async::Task<ApiResponse> openFile(Api& api, std::string fileId,
                                           std::optional<async::AbortTrigger> downloadAbort = std::nullopt);
  // Asks for the first byte only and drops the body unread.
  static async::Task<void> checkFile(Api& api, std::string fileId);
  // The file URL on the home origin; a link asked from another origin elsewhere.
  static async::Task<std::string> fileLink(Api& api, std::string fileId);
  // The bearer of picture loads: the session token, or the held ticket (never fetched); none when
  // empty.
  static HeaderList imageHeaders(const Api& api);
  static std::string linkImageUrl(const Api& api, std::string_view link);
  // Other origins only (std::logic_error on the home client): a ticket with at least 120 s left.
  static async::Task<PlayerPass> playerPass(Api& api, bool renew = false);
  static async::Task<struct SpeechStart> startSpeech(Api& api, int64_t chatId, int64_t messageId, std::string voice,
                                                     bool voiceMode);
  static std::string speechUrl(const Api& api, int64_t chatId, std::string_view sid, int64_t index,
                               std::optional<std::string> format = std::nullopt, bool m4a = false);
  // Nothing is sent in a person chat.
  static async::Task<void> markListened(Api& api, int64_t chatId, int64_t messageId);
  static async::Task<struct ChatMessage> retryTranscript(Api& api, int64_t chatId, int64_t messageId);
  static async::Task<struct ChatMessage> editTranscript(Api& api, int64_t chatId, int64_t messageId, std::string text);
  static async::Task<struct VoiceList> voices(Api& api);
  static std::string voiceSampleUrl(const Api& api, std::string_view voiceId);
  // `type` is "media", "files" or "links"; `before` above 0 pages back from that message.
  static async::Task<std::vector<struct ChatMessage>> shared(Api& api, int64_t personId, std::string type,
                                                             int64_t before = 0);
};

}  // namespace plimo
