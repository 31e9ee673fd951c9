#pragma once

// The multipart sends of files and voice clips, and the message posts that follow a resumable
// upload.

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
class FilesApi {
 public:
  FilesApi() = delete;

  static constexpr int64_t kMaxFileBytes = 52428800;
  struct VoiceClip {
    int64_t chatId = 0;
    std::optional<async::AbortTrigger> abortTrigger;
    bool autoText = false;
    std::string clientId;  // "" sends none
    int64_t durationMs = 0;
    std::string fileName;  // "voice." + the clip's extension
    std::string mime;
    std::string path;  // streamed from here; "" is an argument error
    std::optional<int64_t> replyTo;
    bool voiceMode = false;
    std::vector<int> waveform;  // levels; none sends no "waveform"
  };
  struct VoiceReceipt {
    int64_t chatId = 0;
    std::string receipt;  // of the resumable upload
    bool autoText = false;
    std::function<void()> check;  // the caller's liveness check, run before and after authorisation
    std::string clientId;
    int64_t durationMs = 0;
    std::optional<int64_t> replyTo;
    bool voiceMode = false;
    std::vector<int> waveform;
  };
  // Refuses a file send into a group chat while `groupFiles` is off (400 "group_files_unsupported").
  static void checkFileSendAllowed(const Api& api, int64_t chatId);
  // One multipart POST. A file above kMaxFileBytes fails with 413 and an unreadable one with 400,
  // both before anything is sent; "client_id" goes only to person and group chats.
  static async::Task<std::vector<struct ChatMessage>> sendFiles(Api& api, int64_t chatId,
                                                                std::vector<std::shared_ptr<class IncomingFile>> files,
                                                                std::string caption, std::optional<int64_t> replyTo,
                                                                std::optional<std::string> clientId = std::nullopt);
  // The clip is streamed from its path. A server without the multipart voice route (404 or 405
  // that is not a service answer) fails with VoiceUnsupported.
  static async::Task<struct ChatMessage> sendVoice(Api& api, VoiceClip clip);
  static async::Task<struct ChatMessage> sendVoiceReceipt(Api& api, VoiceReceipt post);
  static async::Task<struct ChatMessage> sendFileReceipt(Api& api, int64_t chatId, std::string receipt,
                                                         std::string caption, std::optional<std::string> album,
                                                         std::function<void()> check, std::string clientId,
                                                         std::optional<int64_t> replyTo);
  static async::Task<Json> multipart(Api& api, std::string path, class MultipartForm& form,
                                     std::optional<async::AbortTrigger> abortTrigger, bool voice);
};

}  // namespace plimo
