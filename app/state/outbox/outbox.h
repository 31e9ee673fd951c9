#pragma once

// What leaves this device as messages: texts (staged on screen, sent in the order asked for, kept on
// disk until the server confirms them), replies typed into notifications, inline button presses,
// edits, forwards and saves, and the address of link pictures. The file and voice sends queue behind
// the same per-chat chain and share the staged ids and the kept sends (PendingSend).
//
// Views that show sending marks (a kept message's problem, a chat row's failed send) listen to
// `changes()` beside the core's.
//
// No GTK here. Main thread only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/api/api.h"
#include "app/async/abort.h"
#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/records/chat_button.h"
#include "app/records/chat_message.h"
#include "app/records/forward_reply.h"
#include "app/records/member.h"
#include "app/records/message_notice.h"
#include "app/records/reply_ref.h"
#include "app/state/chat_routing.h"
#include "app/state/forward_op.h"
#include "app/state/outbox/pending_send.h"
#include "app/state/state_life.h"

namespace plimo {

struct BotInfo;
class IncomingFile;
class LocalStore;
class PendingTexts;
class ServerSync;
class TypingState;
struct ReadState;

// What the outbox reaches of the rest of the state. Every call that changes the chats or their
// history windows tells their listeners with the next notification.
class OutboxLinks {
 public:
  // The signed-in account; while a stored session waits for the server, the account it holds.
  virtual std::optional<int64_t> account() const = 0;
  virtual std::optional<int64_t> awaitingAccount() const = 0;

  // ---- Chat rows and history windows ----
  virtual bool hasRow(int64_t chat) const = 0;
  virtual void upsert(const ChatMessage& message, bool isEdit, const std::optional<std::string>& origin) = 0;
  virtual void drop(const ChatMessage& message) = 0;
  // A message the server made for a send of this device, from `origin` (none: the chat's home).
  virtual void sent(const ChatMessage& message, std::optional<std::string> origin) = 0;
  virtual void sawReads(int64_t chat, const ReadState& reads) = 0;
  // The chat's window stops short of the newest message.
  virtual bool detached(int64_t chat) const = 0;
  // The chat's window (made empty when it has none).
  virtual const std::vector<ChatMessage>& window(int64_t chat) = 0;
  // The chat's window; none when it has none.
  virtual const std::vector<ChatMessage>* windowIfHeld(int64_t chat) const = 0;
  // Kept fresh like an opened chat: a full reload of its server reads the page that may hold it.
  virtual void keepFresh(int64_t chat) = 0;
  virtual async::Task<void> openChat(int64_t chat, bool reload) = 0;
  virtual void confirmStoreHome(int64_t chat, const std::string& origin) = 0;

  // ---- Servers ----
  virtual std::string homeOf(int64_t chat) const = 0;
  virtual ServerSync& syncFor(const std::string& origin) = 0;
  virtual void showError(const std::string& text) = 0;

  // ---- Consent, drafts and notifications ----
  virtual async::Task<void> boot() = 0;
  virtual async::Task<bool> consentNeeded(int64_t chat) = 0;
  virtual async::Task<std::vector<Member>> groupConsentNeeded(int64_t group) = 0;
  virtual void forgetConsent(int64_t chat) = 0;
  // Puts a reply into the chat's draft; true when the server has it.
  virtual async::Task<bool> keepReply(int64_t chat, std::string reply) = 0;
  virtual void requestOpen(int64_t chat) = 0;
  virtual void clearNotifications(const std::vector<int64_t>& chats) = 0;
  virtual bool windowActive() const = 0;
  virtual bool previews() const = 0;
  virtual const BotInfo* profile(int64_t chat) const = 0;
  virtual void notify(const std::vector<MessageNotice>& notices) = 0;

  // ---- File sends ----
  virtual void resetFileUploads(const app_state::PendingSend& send) = 0;
  virtual bool fileSendIdempotent(const app_state::PendingSend& send) const = 0;
  virtual async::Task<std::vector<ChatMessage>> fileAttempt(std::shared_ptr<app_state::PendingSend> send) = 0;
  virtual void releaseFiles(const std::vector<std::shared_ptr<IncomingFile>>& files) = 0;
  virtual void forgetStoreSend(app_state::PendingSend& send) = 0;
  virtual void endFileSends() = 0;
  virtual void forgetStagedFile(int64_t stagedId) = 0;

 protected:
  ~OutboxLinks() = default;
};

class Outbox {
 public:
  using SendOptions = app_state::SendOptions;
  using SendPtr = std::shared_ptr<app_state::PendingSend>;

  static constexpr int64_t kStagedIdBase = int64_t(1) << 52;
  // Recovery aborts a text request that has been in flight for longer than this.
  static constexpr Millis kStuckTextRequest{3000};
  static constexpr int kKeyedRepeats = 2;
  static constexpr Millis kKeyedRepeatPause{500};

