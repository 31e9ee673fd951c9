// FilesApi: the multipart sends of files and voice clips, and the message posts that follow a resumable
// upload.

#include "app/api/files_api.h"

#include <filesystem>
#include <stdexcept>

#include "app/api/api.h"
#include "app/api/multipart_form.h"
#include "app/localisation/localisation.h"
#include "app/localstores/incoming_file.h"
#include "app/records/chat_id.h"
#include "app/records/chat_message.h"
#include "app/records/voice_info.h"
#include "app/records/voice_unsupported.h"

namespace plimo {
namespace {

// Used by `multipart`, `sendFiles` and `sendVoice`, so an unreadable file gives the same 400 at
// whichever stage the reading fails.
ApiException unreadableFile() { return ApiException(400, std::string(tr("Không đọc được tệp. Vui lòng chọn lại."))); }

ChatMessage messageOf(const Json& answer) { return ChatMessage::fromJson(kit::reqObject(answer, "message")); }

}  // namespace

// Returns quietly when the send is allowed and throws otherwise. The send methods call it first,
// so a refusal costs no reading and no request.
void FilesApi::checkFileSendAllowed(const Api& api, int64_t chatId) {
  if (isGroupChat(chatId) && !api.session().groupFiles) {
    throw ApiException(400, std::string(tr("Nhóm chưa gửi được ảnh, video hay tệp.")), std::nullopt, false, false,
                       "group_files_unsupported");
  }
}

async::Task<Json> FilesApi::multipart(Api& api, std::string path, MultipartForm& form,
                                      std::optional<async::AbortTrigger> abortTrigger, bool voice) {
  // Authorisation is awaited before the message is built, because its headers are part of every
  // message made below.
  HeaderList auth = co_await api._passBeforeWrite();
  HeaderList headers{{"X-PLIMOChat-Client", "desktop"}};
  headers.insert(headers.end(), auth.begin(), auth.end());
  std::string url = api._u(path);
  // The form is applied each time a message is built. It is held by reference, so the caller must
  // keep it alive until this coroutine ends; the callers here keep it as a local across the await.
  Api::BuildRequest build = [&](const async::AbortSignal&) {
    auto message = Api::_message("POST", url, headers);
    form.applyTo(message.get());
    return message;
  };
  Api::HeadersOptions sending;
  sending.abortTrigger = std::move(abortTrigger);
  try {
    ApiResponse response = co_await api._headers(std::move(build), std::move(sending));
    // The whole body is read before the status is judged, since the voice check needs the text to
    // tell a service error from a missing route.
    std::string text = co_await response.body.readAll();
    // A bare 404 or 405 means the route is missing, not that the service refused the clip.
    if (voice && (response.status == 404 || response.status == 405) && !Api::_isApiError(text))
      throw VoiceUnsupported();
    co_return api._answerOf(response, text);
  } catch (const async::TransportError&) {
    // An abort through the caller's trigger also ends as "no connection", so callers cannot tell
    // the two apart from the exception.
    throw ApiException::noConnection();
  } catch (const async::AbortedError&) {
    throw ApiException::noConnection();
  } catch (const FormFileError&) {
    // A streamed file is opened by the form and not by the caller, so a read failure can surface
    // only here.
    throw unreadableFile();
  }
}

async::Task<std::vector<ChatMessage>> FilesApi::sendFiles(Api& api, int64_t chatId,
                                                          std::vector<std::shared_ptr<IncomingFile>> files,
                                                          std::string caption, std::optional<int64_t> replyTo,
                                                          std::optional<std::string> clientId) {
  // Local refusals come before anything is read or sent.
  checkFileSendAllowed(api, chatId);
  // All sizes are checked before the first file is read, so one oversized file stops the whole set
  // early. The limit is 50 × 1024 × 1024 = 52428800 bytes, and a file of exactly that size passes.
  for (const auto& file : files) {
    if (file->size() > kMaxFileBytes) throw ApiException(413, std::string(tr("Tệp vượt kích thước cho phép.")));
  }
  MultipartForm form;
  // Files are read one after another and kept in memory until the post. If one fails, nothing has
  // been sent yet and the whole send ends.
  for (const auto& file : files) {
    std::string contentType = formContentType(file->mime());
    async::BytesPtr bytes;
    try {
      bytes = co_await file->readAsBytes();
    } catch (const IncomingFileReadException&) {
      throw unreadableFile();
    }
    form.addFile("file", file->name(), std::move(contentType), std::move(bytes));
  }
  // The caption is sent even when it is empty, unlike the optional fields after it.
  form.addField("caption", std::move(caption));
  if (replyTo) form.addField("reply_to", std::to_string(*replyTo));
  if (clientId && (api.isPerson(chatId) || isGroupChat(chatId))) form.addField("client_id", *clientId);
  Json answer = co_await multipart(api, api.chatPath(chatId) + "/files", form, std::nullopt, false);
  co_return kit::reqList<ChatMessage>(answer, "messages", ChatMessage::fromJson);
}

async::Task<ChatMessage> FilesApi::sendVoice(Api& api, VoiceClip clip) {
  checkFileSendAllowed(api, clip.chatId);
  // An empty path is a mistake of the calling code, so it is reported as an argument error and not
  // as an ApiException.
  if (clip.path.empty()) throw std::invalid_argument("sendVoice: bytes or path");
  std::string contentType = formContentType(clip.mime);
  std::error_code error;
  // The overload with an error code is used so that a missing file becomes the usual 400 instead
  // of a filesystem exception.
  auto length = std::filesystem::file_size(clip.path, error);
  if (error) throw unreadableFile();
  MultipartForm form;
  form.addField("duration_ms", std::to_string(clip.durationMs));
  // Form fields are text, so flags become "1" or "0"; `sendVoiceReceipt` sends them as JSON
  // booleans.
  form.addField("voice_mode", clip.voiceMode ? "1" : "0");
  form.addField("auto_text", clip.autoText ? "1" : "0");
  // The form gets the path and the length measured above, not the bytes, so the file must stay in
  // place and unchanged until the send ends.
  form.addStreamedFile("file", clip.fileName, std::move(contentType), clip.path, static_cast<int64_t>(length));
  if (!clip.waveform.empty()) form.addField("waveform", packWaveform(clip.waveform));
  if (clip.replyTo) form.addField("reply_to", std::to_string(*clip.replyTo));
  if (!clip.clientId.empty()) form.addField("client_id", clip.clientId);
  // Passing true turns on the check for a missing voice route, and the clip's abort trigger is
  // handed over here.
  Json answer = co_await multipart(api, api.chatPath(clip.chatId) + "/voice", form, std::move(clip.abortTrigger), true);
  co_return messageOf(answer);
}

async::Task<ChatMessage> FilesApi::sendVoiceReceipt(Api& api, VoiceReceipt post) {
  checkFileSendAllowed(api, post.chatId);
  Json body = Json::object();
  // The receipt stands for audio that is already uploaded, so this post is plain JSON to the same
  // "/voice" path that takes the multipart clip.
  body["file_receipt"] = std::move(post.receipt);
  body["duration_ms"] = post.durationMs;
  // Waveform and client id are sent even when empty, whereas `sendVoice` leaves them out.
  body["waveform"] = packWaveform(post.waveform);
  body["client_id"] = std::move(post.clientId);
  body["auto_text"] = post.autoText;
  if (post.replyTo) body["reply_to"] = *post.replyTo;
  body["voice_mode"] = post.voiceMode;
  Api::SendOptions options;
  options.body = std::move(body);
  options.guard = std::move(post.check);
  Json answer = co_await api._send("POST", api.chatPath(post.chatId) + "/voice", std::move(options));
  co_return messageOf(answer);
}

async::Task<ChatMessage> FilesApi::sendFileReceipt(Api& api, int64_t chatId, std::string receipt, std::string caption,
                                                   std::optional<std::string> album, std::function<void()> check,
                                                   std::string clientId, std::optional<int64_t> replyTo) {
  checkFileSendAllowed(api, chatId);
  Json body = Json::object();
  body["file_receipt"] = std::move(receipt);
  body["caption"] = std::move(caption);
  if (replyTo) body["reply_to"] = *replyTo;
  body["client_id"] = std::move(clientId);
  // The album key is present only when the caller gives one.
  if (album) body["album"] = std::move(*album);
  Api::SendOptions options;
  options.body = std::move(body);
  options.guard = std::move(check);
  // A finished upload is posted to "/messages", while `sendFiles` posts its bytes to "/files".
  Json answer = co_await api._send("POST", api.chatPath(chatId) + "/messages", std::move(options));
  co_return messageOf(answer);
}

}  // namespace plimo
