#pragma once

// One send that owns staged messages of a chat: a text, or files (kept by the file sends), with its
// delivery run's policy and what the chat shows under it while it is kept. A staged message is told
// apart by its id, which only this run's counter hands out.
//
// No GTK here. Main thread only.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/api/send_retry.h"
#include "app/async/abort.h"
#include "app/records/chat_message.h"
#include "app/records/sync_mark.h"

namespace plimo {
class IncomingFile;
}  // namespace plimo

namespace plimo::app_state {

struct PendingSend {
  int64_t chatId = 0;
  // The session generation the send was made in: a send of another one is never touched again.
  uint64_t generation = 0;
  std::string text;
  // One staged message for a text.
  std::vector<ChatMessage> staged;
  // 32 hexadecimal digits, ":" and the staged id; only texts of the retry path have one.
  std::optional<std::string> clientId;
  // The home origin's sync position when the text was queued: the replay after a restart starts there.
  std::optional<SyncMark> savedMark;
  std::optional<int64_t> replyTo;
  // The delivery run's policy, and its switch: firing `done` aborts the request in flight.
  std::unique_ptr<SendRetry> retry;
  async::AbortTrigger done;
  // The text request in flight: its switch, when it left (monotonic ms), to which origin, and whether
  // a reconnection cut it short.
  std::optional<async::AbortTrigger> attempt;
  std::optional<int64_t> attemptStart;
  std::optional<std::string> attemptOrigin;
  bool attemptInterrupted = false;
  // What the chat shows under a kept, unsent message.
  std::optional<std::string> problem;
  bool active = true;
  // Rebuilt from the stored pending texts; waits for the replay to confirm it.
  bool restored = false;
  bool userRetried = false;
  // Delivered, echoed, deleted on the server or discarded: nothing changes it any more.
  bool settled = false;
  // A request may have reached the server (stored as the text's may-have-arrived mark).
  bool attempted = false;
  // A file send (app/state/files/): its files in the order of `staged`, whether they go through
  // the stored upload, whether the composer that started it is still on screen, the client id of its
  // multipart request, the files already announced or deleted on the server by index, and the album
  // key every run reuses.
  std::vector<std::shared_ptr<IncomingFile>> files;
  bool storeFiles = false;
  std::function<bool()> composerMounted;
  std::optional<std::string> filesKey;
  std::map<size_t, ChatMessage> delivered;
  std::set<size_t> erased;
  std::optional<std::string> albumKey;
};

struct SendOptions {
  // Only the once path sends it (replies from notifications bring their own).
  std::optional<std::string> clientId;
  std::optional<int64_t> replyTo;
  // The retry path: the text outlives failures and restarts until the server has it.
  bool retryTemporary = false;
  // The message stage() made for this text.
  std::optional<ChatMessage> staged;
};

// The failure of a multipart request inside a stored-upload delivery that may have landed: the
// retry policy must not repeat it; the run reports the wrapped failure.
class UnsafeFileSend : public std::runtime_error {
 public:
  explicit UnsafeFileSend(std::exception_ptr wrapped) : std::runtime_error("unsafe file send"), wrapped(wrapped) {}
  std::exception_ptr wrapped;
};

}  // namespace plimo::app_state
