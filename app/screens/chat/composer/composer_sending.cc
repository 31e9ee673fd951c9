// The composer's sends: the text road (staged at once, consent, then delivered or put back), the
// staged send, the general send of files or a given text, and saving an edit. Every wait is followed
// by a check of the view's liveness token before the view is touched; what must still happen after
// the screen went (discarding a staged copy, writing the text into the stored draft) uses only the
// state and values copied before the wait.

#include <algorithm>
#include <exception>

#include "app/state/account/account_prefs.h"
#include "app/api/api_exception.h"
#include "app/api/send_retry.h"
#include "app/choices/choice_logic.h"
#include "app/composer/composer_replies.h"
#include "app/composer/composer_texts.h"
#include "app/controls/toast.h"
#include "app/kit/log.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/localstores/incoming_file.h"
#include "app/records/chat_id.h"
#include "app/screens/chat/composer/composer_view.h"
#include "app/screens/chat/rows/consent_first.h"
#include "app/state/chats/chats_state.h"
#include "app/state/files/file_outbox.h"
#include "app/state/history/history_state.h"
#include "app/state/outbox/outbox.h"
#include "app/state/prefs/prefs_state.h"

namespace plimo::chat {
namespace {

// Who is signed in, in which session: a send that comes back to another one touches nothing.
struct Identity {
  int64_t account = 0;
  uint64_t generation = 0;
  bool operator==(const Identity&) const = default;
};

Identity identityOf(const AppState& state) {
  return Identity{state.user() != nullptr ? state.user()->id : 0, state.generation()};
}

bool holds(const std::vector<composer::FilePtr>& files, const composer::FilePtr& file) {
  return std::find(files.begin(), files.end(), file) != files.end();
}

}  // namespace

async::Task<void> ComposerView::send(std::optional<std::string> text) {
  std::weak_ptr<char> alive = _alive;
  try {
    if (_consenting) co_return;
    if (_isGroup() && !_state.fileOutbox().groupFilesOn() && !_files.empty()) {
      toast(*this, std::string(tr("Nhóm chưa gửi được ảnh, video hay tệp.")), std::nullopt, /*warning=*/true);
      co_return;
    }
    if (text && _fileSends > 0) {
      toast(*this, std::string(tr("Đang gửi tệp — gửi xong rồi bấm lại.")));
      co_return;
    }
    if (!text && !_editing && _choices.empty() && _files.empty() && !_state.isSaved(_chat)) {
      co_await _sendComposer();
      co_return;
    }
    if (!text && _sending && _busy == Busy::files) co_return;
    const std::optional<ChatMessage> editTarget = _editing;
    const bool agreed = co_await _consentFirst();
    if (!agreed || alive.expired()) co_return;
    if (editTarget && !text) {
      if (_editing && _editing->id == editTarget->id) co_await _saveEdit(*_editing);
      co_return;
    }
    // Picked options without files or a reply go their own way; with either they ride as the caption.
    if (!text && !_choices.empty() && _files.empty() && !_reply) {
      co_await _sendChoices();
      co_return;
    }
    co_await _sendGeneral(text);
  } catch (const std::exception& e) {
    logError("composer", e);
  }
}

async::Task<bool> ComposerView::askConsent() {
  if (_consenting) co_return false;
  co_return co_await _consentFirst();
}

async::Task<bool> ComposerView::_consentFirst() {
  std::weak_ptr<char> alive = _alive;
  _consenting = true;
  bool agreed = false;
  try {
    async::Task<bool> asked = consentFirst(*this, _state, _chat);
    agreed = co_await std::move(asked);
  } catch (const std::exception& e) {
    // A failed question counts as a refusal: nothing is sent, the text comes back.
    logError("composer", e);
  }
  if (alive.expired()) co_return false;
  _consenting = false;
  co_return agreed;
}

// ---- The text road ------------------------------------------------------------------------------------

async::Task<void> ComposerView::_sendComposer() {
  std::weak_ptr<char> alive = _alive;
  AppState& state = _state;
  const int64_t chat = _chat;
  const std::string raw = _field.text();
  const std::string trimmed(kit::trim(raw));
  if (trimmed.empty()) co_return;
  const Identity identity = identityOf(state);
  const std::optional<ChatMessage> target = _reply;
  const bool retry = state.outbox().canRetryComposer(chat);
  _reply.reset();
  const ChatMessage staged = state.outbox().stage(chat, trimmed, _replyRef(target));
  state.notifyListeners();
  _clearForSend(true);
  const bool agreed = co_await _consentFirst();
  const bool shown = !alive.expired();
  const bool same = identityOf(state) == identity;
  if (state.historyState().isDeleted(chat, staged.id)) {
    // The user removed the staged copy meanwhile: nothing goes and nothing comes back.
    state.outbox().discardStaged(staged);
    state.notifyListeners();
    co_return;
  }
  if (agreed && shown && same) {
    co_await _sendStaged(trimmed, retry, staged, target);
    co_return;
  }
  state.outbox().discardStaged(staged);
  state.notifyListeners();
  if (!same) co_return;
  if (!shown) {
    // The screen went while the question was open: the text goes in front of the stored draft.
    const std::string stored = state.accountPrefs().draftFor(chat);
    async::spawn(state.owned(state.accountPrefs().saveDraft(chat, stored.empty() ? raw : raw + "\n" + stored)), "composer");
    co_return;
  }
  _putBack(raw, target);
}

void ComposerView::_putBack(const std::string& raw, std::optional<ChatMessage> target) {
  if (!_editing && target && !_gone(target) && !_reply) _reply = std::move(target);
  // Anything typed meanwhile stays after the restored text.
  const std::string now = _field.text();
  _setValue(composer::ComposerValue::caretAtEnd(now.empty() ? raw : raw + "\n" + now));
  _drafts.saveNow();
  _refresh();
}

async::Task<void> ComposerView::_sendStaged(std::string text, bool retry, std::optional<ChatMessage> staged,
                                            std::optional<ChatMessage> reply) {
  std::weak_ptr<char> alive = _alive;
  AppState& state = _state;
  const int64_t chat = _chat;
  if (!staged) {
    reply = _reply;
    _reply.reset();
    _choices.clear();
    staged = state.outbox().stage(chat, text, _replyRef(reply));
    state.notifyListeners();
    _clearForSend(true);
  }
  focusField();
  std::optional<ApiException> failure;
  try {
    Outbox::SendOptions options;
    if (reply) options.replyTo = reply->id;
    options.retryTemporary = retry;
    options.staged = staged;
    async::Task<void> sending = state.owned(state.outbox().send(chat, text, std::move(options)));
    co_await std::move(sending);
  } catch (const ApiException& e) {
    failure = e;
  }
  if (!failure) co_return;
  if (failure->code == "consent_required") state.prefsState().forgetConsent(chat);
  if (alive.expired()) co_return;
  const std::string message = _replyError(*failure, std::nullopt);
  // The outbox keeps the message for its retry: the chat shows it with its problem.
  if (state.outbox().sendProblem(*staged)) {
    toast(*this, message, std::nullopt, true);
    co_return;
  }
  if (kit::trim(_field.text()).empty()) {
    _setValue(composer::ComposerValue::caretAtEnd(text));
    if (failure->code != "reply_not_found" && !_reply && !_editing && reply && !_gone(reply)) _reply = reply;
    _refresh();
  }
  toast(*this, message, std::nullopt, true);
}

// ---- The general send (files, or a given text) -------------------------------------------------------

async::Task<void> ComposerView::_sendGeneral(std::optional<std::string> text) {
  std::weak_ptr<char> alive = _alive;
  AppState& state = _state;
  const int64_t chat = _chat;
  const std::optional<ChatMessage> target = _reply;
  const std::string typed = _field.text();
  // A given text never carries the picks; the composer's picks come first in its caption.
  const composer::Picks picks = text ? composer::Picks{} : _choices;
  const std::string trimmed(kit::trim(text ? *text : typed));
  const std::vector<ChatMessage> open = picks.empty() ? std::vector<ChatMessage>{} : _openCards();
  const std::string caption = choices::captionWithChoices(_fresh(picks), trimmed, open);
  const std::vector<composer::FilePtr> files = text ? std::vector<composer::FilePtr>{} : _files;
  const bool retryText = !text && picks.empty() && state.outbox().canRetryComposer(chat);
  const bool retryFiles = retryText && state.fileOutbox().canRetryFiles(chat);
  if (caption.empty() && files.empty()) co_return;
  if (files.empty() && !text) {
    co_await _sendStaged(caption, retryText, std::nullopt, std::nullopt);
    co_return;
  }
  if (_sending) {
    if (text && caption != _busyText) _busyToast();
    co_return;
  }
  _sending = true;
  _busy = files.empty() ? Busy::text : Busy::files;
  _busyText = caption;
  _refresh();
  const std::optional<int64_t> replyTo = target ? std::optional(target->id) : std::nullopt;
  const bool retried = !files.empty() && retryFiles;
  std::optional<ApiException> failure;
  std::exception_ptr failed;
  try {
    if (retried) {
      FileOutbox::FileSendOptions options;
      options.retryTemporary = true;
      options.composerMounted = [alive] { return !alive.expired(); };
      // The state stages the files before its first wait: from here they are the send's.
      async::Task<void> sending =
          state.owned(state.fileOutbox().sendFiles(chat, files, caption, replyTo, std::move(options)));
      ++_fileSends;
      std::erase_if(_files, [&](const composer::FilePtr& file) { return holds(files, file); });
      _unpickSent(picks);
      if (_reply && target && _reply->id == target->id) _reply.reset();
      _sending = false;
      _clearForSend(true);
      std::exception_ptr ended;
      try {
        co_await std::move(sending);
      } catch (...) {
        ended = std::current_exception();
      }
      if (!alive.expired()) --_fileSends;
      if (ended) std::rethrow_exception(ended);
    } else if (!files.empty()) {
      _uploading.insert(files.begin(), files.end());
      _refresh();
      async::Task<void> sending = state.owned(state.fileOutbox().sendFiles(chat, files, caption, replyTo));
      co_await std::move(sending);
      if (!alive.expired()) {
        std::erase_if(_files, [&](const composer::FilePtr& file) { return holds(files, file); });
        _unpickSent(picks);
      }
    } else {
      Outbox::SendOptions options;
      options.replyTo = replyTo;
      async::Task<void> sending = state.owned(state.outbox().send(chat, caption, std::move(options)));
      co_await std::move(sending);
    }
    if (!retried && !alive.expired()) {
      if (_reply && target && _reply->id == target->id) _reply.reset();
      _clearForSend(!text);
    }
  } catch (const ApiException& e) {
    failure = e;
  } catch (...) {
    failed = std::current_exception();
  }
  if (failure && failure->code == "consent_required") state.prefsState().forgetConsent(chat);
  if (failure && !alive.expired()) {
    bool lasting = true;
    try {
      throw *failure;
    } catch (...) {
      lasting = !temporarySendFailure(std::current_exception());
    }
    if (retried && lasting) {
      // What the outbox did not keep comes back into the tray, with the reply and the caption.
      for (const composer::FilePtr& file : state.fileOutbox().unsentFiles(chat, files)) {
        if (!holds(_files, file)) _files.push_back(file);
      }
      if (failure->code != "reply_not_found" && target && !_gone(target) && !_reply) _reply = target;
      if (!kit::trim(typed).empty()) {
        const std::string now = _field.text();
        _setValue(composer::ComposerValue::caretAtEnd(kit::trim(now).empty() ? typed : now + "\n" + typed));
        _drafts.saveNow();
      }
    }
    std::string mended;
    if (!retried && !files.empty()) mended = co_await _mendReleased(files);
    if (!alive.expired()) {
      const std::string message = _replyError(*failure, target);
      toast(*this, mended.empty() ? message : message + " " + mended);
    }
  }
  if (alive.expired()) {
    // Files of a send that was not retried belong to nobody once the screen went.
    if (!retried) {
      for (const composer::FilePtr& file : files) async::spawn(file->dispose(), "composer");
    }
  } else {
    for (const composer::FilePtr& file : files) _uploading.erase(file);
    _sending = false;
    _refresh();
    focusField();
  }
  if (failed) std::rethrow_exception(failed);
}

// ---- Picked options --------------------------------------------------------------------------------

async::Task<void> ComposerView::_sendChoices() {
  std::weak_ptr<char> alive = _alive;
  const composer::Picks picks = _choices;
  const composer::Picks fresh = _fresh(picks);
  const std::string trimmed(kit::trim(_field.text()));
  _choices.clear();
  _sending = true;
  _busy = Busy::choice;
  _refresh();
  std::optional<ApiException> failure;
  std::exception_ptr failed;
  try {
    if (picks.size() == 1 && trimmed.empty()) {
      // The one send that stays busy until the server answered: the option's button is pressed.
      async::Task<void> pressing = _state.owned(_state.outbox().press(picks.front().first, picks.front().second));
      co_await std::move(pressing);
    } else {
      _sending = false;
      _refresh();
      // A single pick is never headed, so it needs no open cards.
      const std::vector<ChatMessage> open = picks.size() == 1 ? std::vector<ChatMessage>{} : _openCards();
      const std::string caption = choices::captionWithChoices(fresh, trimmed, open);
      co_await _sendStaged(caption, false, std::nullopt, std::nullopt);
    }
  } catch (const ApiException& e) {
    failure = e;
  } catch (...) {
    failed = std::current_exception();
  }
  if (!alive.expired()) {
    if (failure) {
      const std::string message =
          failure->code == "consent_required" ? _replyError(*failure, std::nullopt) : failure->error;
      toast(*this, message, std::nullopt, /*warning=*/true);
    }
    _sending = false;
    _refresh();
  }
  if (failed) std::rethrow_exception(failed);
}

void ComposerView::_busyToast() {
  std::string message;
  switch (_busy) {
    case Busy::choice:
      message = std::string(tr("Đang gửi lựa chọn — gửi xong rồi bấm lại."));
      break;
    case Busy::edit:
      message = std::string(tr("Đang lưu tin đã sửa — xong rồi bấm lại."));
      break;
    case Busy::files:
      message = std::string(tr("Đang gửi tệp — gửi xong rồi bấm lại."));
      break;
    case Busy::text:
      message = trf("Đang gửi {text} — gửi xong rồi bấm lại.", {{"text", _busyText}});
      break;
  }
  toast(*this, message);
}

// ---- Edits ---------------------------------------------------------------------------------------------

async::Task<void> ComposerView::_saveEdit(ChatMessage message) {
  std::weak_ptr<char> alive = _alive;
  const std::string trimmed(kit::trim(_field.text()));
  if (trimmed.empty() || _sending) co_return;
  _sending = true;
  _busy = Busy::edit;
  _refresh();
  std::optional<std::string> refused;
  std::exception_ptr failed;
  try {
    async::Task<void> saving = _state.owned(_state.outbox().edit(message, trimmed));
    co_await std::move(saving);
  } catch (const ApiException& e) {
    refused = e.error;
  } catch (...) {
    failed = std::current_exception();
  }
  if (alive.expired()) co_return;
  if (!refused && !failed) {
    if (_editing && _editing->id == message.id) _restoreCompose();
    toast(*this, std::string(tr("Đã sửa tin")));
  } else if (refused) {
    // Edit mode stays, so that the user can try again.
    toast(*this, *refused);
  }
  _sending = false;
  _refresh();
  focusField();
  if (failed) std::rethrow_exception(failed);
}

// ---- Small rules ----------------------------------------------------------------------------------------

void ComposerView::_clearForSend(bool clearText) {
  if (clearText) {
    _drafts.clearForSend();
    _setValue(composer::ComposerValue{});
  }
  _refresh();
  if (_hooks.scrollToNewest) _hooks.scrollToNewest();
}

bool ComposerView::_gone(const std::optional<ChatMessage>& message) const {
  return message && _state.historyState().isDeleted(_chat, message->id);
}

std::string ComposerView::_replyError(const ApiException& error, const std::optional<ChatMessage>& target) {
  const bool current = target && _reply && _reply->id == target->id;
  const composer::SendErrorText out = composer::sendErrorText(error.code, error.error, _isGroup(), current);
  if (out.clearReply) _setReply(std::nullopt);
  return out.text;
}

std::optional<ReplyRef> ComposerView::_replyRef(const std::optional<ChatMessage>& message) const {
  if (!message) return std::nullopt;
  const Account* user = _state.user();
  return composer::replyRefFor(*message, _state.chatsState().bots().find(_chat), user != nullptr ? user->name : "");
}

}  // namespace plimo::chat
