#include "app/screens/people/forward_report.h"

#include <charconv>
#include <exception>
#include <map>
#include <memory>
#include <utility>

#include "app/api/api_exception.h"
#include "app/controls/top_notice.h"
#include "app/controls/widget_watch.h"
#include "app/localisation/localisation.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/events/live_events.h"

namespace plimo {
namespace {

std::optional<int64_t> accountOf(const AppState& state) {
  const Account* me = state.user();
  return me != nullptr ? std::optional<int64_t>(me->id) : std::nullopt;
}

size_t runningWatches = 0;

class CopyWatch;

// The copy watches that listen to one state, kept with the state: they go when it goes. The notices
// they leave behind hold `alive` weakly, so that their actions do nothing once the state is gone.
struct CopyWatches {
  std::map<const CopyWatch*, std::unique_ptr<CopyWatch>> running;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

async::Task<void> forwardAgain(std::shared_ptr<WidgetWatch> overlay, AppState& state, std::weak_ptr<bool> alive,
                               int64_t target, std::vector<ChatMessage> messages);

// Watches the copies the server makes later, for one reported forward. Kept by the state's
// CopyWatches: it ends when nothing is waiting any more, when the last waiting copy failed, when a
// failure comes for another account or a closed window, when the session it started in ends (the
// signed-in account's generation moves), when the state goes, or after kCopyWatchLife.
class CopyWatch {
 public:
  static void start(toolkit::OverlayHost& overlay, AppState& state, int64_t target,
                    const std::vector<ChatMessage>& messages, const ForwardDone& outcome) {
    auto watch = std::unique_ptr<CopyWatch>(new CopyWatch(overlay, state, target, messages, outcome));
    if (watch->_waiting.empty()) return;
    CopyWatch* started = watch.get();
    state.attached<CopyWatches>().running[started] = std::move(watch);
    started->_listen();
  }
  ~CopyWatch() {
    _arrivals.disconnect();
    _failures.disconnect();
    _changes.disconnect();
    _timer.stop();
    --runningWatches;
  }

 private:
  CopyWatch(toolkit::OverlayHost& overlay, AppState& state, int64_t target, const std::vector<ChatMessage>& messages,
            const ForwardDone& outcome)
      : _overlay(std::make_shared<WidgetWatch>(overlay)),
        _state(state),
        _target(target),
        _source(messages.empty() ? 0 : messages.front().botId),
        _key(outcome.clientKey),
        _saved(state.isSaved(target)),
        _account(accountOf(state)),
        _generation(state.generation()),
        _timer(state.environment().clock()) {
    ++runningWatches;
    for (const ChatMessage& message : messages) _waiting[message.id] = message;
    for (const ChatMessage& copy : outcome.reply.messages) _arrived(copy);
    if (auto held = state.chatsState().history().find(target); held != state.chatsState().history().end()) {
      for (const ChatMessage& message : held->second) _arrived(message);
    }
  }
  void _listen() {
    _arrivals = _state.events().arrivals().connect([this](const ChatMessage& message) {
      if (_arrived(message) && _waiting.empty()) _stop();
    });
    _failures = _state.events().copyFailures().connect([this](const CopyFailed& failed) { _failed(failed); });
    // A sign-out moves the generation: the copies of that session are none of the next one's business.
    _changes = _state.signalChanged().connect([this] {
      if (_state.disposed() || _state.generation() != _generation) _stop();
    });
    _timer.start(kCopyWatchLife, [this] { _stop(); });
  }

  // True when the message was the copy of a waiting one.
  bool _arrived(const ChatMessage& message) {
    const std::optional<int64_t> source = copySourceOf(message, _target, _source, _key, _saved);
    return source && _waiting.erase(*source) > 0;
  }

  void _failed(const CopyFailed& failed) {
    if (failed.chatId != _target) return;
    if (failed.sourceChat && *failed.sourceChat != _source) return;
    auto waiting = _waiting.find(failed.sourceId);
    if (waiting == _waiting.end()) return;
    ChatMessage message = waiting->second;
    _waiting.erase(waiting);
    auto* host = dynamic_cast<toolkit::OverlayHost*>(_overlay->get());
    if (host == nullptr || accountOf(_state) != _account) {
      _stop();
      return;
    }
    (*_failedCopies)[message.id] = message;
    TopNotice::Options options;
    options.action = std::string(tr("Thử lại"));
    options.shownFor = kCopyFailedShownFor;
    options.warning = true;
    // The gathered failures outlive the watch: the notice's retry takes whatever is there then.
    std::weak_ptr<bool> alive = _state.attached<CopyWatches>().alive;
    options.onAction = [failed = _failedCopies, overlay = _overlay, state = &_state, alive, target = _target,
                        account = _account] {
      std::vector<ChatMessage> again;
      for (auto& [id, kept] : *failed) again.push_back(kept);
      failed->clear();
      if (again.empty() || alive.expired() || accountOf(*state) != account) return;
      async::spawn(forwardAgain(overlay, *state, alive, target, std::move(again)), "forward");
    };
    const bool last = _waiting.empty();
    TopNotice::showOn(*host, std::string(tr("Chưa chép được tệp — thử lại")), std::move(options));
    if (last) _stop();
  }