  // Everything given must outlive the service.
  Outbox(StateLife& life, ChatRouting& routing, OutboxLinks& links, Api& home, TypingState& typing,
         async::Clock& clock, LocalStore& keyValues);
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // Told after every change of the sends: staged, kept, failed or settled messages.
  AreaNotifier& changes() { return _changes; }

  // ---- Sending texts ----
  // Puts a text on screen as a pending message of the chat; the caller notifies.
  ChatMessage stage(int64_t chatId, std::string text, std::optional<ReplyRef> reply = std::nullopt);
  // The one way a text leaves: after every earlier send of the chat. Completes when delivered (or
  // quietly cancelled); fails with the failure the user should see.
  async::Task<void> send(int64_t chatId, std::string text, SendOptions options = {});
  bool canRetryComposer(int64_t chatId) const;
  // The text shown under a kept, unsent message; none while it is sending or waits for confirmation.
  std::optional<std::string> sendProblem(const ChatMessage& message) const;
  void retrySend(const ChatMessage& message);
  void discardSend(const ChatMessage& message);
  void discardStaged(const ChatMessage& message);
  // Sends that own a staged message (kept, sending or waiting for confirmation), by staged id.
  const std::map<int64_t, SendPtr>& pendingSends() const { return _pending; }
  // Staged messages no send owns yet, and those a once-path send is sending now, by staged id.
  const std::map<int64_t, ChatMessage>& staged() const { return _staged; }
  const std::map<int64_t, ChatMessage>& sendingNow() const { return _sendingNow; }
  bool textDedupeKnown(const std::string& origin) const { return _textDedupe.contains(origin); }
  // A reply typed into a phone's notification, handed over by the phone-reply channel: sent once;
  // when it cannot be, its words go into the chat's draft and a notification says so (while the
  // window is not active). Never fails. Not on Linux: nothing answers the phone-reply channel here.
  async::Task<void> replyFromNotification(int64_t chatId, std::string text,  // not on Linux
                                          std::optional<std::string> clientId = std::nullopt);

  // ---- What the rest of the state hands in ----
  // An own message new from the server: the pending text it confirms is settled and dropped.
  void acknowledgePendingText(const ChatMessage& message);
  // The messages of a freshly fetched page of `chat` that its window does not hold yet, each offered
  // to acknowledgePendingText.
  void acknowledgePage(int64_t chat, const std::vector<ChatMessage>& page);
  // Shows the stored pending texts of the account (the signed-in one by default) once per sign-in.
  async::Task<void> showPendingTexts(std::optional<int64_t> accountId = std::nullopt);
  // Replays each home's events from the marks of the restored texts; the unconfirmed stay, "not sent".
  async::Task<void> confirmPendingTexts();
  // The staged copy of a text restored from the stored list that no replay has confirmed yet.
  bool restoredText(const ChatMessage& message) const;
  // A sign of life of `origin` ("" is the home server): stuck text requests there are sent again,
  // except the one whose request `completing` is answering now.
  void recoverTextSends(const std::string& origin, const std::optional<async::AbortTrigger>& completing = std::nullopt);
  // A sign of life of `origin` (its socket connected, a request succeeded): waiting retries go now,
  // stuck text requests again.
  void wakeAndRecoverSends(const std::string& origin,
                           const std::optional<async::AbortTrigger>& completing = std::nullopt);
  // Sign-out and dispose: every send stops; the stored texts stay for the next sign-in. `ending`
  // (dispose): the requests still in flight go too, at once, while their clients still exist.
  void cancelPendingSends(bool ending = false);

  // ---- For the file and voice sends ----
  // The next value of the run's counter (staged ids are kStagedIdBase plus one).
  int64_t nextLocalId() { return ++_localIds; }
  // Holds a staged message no send owns yet.
  void holdStaged(const ChatMessage& message) { _staged[message.id] = message; }
  // The staged message becomes `send`'s.
  void adopt(const ChatMessage& message, const SendPtr& send);
  // Forgets the staged message's owner when it is `send`.
  void release(int64_t stagedId, const SendPtr& send);
  // Queues `step` behind the chat's earlier sends; the answer carries the step's failure, the chain
  // never does.
  async::Task<void> chainSend(int64_t chatId, std::function<async::Task<void>()> step);
  // One delivery run of a kept send, through its retry policy.
  async::Task<void> deliverPending(SendPtr send);
  // Throws SendCancelled or SendRetryExpired when the send may not go on; `expiry` tests the limit too.
  void checkSend(const app_state::PendingSend& send, bool expiry = true) const;
  bool sendOurs(const app_state::PendingSend& send) const;
  // Expires with the service: a queued step of a send is skipped once the state went.
  std::weak_ptr<int> lifeToken() const { return _alive; }

  // ---- Inline buttons ----
  // Presses an inline button of a message on the chat's home server; a button without callback data
  // does nothing. A refusal for lack of consent makes the chat's consent be asked again before the
  // error goes on to the caller; every failure goes on as it is.
  async::Task<void> press(ChatMessage message, ChatButton button);

