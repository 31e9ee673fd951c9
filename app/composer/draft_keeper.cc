/*
 * Keeps one chat's draft in step with the app state. Typing starts the idle timer, whose callback
 * saves; starting an edit, sending and closing save directly. `_synced` holds the last draft saved
 * or received, and decides whether typing needs a save and whether a remote draft may come in.
 */
#include "app/composer/draft_keeper.h"

#include <utility>

#include "app/kit/text.h"

namespace plimo::composer {

DraftKeeper::DraftKeeper(async::Clock& clock, std::string storedDraft, Save save)
    : _save(std::move(save)), _value(ComposerValue::caretAtEnd(storedDraft)), _synced(std::move(storedDraft)),
      _timer(clock) {}

void DraftKeeper::typed(ComposerValue value) {
  _value = std::move(value);
  if (_editing || _value.text == _synced) return;
  _timer.start(kIdle, [this] { saveNow(); });
}

void DraftKeeper::saveNow(bool deferNotification) {
  _timer.stop();
  const std::string& content = _editing && _kept ? _kept->text : _value.text;
  std::string text = kit::trim(content).empty() ? std::string() : content;
  _synced = text;
  if (_save) _save(text, deferNotification);
}

void DraftKeeper::startEdit(const std::string& messageText) {
  // A second edit begun without a restore keeps the first content, so a message's text is not
  // taken for the draft.
  if (!_kept) _kept = _value;
  saveNow();
  _editing = true;
  _value = ComposerValue::caretAtEnd(messageText);
}

void DraftKeeper::restoreCompose() {
  _editing = false;
  _value = _kept ? std::move(*_kept) : ComposerValue{};
  _kept.reset();
}

void DraftKeeper::clearForSend() {
  _value = ComposerValue{};
  saveNow();
}

bool DraftKeeper::remoteDraft(const std::string& draft) {
  ComposerValue& held = _editing && _kept ? *_kept : _value;
  // With "a" synced and "ab" in the field, a remote "c" is refused.
  if (held.text != _synced || draft == _synced) return false;
  held = ComposerValue::caretAtEnd(draft);
  _synced = draft;
  return true;
}

void DraftKeeper::close() {
  if (_timer.running()) saveNow(true);
}

}  // namespace plimo::composer
