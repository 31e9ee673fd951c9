// The state's side of the file sends: the signed-in account, the chats' windows and strangers, and
// the text sends whose staged ids, staged messages, chains and delivery runs the file sends share.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/state/app_state.h"
#include "app/state/app_state_parts.h"
#include "app/state/chats/chats_state.h"
#include "app/state/files/file_outbox.h"
#include "app/state/history/history_state.h"
#include "app/state/outbox/outbox.h"
#include "app/state/people/people_state.h"

namespace plimo {

// Forwards what the file sends ask to the part of the app state that holds the data: the outbox
// for ids, staged messages and delivery runs, the chats state for windows, the history and people
// states for their own questions. It keeps nothing but a reference to the AppState, so answers are
// read at the moment of the call. Staging and owning go to the outbox first and then to the chat's
// window, and dropping releases the outbox's hold before the window's message goes.
class AppState::Parts::FileSide final : public FileOutboxLinks {
 public:
  explicit FileSide(AppState& state) : _state(state) {}

  const Account* account() const override { return _state.user(); }
  bool canRetryComposer(int64_t chatId) const override { return _state._parts->outbox->canRetryComposer(chatId); }
  bool knownNotStranger(int64_t chatId) const override { return _state._parts->peopleState->knownNotStranger(chatId); }
  void markFilesGone(const std::vector<std::string>& fileIds) override { _state.chatsState().markFilesGone(fileIds); }

  // Searches the windows held now, across all chats, since the same file can hang on messages in
  // several of them. One message marked gone is enough; a message outside the windows has no say.
  bool shownGone(const std::string& fileId) const override {
    for (const auto& [chat, window] : _state._chatsState->windows()) {
      for (const ChatMessage& message : window) {
        if (message.file && message.file->id == fileId && message.file->gone) return true;
      }
    }
    return false;
  }

  bool detached(int64_t chatId) const override { return _state._parts->historyState->isDetached(chatId); }
  async::Task<void> reopenChat(int64_t chatId) override { return _state._parts->historyState->openChat(chatId, true); }

  int64_t nextLocalId() override { return _state._parts->outbox->nextLocalId(); }
  // A counter value of 7 becomes kStagedIdBase + 7. Album ids draw on the same counter, so neither
  // kind of id reuses the other's number.
  int64_t nextStagedId() override { return Outbox::kStagedIdBase + nextLocalId(); }

  void stage(const ChatMessage& message) override {
    _state._parts->outbox->holdStaged(message);
    _state.chatsState()._upsert(message);
  }

  void own(const ChatMessage& message, const SendPtr& send) override {
    _state._parts->outbox->adopt(message, send);
    _state.chatsState()._upsert(message);
  }

  // The pointer is borrowed from the outbox's map and is null when no pending send holds this id.
  // Look it up again after a suspension rather than keeping it.
  const app_state::PendingSend* ownerOf(int64_t stagedId) const override {
    const auto& pending = _state._parts->outbox->pendingSends();
    auto owner = pending.find(stagedId);
    return owner == pending.end() ? nullptr : owner->second.get();
  }

  void dropMember(const SendPtr& send, const ChatMessage& staged) override {
    _state._parts->outbox->release(staged.id, send);
    _state.chatsState()._drop(staged);
  }

  void sent(const ChatMessage& message, std::optional<std::string> origin) override {
    _state.chatsState()._sent(message, std::move(origin));
  }

  async::Task<void> chainSend(int64_t chatId, std::function<async::Task<void>()> step) override {
    return _state._parts->outbox->chainSend(chatId, std::move(step));
  }

  async::Task<void> deliverPending(SendPtr send) override { return _state._parts->outbox->deliverPending(std::move(send)); }
  void checkSend(const app_state::PendingSend& send) const override { _state._parts->outbox->checkSend(send); }
  bool sendOurs(const app_state::PendingSend& send) const override { return _state._parts->outbox->sendOurs(send); }

 private:
  AppState& _state;
};

// The returned object refers back to this AppState, so it must not be used after the state is
// gone.
std::unique_ptr<FileOutboxLinks> AppState::_fileSide() { return std::make_unique<Parts::FileSide>(*this); }

}  // namespace plimo
