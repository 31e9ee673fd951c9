#pragma once

// The composer of a chat screen: the dock under the message list where the user writes, replies,
// edits a sent message, picks options of bots' choice messages and attaches files. Top to bottom: the
// pending-file tray, the reply card, the picked options (a chip for one, a card for several), the edit
// card, the command and mention suggestions, and the input row (attach, commands, the field, send or
// the screen's record button).
//
// The view owns the composer's state (reply target, edited message, pending files, the busy marks)
// and sends through the app state: a plain text is staged at once and put back when it cannot go
// (consent refused, screen gone), edits and files go their own ways. composer_sending.cc holds the
// sends, composer_files_view.cc the files; this file the field, its keys, drafts and suggestions.
//
// Every asynchronous step checks the view's liveness token after each wait: the screen may close
// while a consent question or a request is open, and then nothing of the view is touched again.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>
#include <gtkmm/window.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/async/change_watch.h"
#include "app/async/task.h"
#include "app/composer/composer_choices.h"
#include "app/composer/composer_files.h"
#include "app/composer/composer_suggestions.h"
#include "app/composer/draft_keeper.h"
#include "app/controls/app_text_view.h"
#include "app/controls/paste_listener.h"
#include "app/screens/chat/composer/composer_card.h"
#include "app/screens/chat/composer/composer_cursor.h"
#include "app/screens/chat/composer/composer_choices_card.h"
#include "app/screens/chat/composer/composer_tray.h"
#include "app/state/app_state.h"

namespace plimo::chat {

class ComposerView : public Gtk::Box {
 public:
  // What a running send is, in this order of the busy texts.
  enum class Busy { text, files, edit, choice };

  struct Hooks {
    // After a send took the composer: the list goes to its newest end.
    std::function<void()> scrollToNewest;
    // Opens the desktop's file chooser for several files; none picked: an empty list. Without it the
    // attach button uses pickIncomingFiles on the view's window.
    std::function<async::Task<std::vector<composer::FilePtr>>()> pickFiles;
  };

  // `record` is the screen's record button; it stands in the send button's place while there is
  // nothing to send. `state` and `record` outlive the view.
  ComposerView(AppState& state, int64_t chatId, Gtk::Widget& record, Hooks hooks = {});
  ~ComposerView() override;

  // ---- Actions the screen and the message rows call ----
  // Sends what the composer holds, or `text` as a new message (commands, "/start"). Never fails.
  async::Task<void> send(std::optional<std::string> text = std::nullopt);
  // The chat's consent question, the one every send from this chat asks first (texts, files, voice
  // messages, a voice chat): true when sending may go on. False at once while a question is open.
  async::Task<bool> askConsent();
  void startReply(const ChatMessage& message);
  void startEdit(const ChatMessage& message);
  // Leaves edit mode unless the edit is being saved; true when it did.
  bool cancelEdit();
  // Escape with suggestions showing: the text goes, and the suggestions with it.
  void clearText();
  // Offered files (attach, paste, drop) join the tray under the per-send limits.
  void addFiles(std::vector<composer::FilePtr> files);
  async::Task<void> attach();
  // A bot command picked from the bot's introduction: the command replaces a command the text began
  // with, what else was typed stays after it, and the caret goes to the end.
  void fillCommand(const std::string& command);
  // A question to finish (a plan entry's ask): replaces the text, caret at its end, focus here.
  void askAbout(const std::string& text);
  // An option of a bot's choice buttons or cards: picked into the composer, sent with the next send.
  // The picked option again unpicks it; a group carries one pick at a time; an edit is left first.
  void chooseOption(const ChatMessage& message, const ChatButton& button);
  // The app state changed: a draft from another device, a deleted reply target or picked message, the
  // controls.
  void stateChanged();
  int64_t wakes() const { return _wakes; }  // test seam
  // The screen goes away: a pending draft save goes out now, the tray's files are released.
  void close();

  // ---- What the screen reads ----
  bool editing() const { return _editing.has_value(); }
  bool hasSuggestions() const { return !_hints.empty(); }
  const std::optional<ChatMessage>& replyTarget() const { return _reply; }
  void clearReply() { _setReply(std::nullopt); }
  bool voiceAllowed() const { return _voiceAllowed(); }
  const std::optional<ChatMessage>& editTarget() const { return _editing; }
  const std::vector<composer::FilePtr>& pendingFiles() const { return _files; }
  // The picked options, sorted by message id.
  const composer::Picks& choices() const { return _choices; }
  // The picked options changed, whatever changed them (a pick, the chip or card, a send, an edit, a
  // deleted message): rows that draw the chosen option read choices() again.
  sigc::signal<void()>& picksChanged() { return _picksChanged; }
  bool sending() const { return _sending; }
  // sending() turned on or off.
  sigc::signal<void()>& sendingChanged() { return _sendingChanged; }
  std::string text() const { return _field.text(); }
  AppTextView& field() { return _field; }
  // The field's caret, which rests (stops blinking, stays visible) after 5 s without activity.
  const ComposerCursor& cursor() const { return *_cursor; }
  Gtk::Button& sendButton() { return _send; }
  void focusField();

