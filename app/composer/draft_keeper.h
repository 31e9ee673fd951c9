#pragma once

// The composer's draft of one chat: what the field holds, the draft last handed to the app state,
// the content set aside while a sent message is edited, and the save that follows 800 ms after
// typing stops. The owner feeds it every change of the field and shows `value()` after each call
// that changes it; saves go out through `save`, which is not awaited.

#include <functional>
#include <optional>
#include <string>

#include "app/async/clock.h"
#include "app/composer/composer_value.h"

namespace plimo::composer {

class DraftKeeper {
 public:
  // Hands a draft to the app state (AppState::saveDraft); `deferNotification` when the screen is
  // going away.
  using Save = std::function<void(const std::string& text, bool deferNotification)>;

  static constexpr async::Millis kIdle{800};

  // Starts with the stored draft, the caret at its end.
  DraftKeeper(async::Clock& clock, std::string storedDraft, Save save);
  DraftKeeper(const DraftKeeper&) = delete;
  DraftKeeper& operator=(const DraftKeeper&) = delete;

  const ComposerValue& value() const { return _value; }
  const std::string& syncedDraft() const { return _synced; }
  bool editing() const { return _editing; }
  bool savePending() const { return _timer.running(); }

  // Every change of the field's text or selection, also those this keeper made.
  void typed(ComposerValue value);

  // Hands the draft over now: the content set aside while editing, else the field's text; blank
  // text counts as "".
  void saveNow(bool deferNotification = false);

  // Puts a sent message's text in the field. The content typed before the first edit is set aside
  // (and saved), so the stored draft is never the edited text.
  void startEdit(const std::string& messageText);
  // Leaves edit mode and brings back the content set aside, selection included.
  void restoreCompose();

  // A send took the field's content: the field empties and the empty draft is saved at once.
  void clearForSend();

  // The app state's draft changed elsewhere. It replaces the content only while that still is the
  // last saved draft, so text typed since the last save is never overwritten. Returns whether it
  // replaced it.
  bool remoteDraft(const std::string& draft);

  // The screen goes away: a save still waiting goes out now, with its notification deferred.
  void close();

 private:
  Save _save;
  ComposerValue _value;
  std::string _synced;
  std::optional<ComposerValue> _kept;
  bool _editing = false;
  // Declared last: cancelled first, before the state its callback reads.
  async::Timer _timer;
};

}  // namespace plimo::composer