  // Ends this watch: nothing of it may be touched after.
  void _stop() { _state.attached<CopyWatches>().running.erase(this); }

  std::shared_ptr<WidgetWatch> _overlay;
  AppState& _state;
  int64_t _target;
  int64_t _source;
  std::optional<std::string> _key;
  bool _saved;
  std::optional<int64_t> _account;
  uint64_t _generation;
  std::map<int64_t, ChatMessage> _waiting;
  std::shared_ptr<std::map<int64_t, ChatMessage>> _failedCopies = std::make_shared<std::map<int64_t, ChatMessage>>();
  sigc::connection _arrivals;
  sigc::connection _failures;
  sigc::connection _changes;
  async::Timer _timer;
};

async::Task<void> forwardAgain(std::shared_ptr<WidgetWatch> overlay, AppState& state, std::weak_ptr<bool> alive,
                               int64_t target, std::vector<ChatMessage> messages) {
  // A new key: this is a new forward of what failed, not a repeat of the first one.
  std::optional<std::string> key = operationKey(state, target, messages);
  std::optional<ForwardReply> reply;
  std::exception_ptr failure;
  try {
    reply = co_await runForward(state, target, messages, key);
  } catch (...) {
    failure = std::current_exception();
  }
  auto* host = dynamic_cast<toolkit::OverlayHost*>(overlay->get());
  // The state may have gone, or be going, while the forward travelled.
  if (host == nullptr || alive.expired() || state.disposed()) co_return;
  if (failure) {
    // Only the gone-original case reads differently in the dialog; here a server text is its own.
    std::string text;
    try {
      std::rethrow_exception(failure);
    } catch (const ApiException& e) {
      text = e.error;
    } catch (...) {
      text = std::string(tr("Có lỗi ngoài dự kiến, anh/chị thử lại."));
    }
    TopNotice::showOn(*host, text, TopNotice::Options{.warning = true});
    co_return;
  }
  reportForward(*host, state, target, std::move(messages), ForwardDone{*reply, key});
}

}  // namespace

size_t copyWatchesRunning() { return runningWatches; }

std::optional<int64_t> copySourceOf(const ChatMessage& message, int64_t target, int64_t sourceChat,
                                    const std::optional<std::string>& clientKey, bool saved) {
  if (saved || !clientKey || message.botId != target || !message.clientId) return std::nullopt;
  const std::string prefix = *clientKey + ":" + std::to_string(sourceChat) + ":";
  const std::string& id = *message.clientId;
  if (id.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  int64_t value = 0;
  const char* first = id.data() + prefix.size();
  const char* last = id.data() + id.size();
  auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last || first == last) return std::nullopt;
  return value;
}

void reportForward(toolkit::OverlayHost& overlay, AppState& state, int64_t target, std::vector<ChatMessage> messages,
                   const ForwardDone& outcome) {
  if (!overlay.get_mapped()) return;
  if (outcome.reply.copying < 1) {
    const std::optional<int64_t> account = accountOf(state);
    TopNotice::Options options;
    options.action = std::string(tr("Mở"));
    // The notice is the window's: it may outlive the state.
    std::weak_ptr<bool> alive = state.attached<CopyWatches>().alive;
    options.onAction = [&state, alive, account, target] {
      if (!alive.expired() && accountOf(state) == account) state.sections().requestOpen(target);
    };
    const std::string text = state.isSaved(target) ? std::string(tr("Đã lưu vào Tin nhắn lưu trữ"))
                                                   : std::string(tr("Đã chuyển tiếp"));
    TopNotice::showOn(overlay, text, std::move(options));
    return;
  }
  TopNotice::showOn(overlay, trf("Đang chép {n} tệp…, tin sẽ hiện khi xong", {{"n", outcome.reply.copying}}));
  CopyWatch::start(overlay, state, target, messages, outcome);
}

}  // namespace plimo
