// Drafts: what the user typed but did not send, kept in the synced preferences. A person or bot
// chat's draft is uploaded to the home server; a group's stays on this device. Also the join of a
// draft changed here and on another device, and the one merge rule of the speech voice setting.

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app/api/api.h"
#include "app/api/api_exception.h"
#include "app/api/messages_api.h"
#include "app/async/microtask.h"
#include "app/kit/json_read.h"
#include "app/kit/text.h"
#include "app/records/chat_id.h"
#include "app/state/app_state.h"

namespace plimo {
namespace {

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The default voice of an alias.
std::string_view defaultVoiceOf(std::string_view alias) { return alias == "male" ? "beno_lak" : "mira_sol"; }

// A draft upload whose outcome nobody waits for: it settles the owed entry itself.
async::Task<void> uploadQuietly(async::Task<bool> upload) { co_await std::move(upload); }

}  // namespace

std::string AppState::draftFor(int64_t chatId) const {
  auto found = _prefs.prefs.drafts.find(chatId);
  return found == _prefs.prefs.drafts.end() ? std::string() : found->second;
}

Prefs AppState::_setDraft(int64_t chatId, const std::string& text) {
  Prefs next = _prefs.prefs;
  next.drafts[chatId] = text;
  std::erase_if(next.drafts, [](const auto& entry) { return entry.second.empty(); });
  _prefs.prefs = next;
  _memos.clear();
  return next;
}

async::Task<bool> AppState::saveDraft(int64_t chatId, std::string text, bool deferNotification) {
  co_return co_await _saveDraft(chatId, std::move(text), deferNotification);
}

async::Task<bool> AppState::_saveDraft(int64_t chatId, std::string text, bool deferNotification) {
  if (kit::isBlank(text)) text.clear();
  const std::string old = draftFor(chatId);
  const bool group = isGroupChat(chatId);
  auto owed = std::find_if(_synced.owed.begin(), _synced.owed.end(), [chatId](const auto& e) { return e.first == chatId; });
  // An unchanged draft of a person or bot chat is the server's unless this device still owes it.
  if (text == old) co_return !group && owed == _synced.owed.end();
  _setDraft(chatId, text);
  if (deferNotification) {
    // The composer saves while it rebuilds: the listeners hear of it after the current step.
    std::weak_ptr<int> life = _drafts.life;
    async::queueMicrotask([this, life] {
      if (!life.expired() && !_session.disposed) notifyListeners();
    });
  } else {
    notifyListeners();
  }
  // A group's draft is never uploaded: the unsent-draft file keeps it.
  if (group) {
    _keepOwed();
    co_await owedKept();
    co_return false;
  }
  // Owed from now until the server confirms it: a preference answer that crosses the upload keeps it.
  if (owed != _synced.owed.end()) {
    owed->second.text = text;
  } else {
    _setOwed(chatId, {old, text});
  }
  _keepOwed();
  co_return co_await _upload(chatId, std::move(text), old);
}

async::Task<bool> AppState::_keepReply(int64_t chatId, std::string reply) {
  std::string text = draftFor(chatId);
  // A reply kept before (the same notification answered twice) is not added again.
  if (text != reply && !endsWith(text, "\n" + reply)) text = kit::isBlank(text) ? reply : text + "\n" + reply;
  co_return co_await _saveDraft(chatId, std::move(text));
}

std::string AppState::_joinDraft(const std::string& theirs, std::string mine, const std::string& base) {
  if (theirs == base || theirs == mine) return mine;
  // Only what this device appended to the text it started from joins the other device's text.
  const std::string lead = base + "\n";
  if (!base.empty() && mine.starts_with(lead)) mine.erase(0, lead.size());
  if (kit::isBlank(mine)) return theirs;
  if (theirs == mine || endsWith(theirs, "\n" + mine)) return theirs;
  return kit::isBlank(theirs) ? mine : theirs + "\n" + mine;
}

bool AppState::_namedOverAlias(std::string_view key, const Json& value, const UserSettings& settings,
                               const VoiceList* serverVoices) {
  if (key != "tts_voice" || !value.is_string()) return false;
  const std::string voice = value.get<std::string>();
  if (voice.empty() || voice == "female" || voice == "male") return false;
  const VoiceChoice* known = serverVoices ? serverVoices->find(voice) : nullptr;
  if (!known) known = VoiceList::builtIn().find(voice);
  const std::string alias = known ? known->gender : "female";
  return defaultVoiceOf(alias) == settings.ttsVoice;
}

void AppState::_onDraftFrame(const Json& frame) {
  // This device's own write, already shown.
  if (kit::asString(kit::memberOrNull(frame, "device")) == Api::deviceId()) return;
  const int64_t chat = kit::reqInt(frame, "bot_id");
  const std::string text = kit::optString(frame, "text").value_or("");
  // A group's draft stays on the device it was typed on.
  if (isGroupChat(chat)) return;
  std::string result = text;
  const auto& owed = _synced.owed;
  const auto mine = std::find_if(owed.begin(), owed.end(), [chat](const auto& entry) { return entry.first == chat; });
  if (mine != owed.end()) {
    // The join is what this device now owes, against the other device's text as the new base.
    result = _joinDraft(text, mine->second.text, mine->second.base);
    if (result == text) {
      _dropOwed(chat);
    } else {
      _setOwed(chat, app_state::OwedDraft{.base = text, .text = result});
      _tasks.add(uploadQuietly(_upload(chat, result, text)));
    }
    _keepOwed();
  } else if (text == draftFor(chat)) {
    return;
  }
  _setDraft(chat, result);
  notifyListeners();
}

}  // namespace plimo