  // ---- Forwards, saves and edits ----
  // Copies of `messages` (in the order given, all of the first one's chat) made in `chatId` on the
  // home server under `clientId`. The copies are merged into the history; those the server is still
  // making arrive later, and copyFailures() tells the ones that failed. No messages: no request.
  // Failures reach the caller.
  async::Task<ForwardReply> forwardTo(int64_t chatId, std::vector<ChatMessage> messages, std::string clientId);
  // The same into the saved-messages chat; without `clientId` a save from a person chat gets a new one.
  async::Task<ForwardReply> saveToSavedReply(std::vector<ChatMessage> messages,
                                             std::optional<std::string> clientId = std::nullopt);
  // Changes the text of an own message that the server has; any other message is left alone. The
  // edited message replaces the held one and the quotes of it. Failures reach the caller, unrepeated.
  async::Task<void> edit(ChatMessage message, std::string text);
  // The forward flow's operations by operation id; made empty with the state and kept for the run
  // (the ids name the account, so another account never meets them).
  ForwardOps& forwardOps() { return _forwardOps; }

  // ---- Link pictures ----
  // A link picture, of a chat on any server: its address on the home server's link-picture service
  // and the home server's picture credential (for that address only), never the link's own host.
  std::pair<HeaderList, std::string> linkImage(const std::string& url);

 private:
  bool _isSaved(int64_t chat) const;
  std::string _originText(const std::string& origin) const;
  async::Task<void> _sendNow(int64_t chatId, std::string text, std::optional<ChatMessage> staged,
                             std::optional<int64_t> replyTo, uint64_t generation, int64_t accountId,
                             std::optional<std::string> clientId);
  async::Task<std::vector<ChatMessage>> _pendingAttempt(SendPtr send);
  async::Task<ChatMessage> _sendPendingText(SendPtr send);
  async::Task<std::optional<ChatMessage>> _textRequest(SendPtr send, Api& api, std::optional<std::string> wireId);
  void _pendingDelivered(const SendPtr& send, const std::vector<ChatMessage>& messages);
  // Forgets the send's staged messages (window, row, ownership).
  void _releaseStaged(const SendPtr& send);
  void _maskNotice(int64_t chatId, const std::string& sent, const ChatMessage& answer);
  async::Task<void> _loadTextDedupe(std::string origin);
  void _rememberTextDedupe(const std::string& origin);
  async::Task<void> _readPendingTexts(int64_t accountId);
  async::Task<void> _keepPendingTexts();
  PendingTexts& _texts();
  void _wakePendingRetries();
  // Runs `request`; a run that got no answer (status 0) is repeated kKeyedRepeats times at most,
  // kKeyedRepeatPause apart, only with a client id and while the same session runs. Every other
  // failure reaches the caller.
  async::Task<ForwardReply> _keyedRetry(std::optional<std::string> clientId,
                                        std::function<async::Task<ForwardReply>()> request);
  // A forward or save through _keyedRetry, its copies merged while the same session runs.
  async::Task<ForwardReply> _copied(std::optional<std::string> clientId,
                                    std::function<async::Task<ForwardReply>()> request);
  void _changed() { _life.changed(_changes); }

  StateLife& _life;
  ChatRouting& _routing;
  OutboxLinks& _links;
  Api& _api;
  TypingState& _typing;
  async::Clock& _clock;
  LocalStore& _keyValues;
  AreaNotifier _changes;

  // The counter of staged ids; the first staged message of a run is 2^52 + 1.
  int64_t _localIds = 0;
  // Staged messages no send owns yet, by id.
  std::map<int64_t, ChatMessage> _staged;
  // Staged id to the send that owns it.
  std::map<int64_t, SendPtr> _pending;
  // Staged messages a once-path send is sending now, by id.
  std::map<int64_t, ChatMessage> _sendingNow;
  // The tail of each chat's sends: the next one leaves once it has ended, however it ended.
  std::map<int64_t, async::Deferred<void>> _chains;
  // Origins known to answer a text with the client id it carried, and the one load of each flag.
  std::set<std::string> _textDedupe;
  std::map<std::string, async::Deferred<void>> _textDedupeLoads;
  // The account whose stored pending texts were shown, and that load.
  std::optional<int64_t> _shownAccount;
  std::optional<async::Deferred<void>> _shownLoad;
  // The stored pending texts of the home server, made on first use; its saves follow each other, so
  // the last call's list is the one on disk.
  std::unique_ptr<PendingTexts> _pendingTexts;
  // Every send that was given a policy: its tries may outlive the send's place in `_pending`.
  std::vector<std::weak_ptr<app_state::PendingSend>> _policies;
  // The forward flow's operations.
  ForwardOps _forwardOps;
  // Held only by the service: a queued step of a send is skipped once the state went.
  std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

}  // namespace plimo
