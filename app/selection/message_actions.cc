/*
 * Carries out the menu choices for messages of one chat: run maps a choice's value to a hook of
 * the view or to one of the coroutines here. Pinning goes from run through pin or remember to
 * _request, which builds what the dialog shows and the callbacks it can call, and the outcome
 * comes back as a notice. The coroutines check _shown after waiting, because the view may have
 * gone in the meantime. Names and group rights come from the chat's profile, which may be missing.
 */
#include "app/selection/message_actions.h"

#include <memory>

#include "app/api/api_exception.h"
#include "app/localisation/localisation.h"
#include "app/records/bot_info.h"
#include "app/state/outbox/outbox.h"
#include "app/state/people/people_state.h"
#include "app/state/pins/pins_state.h"
#include "app/state/sections/home_sections.h"

namespace plimo::selection {
namespace {

constexpr int64_t kGroupIdBelow = -1'000'000'000'000;

}  // namespace

MessageActions::MessageActions(AppState& state, int64_t chat, Hooks hooks)
    : _state(state), _chat(chat), _hooks(std::move(hooks)) {}

std::string MessageActions::_chatName() const {
  const BotInfo* profile = _profile();
  return profile != nullptr ? profile->name() : std::string();
}

bool MessageActions::_group() const {
  const BotInfo* profile = _profile();
  // The id alone settles it below the limit, even with no profile: -1'000'000'000'001 is a group,
  // while -1'000'000'000'000 is one only if the profile says so.
  return _chat < kGroupIdBelow || (profile != nullptr && profile->isGroup);
}

bool MessageActions::_person() const { return _state.api().isPerson(_chat); }

void MessageActions::_notice(const std::string& text, bool warning, std::optional<NoticeAction> action) {
  if (_hooks.notice) _hooks.notice(text, warning, std::move(action));
}

bool MessageActions::canPin() const {
  const BotInfo* profile = _profile();
  if (profile == nullptr || _state.pins().pinsHidden(_chat) || !_state.pins().pinBars().contains(_chat)) return false;
  if (_group()) return profile->managesGroup();
  return true;
}

std::string MessageActions::pinAuthor(const ChatMessage& message, bool editing) const {
  if (!editing && message.from && !message.from->name.empty()) return message.from->name;
  // Reached when the message names no sender, or when editing, which ignores the sender. A
  // nameless bot message in a group gives an empty author when pinning but the chat's name when
  // editing.
  if (message.fromBot) return !editing && _group() ? std::string() : _chatName();
  const Account* user = _state.user();
  return user != nullptr ? user->name : std::string();
}

PinRequest MessageActions::_request(const ChatMessage& message, bool editing, std::shared_ptr<bool> remembered) {
  const bool saved = _state.isSaved(_chat);
  const bool botChat = !_group() && !saved && !_person();
  PinRequest request{.chatName = _chatName(),
                     .group = !editing && _group(),
                     .message = message,
                     .canRemember = editing || botChat,
                     .author = pinAuthor(message, editing),
                     .editing = editing};
  if (auto found = _state.pins().pinBars().find(_chat); found != _state.pins().pinBars().end()) request.snapshot = found->second;
  if (saved && !editing) request.visibility = std::string(tr("Chỉ mình anh/chị thấy"));
  // The callbacks take copies and a pointer to the state instead of this, so they do not reach
  // into this object while the dialog is open.
  AppState* state = &_state;
  const int64_t chat = _chat;
  const int64_t id = message.id;
  if (editing) {
    // When editing, a plain pin sends nothing; a change goes through pinAndRemember.
    request.pin = []() -> async::Task<void> { co_return; };
  } else {
    request.pin = [state, chat, id]() { return state->owned(state->pins().pinMessage(chat, id)); };
  }
  if (editing || botChat) {
    // The flag is set before the request starts, so pin can choose its notice from it once the
    // dialog has closed. The shared pointer keeps it alive for both.
    request.pinAndRemember = [state, chat, id, remembered](bool remember) {
      *remembered = remember;
      return state->owned(state->pins().pinMessage(chat, id, remember));
    };
  }
  return request;
}

async::Task<void> MessageActions::pin(ChatMessage message) {
  auto remembered = std::make_shared<bool>(false);
  try {
    const bool pinned = co_await _hooks.pinDialog(_request(message, false, remembered));
    if (pinned && _shown()) _notice(std::string(*remembered ? tr("Đã ghim · Bot luôn nhớ") : tr("Đã ghim")));
  } catch (const std::exception&) {
    if (_shown()) _notice(std::string(tr("Không ghim được — thử lại")), true);
  }
}

async::Task<void> MessageActions::unpin(int64_t messageId) {
  try {
    co_await _state.owned(_state.pins().unpinMessage(_chat, messageId));
  } catch (const std::exception&) {
    if (_shown()) _notice(std::string(tr("Không bỏ ghim được — thử lại")), true);
  }
}

async::Task<void> MessageActions::remember(ChatMessage message, bool on) {
  try {
    if (!on) {
      // Turning the mark off needs no dialog: the message is pinned again with the flag false, and
      // success stays silent.
      co_await _state.owned(_state.pins().pinMessage(_chat, message.id, false));
      co_return;
    }
    auto remembered = std::make_shared<bool>(false);
    const bool pinned = co_await _hooks.pinDialog(_request(message, true, remembered));
    if (pinned && _shown()) _notice(std::string(tr("Đã ghim · Bot luôn nhớ")));
  } catch (const std::exception&) {
    if (_shown()) {
      _notice(std::string(on ? tr("Không đổi được — thử lại") : tr("Không bỏ nhớ được — thử lại")), true);
    }
  }
}

async::Task<void> MessageActions::saveToSaved(std::vector<ChatMessage> messages) {
  const Account* user = _state.user();
  if (user == nullptr) co_return;
  // The account id is fixed before waiting. If the user signs out or switches account meanwhile,
  // sameAccount turns false and the reply brings no notice.
  const int64_t account = user->id;
  AppState* state = &_state;
  auto sameAccount = [state, account] { return state->user() != nullptr && state->user()->id == account; };
  std::optional<ApiException> refused;
  try {
    const ForwardReply reply = co_await _state.owned(_state.outbox().saveToSavedReply(std::move(messages)));
    if (!_shown() || !sameAccount()) co_return;
    if (reply.copying > 0) {
      _notice(trf("Đang chép {n} tệp…, tin sẽ hiện khi xong", {{"n", reply.copying}}));
    } else {
      _notice(std::string(tr("Đã lưu vào Tin nhắn lưu trữ")), false,
              NoticeAction{std::string(tr("Mở")), [state, sameAccount, account] {
                             // Checked again because the notice can be pressed after the account
                             // has changed.
                             if (sameAccount()) state->sections().requestOpen(account);
                           }});
    }
  } catch (const ApiException& error) {
    refused = error;
  }
  if (refused && _shown() && sameAccount()) {
    // Both the status and the code must match; a 404 with another code shows the error's own text.
    const bool gone = refused->status == 404 && refused->code == "message_gone";
    _notice(gone ? std::string(tr("Tin gốc không còn")) : refused->error, true);
  }
}

async::Task<void> MessageActions::addContact() {
  std::optional<std::string> failure;
  try {
    co_await _state.owned(_state.people().addContact(_chat));
    if (_shown()) _notice(trf("Đã thêm {name} vào liên hệ", {{"name", _chatName()}}));
  } catch (const ApiException& error) {
    failure = error.error;
  } catch (const std::exception&) {
    failure = std::string(tr("Không kết nối được máy chủ."));
  }
  if (failure && _shown()) _notice(*failure, true);
}

void MessageActions::askAbout(const std::string& question) {
  if (_hooks.askAbout) _hooks.askAbout(question);
}

// Gives false for an empty row, an unknown value, or a value whose hook is not set, since no later
// branch tests the same value. Choices that run as coroutines hand their task out through started
// when it is given.
bool MessageActions::run(const std::string& value, std::vector<ChatMessage> row, async::Task<void>* started) {
  if (row.empty()) return false;
  auto hand = [&](async::Task<void> task) {
    if (started != nullptr) *started = std::move(task);
  };
  if (value == "reply" && _hooks.reply) {
    _hooks.reply(row);
  } else if (value == "copy" && _hooks.copy) {
    _hooks.copy(row);
  } else if (value == "select" && _hooks.select) {
    _hooks.select(row);
  } else if (value == "delete" && _hooks.remove) {
    hand(_hooks.remove(std::move(row)));
  } else if (value == "edit" && _hooks.edit) {
    _hooks.edit(row);
  } else if (value == "seen" && _hooks.seen) {
    _hooks.seen(row);
  } else if (value == "report" && _hooks.report) {
    _hooks.report(row);
  } else if (value == "pin" && _hooks.pinDialog) {
    // Pinning takes the first message of the row even when it holds several, as do unpin and
    // remember.
    hand(pin(row.front()));
  } else if (value == "unpin") {
    hand(unpin(row.front().id));
  } else if (value == "remember") {
    const int64_t id = row.front().id;
    // A message without a pin entry counts as unmarked, so the choice turns remembering on through
    // the dialog; one whose entry has remember set is turned off directly.
    bool marked = false;
    if (auto found = _state.pins().pinBars().find(_chat); found != _state.pins().pinBars().end()) {
      const PinEntry* entry = found->second.entry(id);
      marked = entry != nullptr && entry->remember;
    }
    hand(remember(row.front(), !marked));
  } else if (value == "save") {
    hand(saveToSaved(std::move(row)));
  } else {
    return false;
  }
  return true;
}

}  // namespace plimo::selection