 private:
  // ---- The field, keys, drafts, suggestions (composer_view.cc) ----
  void _build();
  // The paste listener follows the window the view lands in.
  void _followWindow();
  bool _key(GdkEventKey* event);
  void _typed();
  void _setValue(const composer::ComposerValue& value);
  composer::ComposerValue _value() const;
  void _setReply(std::optional<ChatMessage> reply);
  void _restoreCompose();
  void _refresh();
  void _refreshSuggestions();
  void _refreshProgress();
  void _runHint(const composer::Hint& hint, bool complete);
  void _runCommand(const std::string& command);
  composer::SuggestionSource _source() const;
  std::string _hintText(int windowWidth) const;
  bool _isGroup() const;
  bool _isPerson() const;
  bool _voiceAllowed() const;

  // ---- Picked options (composer_view_choices.cc) ----
  // Replaces the picked list (sorted by message id); an empty list over an empty one changes nothing.
  void _setChoices(composer::Picks picks);
  void _unpick(int64_t messageId);
  void _unpickAll();
  // Drops the picks a send carried, and only those.
  void _unpickSent(const composer::Picks& sent);
  // The newest loaded copy of a message, so that texts and choice states are current.
  ChatMessage _latest(const ChatMessage& message) const;
  composer::Picks _fresh(const composer::Picks& picks) const;
  std::vector<ChatMessage> _openCards() const;
  std::string _chipTitle(const composer::Pick& pick) const;
  void _refreshChoices();

  // ---- Sending (composer_sending.cc) ----
  async::Task<void> _sendComposer();
  async::Task<void> _sendStaged(std::string text, bool retry, std::optional<ChatMessage> staged,
                                std::optional<ChatMessage> reply);
  async::Task<void> _sendGeneral(std::optional<std::string> text);
  // One picked option pressed as its button (empty composer) or sent as its label with the text;
  // several picked options sent as their lines with the text.
  async::Task<void> _sendChoices();
  async::Task<void> _saveEdit(ChatMessage message);
  async::Task<bool> _consentFirst();
  void _putBack(const std::string& raw, std::optional<ChatMessage> target);
  bool _gone(const std::optional<ChatMessage>& message) const;
  std::string _replyError(const ApiException& error, const std::optional<ChatMessage>& target);
  // After a send took the composer: the text goes (when `clearText`) with the draft saved at once,
  // and the list goes to its newest end.
  void _clearForSend(bool clearText);
  std::optional<ReplyRef> _replyRef(const std::optional<ChatMessage>& message) const;
  void _busyToast();

  // ---- Files (composer_files_view.cc) ----
  void _removeFile(size_t index);
  composer::FileLimits _limits() const;
  // After a failed send that was not retried: the files the send already released leave the tray
  // (sent or gone) or come back as new records of the same paths. Answers the note that says which
  // ("" when none was released).
  async::Task<std::string> _mendReleased(std::vector<composer::FilePtr> files);

  AppState& _state;
  const int64_t _chat;
  Hooks _hooks;
  Gtk::Widget& _record;
  std::shared_ptr<char> _alive = std::make_shared<char>();

  // ---- The composer's state ----
  std::optional<ChatMessage> _reply;
  std::optional<ChatMessage> _editing;
  std::vector<composer::FilePtr> _files;
  composer::Picks _choices;
  // The picks as picksChanged last told them: message id and the option's callback data.
  std::vector<std::pair<int64_t, std::optional<std::string>>> _toldPicks;
  sigc::signal<void()> _picksChanged;
  sigc::signal<void()> _sendingChanged;
  bool _sendingShown = false;  // what sendingChanged last told
  std::set<composer::FilePtr> _uploading;
  bool _sending = false;
  Busy _busy = Busy::text;
  std::string _busyText;
  bool _consenting = false;
  int _fileSends = 0;
  size_t _pick = 0;
  std::vector<composer::Hint> _hints;
  bool _applying = false;  // the view itself is changing the field

  // ---- Widgets ----
  ComposerTray _tray;
  Gtk::Box _bar{Gtk::ORIENTATION_VERTICAL, 0};
  // One row per large file of a running send that is not retried: its name and upload percentage.
  Gtk::Box _progress{Gtk::ORIENTATION_VERTICAL, 0};
  ComposerCard _replyCard;
  ComposerCard _choiceChip;
  ComposerChoicesCard _choicesCard;
  ComposerCard _editCard;
  Gtk::ScrolledWindow _suggestionScroll;
  Gtk::ListBox _suggestionList;
  Gtk::Box _row{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Button _attach;
  Gtk::Button _commands;
  Gtk::Overlay _fieldHolder;
  AppTextView _field;
  Gtk::Label _hint;
  Gtk::Button _send;
  Gtk::Label _sendIcon;
  Gtk::Spinner _sendRing;

  Gtk::Window* _window = nullptr;
  std::unique_ptr<AttachmentListener> _paste;
  std::unique_ptr<ComposerCursor> _cursor;  // watches _field, declared after it
  sigc::connection _hierarchy;
  sigc::connection _sized;
  int _hintWidth = -1;  // the window width the hint was chosen for
  // The core (chat rows, messages, the user), the drafts and settings, the file sends, the deleted
  // messages and the blocks: no other area wakes the composer.
  async::ChangeWatch _stateWatch;
  int64_t _wakes = 0;

  // Declared last: its timer ends first, before the state its save reads.
  composer::DraftKeeper _drafts;
};

}  // namespace plimo::chat
