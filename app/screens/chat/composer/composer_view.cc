/*
 * Keeps one chat's input field, the cards and suggestions around it and its buttons in step with
 * the composer's state. A key press or typed text ends in _typed(), which tells the draft keeper
 * and then calls _refresh(); that method derives the visible controls from the stored fields, so
 * code here changes the fields first and refreshes after. Text set by the view goes through
 * _setValue(), which marks the change as its own so that no typing note is sent. Changes of the
 * app state arrive through stateChanged(), which takes over drafts and drops deleted targets
 * before it refreshes too. Sends and file picking are coroutines started from the handlers and
 * left to run.
 */
#include "app/state/account/account_prefs.h"
#include "app/screens/chat/composer/composer_view.h"

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>

#include <algorithm>
#include <map>

#include "app/api/api.h"
#include "app/appearance/text_size.h"
#include "app/composer/composer_controls.h"
#include "app/composer/composer_keys.h"
#include "app/composer/composer_replies.h"
#include "app/composer/composer_texts.h"
#include "app/kit/log.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/localstores/incoming_file.h"
#include "app/message_list/command_fill.h"
#include "app/records/chat_id.h"
#include "app/screens/chat/composer/composer_reply_thumb.h"
#include "app/screens/chat/rows/chat_screen_styles.h"
#include "app/state/app_environment.h"
#include "app/state/chats/chats_state.h"
#include "app/state/files/file_outbox.h"
#include "app/state/history/history_state.h"
#include "app/state/people/people_state.h"
#include "app/state/typing/typing_state.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"
#include "toolkit/screen_style.h"

namespace plimo::chat {
namespace {

// The class names here must match those the widgets add below. The hint and the field's text share
// font size 16, because the hint label is drawn over the empty field in the place of a
// placeholder. The font sizes are worked out once, when this constant is initialised.
const std::string kStyle =
    "box.composer-place { padding: 0; border-top: none; min-height: 0; }"
    ".composer-bar { background-color: @plimo_panel; }"
    ".composer-bar.top-line { border-top: 1px solid @plimo_line; }"
    ".composer-row { padding: 8px; }"
    ".composer-card { padding: 9px 6px 7px 14px; border-bottom: 1px solid alpha(@plimo_line, 0.6); }"
    ".composer-card-accent { background-color: @plimo_teal; border-radius: 2px; }"
    ".composer-card-title { color: @plimo_teal_text; font-size: " + cssFontSize(13.5) + "; font-weight: 700; }"
    ".composer-card-text { color: @plimo_text; font-size: " + cssFontSize(14.5) + "; }"
    ".composer-card-leading { color: @plimo_muted; font-size: " + cssFontSize(24) + "; }"
    ".composer-hint { color: @plimo_muted; font-size: " + cssFontSize(16) + "; padding: 10px 14px; }"
    ".composer-field textview, .composer-field textview text { font-size: " + cssFontSize(16) + "; }"
    "button.composer-send { background-image: none; background-color: @plimo_teal; border: none; box-shadow: none;"
    " border-radius: 23px; min-width: 46px; min-height: 46px; padding: 0; }"
    "button.composer-send .plimo-icon { color: white; font-size: 22px; }"
    "button.composer-send:disabled { opacity: 0.45; }"
    ".composer-suggestions { border-top: 1px solid @plimo_line; background-color: @plimo_panel; }"
    ".composer-suggestions row { padding: 6px 12px; }"
    // The list and its rows draw the panel themselves: the toolkit's own list look is white.
    ".composer-suggestions list, .composer-suggestions row { background-color: @plimo_panel; color: @plimo_text; }"
    ".composer-suggestions row:hover, .composer-suggestions row:selected { background-color: @plimo_panel_high; }"
    ".composer-hint-label { color: @plimo_teal_text; font-weight: 600; }"
    ".composer-hint-detail { color: @plimo_muted; }"
    ".composer-hint-enter { color: @plimo_muted; font-size: " + cssFontSize(11.5) + "; }"
    ".pending-tray { background-color: @plimo_panel; border-top: 1px solid @plimo_line; padding: 8px 12px; }"
    ".pending-tray-caption { color: @plimo_muted; font-size: " + cssFontSize(12) + "; }"
    ".pending-tile { background-color: @plimo_panel_high; border: 1px solid @plimo_line; border-radius: 10px;"
    " padding: 6px 4px 6px 10px; }"
    ".pending-tile-name { font-size: " + cssFontSize(12) + "; color: @plimo_text; }"
    ".pending-tile-size { font-size: " + cssFontSize(11) + "; color: @plimo_muted; }"
    "button.pending-tile-remove { background-image: none; background-color: alpha(black, 0.6); border: none;"
    " box-shadow: none; border-radius: 11px; min-width: 22px; min-height: 22px; padding: 0; }"
    "button.pending-tile-remove .plimo-icon { color: white; font-size: 14px; }"
    "button.pending-tile-remove:disabled { opacity: 0.35; }"
    "button.composer-send spinner { color: white; }";

// The composer key of a press, none for keys the field's bindings do not know.
std::optional<composer::ComposerKey> keyOf(const GdkEventKey* event) {
  const bool control = (event->state & GDK_CONTROL_MASK) != 0;
  const bool shift = (event->state & GDK_SHIFT_MASK) != 0;
  // Presses with Alt, Super or Meta are left to other handlers, so window shortcuts built on Enter
  // or the arrows do not act on the composer. Lock bits such as Caps Lock are not looked at and
  // change nothing.
  if ((event->state & (GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK)) != 0) return std::nullopt;
  switch (event->keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      // Ctrl+Shift+Enter has no composer key of its own; giving none leaves the press to the text
      // view.
      if (control && shift) return std::nullopt;
      if (control) return composer::ComposerKey::CtrlEnter;
      return shift ? composer::ComposerKey::ShiftEnter : composer::ComposerKey::Enter;
    default:
      break;
  }
  // The other bindings take no modifier.
  if (control || shift) return std::nullopt;
  static const std::map<guint, composer::ComposerKey> kPlain{{GDK_KEY_Tab, composer::ComposerKey::Tab},
                                                             {GDK_KEY_Up, composer::ComposerKey::ArrowUp},
                                                             {GDK_KEY_Down, composer::ComposerKey::ArrowDown},
                                                             {GDK_KEY_Escape, composer::ComposerKey::Escape}};
  auto found = kPlain.find(event->keyval);
  if (found == kPlain.end()) return std::nullopt;
  return found->second;
}

// Suits buttons that show just an icon: one label serves as the tooltip and as the name a screen
// reader speaks, so the two cannot drift apart.
void name(Gtk::Widget& widget, const std::string& key, const std::string& label) {
  toolkit::setControlKey(widget, key);
  widget.set_tooltip_text(label);
  widget.get_accessible()->set_name(label);
}

}  // namespace

// Members are built in their declared order, so _field exists before _drafts although its change
// callback leads to _typed(), which uses _drafts. The field may therefore be filled only from the
// constructor's body on. The draft-saving callback captures the app state and the chat id, not the
// view, so a save does not depend on the view's members.
ComposerView::ComposerView(AppState& state, int64_t chatId, Gtk::Widget& record, Hooks hooks)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      _state(state),
      _chat(chatId),
      _hooks(std::move(hooks)),
      _record(record),
      _tray([this](size_t index) { _removeFile(index); }),
      _replyCard({"reply-card", "reply-card-title", "reply-card-text", "reply-card-clear", "reply-card-thumb"},
                 std::string(tr("Đóng")),
                 [this] { _setReply(std::nullopt); }),
      _choiceChip({"choice-chip", "choice-chip-title", "choice-chip-text", "choice-chip-clear"},
                  std::string(tr("Bỏ chọn")), [this] { _unpickAll(); }),
      _choicesCard([this](int64_t messageId) { _unpick(messageId); }, [this] { _unpickAll(); }),
      _editCard({"edit-bar", "edit-bar-title", "edit-bar-text", "edit-cancel"}, std::string(tr("Thôi sửa")),
                [this] { cancelEdit(); }),
      _field(AppTextFieldOptions{.key = "composer",
                                 .maxLines = 8,
                                 .minLines = 1,
                                 .onChanged = [this](const std::string&) { _typed(); }}),
      _drafts(state.environment().clock(), state.accountPrefs().draftFor(chatId), [&state, chatId](const std::string& text, bool defer) {
        async::spawn(state.owned(state.accountPrefs().saveDraft(chatId, text, defer)), "composer");
      }) {
  toolkit::addScreenStyle(kStyle);
  _build();
  _hierarchy = signal_hierarchy_changed().connect(sigc::hide([this] { _followWindow(); }));
  // The long hints need 600 px of window: the hint follows the width.
  _sized = signal_size_allocate().connect(sigc::hide([this] {
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    const int width = window != nullptr ? window->get_allocated_width() : 0;
    // Only crossing the threshold counts: from 590 to 610 px the hint is chosen again, from 610 to
    // 900 it is not. _refresh() stores the new width, so the size changes it causes itself do not
    // start another round.
    if ((width >= composer::kWideHintWidth) != (_hintWidth >= composer::kWideHintWidth)) _refresh();
  }));
  // The field starts with the stored draft, the caret at its end.
  _setValue(_drafts.value());
  _refresh();
  // The watches start last, when the widgets are built and the field holds its draft, since
  // stateChanged() reads and writes both.
  _stateWatch.watch(_state.coreChanges(), [this] { stateChanged(); });
  _stateWatch.watch(_state.accountPrefs().changes(), [this] { stateChanged(); });
  _stateWatch.watch(_state.fileOutbox().changes(), [this] { stateChanged(); });
  _stateWatch.watch(_state.historyState().changes(), [this] { stateChanged(); });
  _stateWatch.watch(_state.people().changes(), [this] { stateChanged(); });
}

// The order matters: the liveness token goes first, so that steps still waiting can tell the view
// is gone, then the sources that could call back in are silenced, and close() comes last, while
// the draft keeper and the file list still exist.
ComposerView::~ComposerView() {
  _alive.reset();
  _stateWatch.stop();
  // The view leaves its parent while it is taken apart: nothing may answer that.
  _hierarchy.disconnect();
  _sized.disconnect();
  if (_paste) _paste->stop();
  // The screen may have called close() before; a second call then finds an empty tray and releases
  // nothing twice.
  close();
}

void ComposerView::_followWindow() {
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  // A widget that is not yet inside a real window still gets some topmost widget as its answer, so
  // the result counts only when it is a true toplevel.
  if (window != nullptr && !window->get_is_toplevel()) window = nullptr;
  if (window == _window) return;
  // The old listener is stopped and dropped before the new one is made, so the view does not
  // listen on two windows at once. When the view has left its window, the method ends with no
  // listener at all.
  if (_paste) _paste->stop();
  _paste.reset();
  _window = window;
  if (_window == nullptr) return;
  // Pasted files and pictures join the tray of the composer on screen; another chat's composer
  // (a covered page) lets them go.
  _paste = std::make_unique<AttachmentListener>(*_window, _state.environment().clock(),
                                                [this](std::vector<composer::FilePtr> files) {
                                                  // A composer can exist while its page is covered, so
                                                  // being alive is not enough: the view must be mapped
                                                  // and drawable to take the files. Files it does not
                                                  // take are disposed of here.
                                                  if (get_mapped() && get_is_drawable()) {
                                                    addFiles(std::move(files));
                                                    return;
                                                  }
                                                  for (const composer::FilePtr& file : files) {
                                                    async::spawn(file->dispose(), "composer");
                                                  }
                                                });
  _paste->start();
}

// Runs once, from the constructor. The packing order is the order on screen from top to bottom,
// and what is shown afterwards is decided by _refresh(), not here.
void ComposerView::_build() {
  toolkit::setControlKey(*this, "composer-dock");
  pack_start(_tray, Gtk::PACK_SHRINK);

  toolkit::setControlKey(_bar, "composer-bar");
  _bar.get_style_context()->add_class("composer-bar");
  // These cards are exempt from show_all(), so a screen that shows its whole tree cannot reveal a
  // card that _refresh() has hidden. The suggestions, the buttons and the spinner below follow the
  // same rule.
  _replyCard.set_no_show_all(true);
  _editCard.set_no_show_all(true);
  _choiceChip.set_no_show_all(true);
  _choicesCard.set_no_show_all(true);
  _bar.pack_start(_progress, Gtk::PACK_SHRINK);
  _bar.pack_start(_replyCard, Gtk::PACK_SHRINK);
  _bar.pack_start(_choiceChip, Gtk::PACK_SHRINK);
  _bar.pack_start(_choicesCard, Gtk::PACK_SHRINK);
  _bar.pack_start(_editCard, Gtk::PACK_SHRINK);

  // The suggestions stand over the row, at most 220 px high, scrolling when longer.
  toolkit::setControlKey(_suggestionScroll, "composer-suggestions");
  _suggestionScroll.get_style_context()->add_class("composer-suggestions");
  _suggestionScroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  // Makes the box grow with its rows: three rows of 34 px ask for 102 px, while ten would ask for
  // 340 and are held at the limit set on the next line.
  _suggestionScroll.set_propagate_natural_height(true);
  _suggestionScroll.set_max_content_height(220);
  _suggestionScroll.set_shadow_type(Gtk::SHADOW_NONE);
  _suggestionList.set_selection_mode(Gtk::SELECTION_SINGLE);
  // Focus stays in the text field while suggestions show; the arrows and Enter reach the list
  // through _key().
  _suggestionList.set_can_focus(false);
  _suggestionList.signal_row_activated().connect([this](Gtk::ListBoxRow* row) {
    // Row and hint share an index because _refreshSuggestions() replaces the rows whenever it
    // replaces _hints. The bound check covers an activation that arrives with no matching hint.
    // Passing false makes a click run the command, as Enter does, instead of only completing it.
    const size_t index = static_cast<size_t>(row->get_index());
    if (index < _hints.size()) _runHint(_hints[index], false);
  });
  _suggestionScroll.add(_suggestionList);
  _suggestionScroll.set_no_show_all(true);
  // The scroller is skipped by show_all(), and so is what lies in it; the list has to be shown
  // itself, or the scroller would open empty.
  _suggestionList.show();
  _bar.pack_start(_suggestionScroll, Gtk::PACK_SHRINK);

  _row.get_style_context()->add_class("composer-row");
  name(_attach, "attach", std::string(tr("Gửi tệp")));
  _attach.get_style_context()->add_class("chat-flat");
  _attach.add(*chatIcon("attach_file"));
  _attach.set_valign(Gtk::ALIGN_END);
  _attach.signal_clicked().connect([this] { async::spawn(attach(), "composer"); });
  _attach.set_no_show_all(true);
  // The button's exemption from show_all() covers its icon as well, so the icon is shown by hand.
  // The same holds for the commands button.
  _attach.get_child()->show();
  name(_commands, "commands", std::string(tr("Lệnh của bot")));
  _commands.get_style_context()->add_class("chat-flat");
  _commands.add(*chatIcon("terminal"));
  _commands.set_valign(Gtk::ALIGN_END);
  _commands.signal_clicked().connect([this] {
    // The slash replaces what the field held, and _setValue() then works out the suggestions for
    // it as if it had been typed.
    _setValue(composer::ComposerValue::caretAtEnd("/"));
    focusField();
  });
  _commands.set_no_show_all(true);
  _commands.get_child()->show();

  // GTK 3's text view has no placeholder: the hint lies over the empty field and lets presses through.
  _field.get_style_context()->add_class("composer-field");
  // The false connects the handler ahead of the text view's own. Connected after it, Enter would
  // already have put a line break into the text before _key() could turn it into a send.
  _field.textView().signal_key_press_event().connect(sigc::mem_fun(*this, &ComposerView::_key), false);
  _cursor = std::make_unique<ComposerCursor>(_field.textView(), _state.environment().clock());
  _field.set_hexpand(true);
  _fieldHolder.add(_field);
  toolkit::setControlKey(_hint, "composer-hint");
  _hint.get_style_context()->add_class("composer-hint");
  _hint.set_xalign(0);
  _hint.set_yalign(0);
  _hint.set_ellipsize(Pango::ELLIPSIZE_END);
  _hint.set_halign(Gtk::ALIGN_FILL);
  _hint.set_valign(Gtk::ALIGN_START);
  _fieldHolder.add_overlay(_hint);
  _fieldHolder.set_overlay_pass_through(_hint, true);
  _fieldHolder.set_valign(Gtk::ALIGN_END);

  name(_send, "send", std::string(tr("Gửi")));
  _send.get_style_context()->add_class("composer-send");
  _sendIcon.set_text("send");
  _sendIcon.get_style_context()->add_class("plimo-icon");
  _sendRing.set_size_request(18, 18);
  // The icon and the spinner share one box so that _refresh() can swap them without touching the
  // button. The spinner is exempt from the show_all() below and starts out hidden.
  auto* sendFace = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  sendFace->set_halign(Gtk::ALIGN_CENTER);
  sendFace->pack_start(_sendIcon, Gtk::PACK_SHRINK);
  sendFace->pack_start(_sendRing, Gtk::PACK_SHRINK);
  _sendRing.set_no_show_all(true);
  _send.add(*sendFace);
  _send.set_valign(Gtk::ALIGN_END);
  _send.signal_clicked().connect([this] { async::spawn(send(), "composer"); });
  _send.set_no_show_all(true);
  sendFace->show_all();

  _row.pack_start(_attach, Gtk::PACK_SHRINK);
  _row.pack_start(_commands, Gtk::PACK_SHRINK);
  _row.pack_start(_fieldHolder, Gtk::PACK_EXPAND_WIDGET);
  _row.pack_start(_send, Gtk::PACK_SHRINK);
  // A GTK widget has one parent at a time, so the record button must leave its old container
  // before it can be packed here.
  if (Gtk::Container* parent = _record.get_parent()) parent->remove(_record);
  _record.set_valign(Gtk::ALIGN_END);
  _row.pack_start(_record, Gtk::PACK_SHRINK);
  _bar.pack_start(_row, Gtk::PACK_SHRINK);
  pack_start(_bar, Gtk::PACK_SHRINK);
  _fieldHolder.show_all();
  _row.show();
  _bar.show();
}

void ComposerView::focusField() { _field.textView().grab_focus(); }

// The caret position from the fill is used for both ends of the selection, so nothing is left
// selected and the user can go on typing at once.
void ComposerView::fillCommand(const std::string& command) {
  const message_list::CommandFill fill = message_list::fillCommand(_field.text(), command);
  _setValue({.text = fill.text, .selectionStart = fill.caret, .selectionEnd = fill.caret});
  focusField();
}

void ComposerView::askAbout(const std::string& text) {
  // Selection offsets count UTF-16 units, not bytes: for "Phở" the end is 3, although the string
  // takes 5 bytes in UTF-8. Using text.size() would put the caret past the end.
  const size_t end = kit::utf16Length(text);
  _setValue({.text = text, .selectionStart = end, .selectionEnd = end});
  focusField();
}

// ---- Facts of the chat ------------------------------------------------------------------------------

bool ComposerView::_isGroup() const { return isGroupChat(_chat); }

bool ComposerView::_isPerson() const { return !_state.isSaved(_chat) && _state.api().isPerson(_chat); }

// Three things must hold: the chat's profile is loaded, file sending is on if the chat is a group,
// and the chat is not blocked. A chat without a profile answers false, so voice stays off until
// the profile arrives and a state change refreshes the controls.
bool ComposerView::_voiceAllowed() const {
  if (_state.chatsState().bots().find(_chat) == nullptr) return false;
  if (_isGroup() && !_state.fileOutbox().groupFilesOn()) return false;
  return !_state.people().isBlocked(_chat);
}

composer::SuggestionSource ComposerView::_source() const {
  composer::SuggestionSource source;
  // The saved-messages chat offers no commands; an unknown profile none either.
  const BotInfo* profile = _state.isSaved(_chat) ? nullptr : _state.chatsState().bots().find(_chat);
  // The empty source gives neither commands nor members, which also hides the commands button
  // through the hasCommands fact in _refresh().
  if (profile == nullptr) return source;
  for (const BotCommandInfo& command : profile->commands) {
    source.commands.push_back({command.command, command.description});
  }
  source.isGroup = profile->isGroup;
  // Nobody mentions themself: the user's own row is not offered.
  const Account* user = _state.user();
  for (const Member& member : profile->members) {
    // While the user is not known yet there is no id to compare with, and the whole member list is
    // offered.
    if (user != nullptr && member.id == user->id) continue;
    source.members.push_back({member.username, member.name, member.isBot});
  }
  return source;
}

// Only gathers facts; the wording is chosen by composerHint(). The saved chat is tested first,
// before any profile. A chat that is neither saved, a group nor a person, or that has no profile
// yet, keeps the default kind of HintFacts.
std::string ComposerView::_hintText(int windowWidth) const {
  composer::HintFacts facts;
  facts.editing = _editing.has_value();
  facts.optionPicked = !_choices.empty();
  facts.filesPending = !_files.empty();
  const BotInfo* profile = _state.chatsState().bots().find(_chat);
  if (_state.isSaved(_chat)) {
    facts.chat = composer::ChatKind::Saved;
  } else if (profile != nullptr && profile->isGroup) {
    facts.chat = composer::ChatKind::Group;
  } else if (profile != nullptr && profile->isPerson) {
    facts.chat = composer::ChatKind::Person;
  }
  facts.windowWidth = windowWidth;
  facts.enterSends = _state.accountPrefs().settings().enterSends;
  return composer::composerHint(facts);
}

// ---- The field ---------------------------------------------------------------------------------------

composer::ComposerValue ComposerView::_value() const {
  const TextEditingValue value = _field.value();
  // Base is where a selection began and extent where it ended, so dragging backwards gives base 8
  // and extent 3. The composer's value wants start before end, here 3 and 8.
  return composer::ComposerValue{value.text, std::min(value.selectionBase, value.selectionExtent),
                                 std::max(value.selectionBase, value.selectionExtent)};
}

// The way the view itself changes the text. _applying covers both the field's own change callback
// and the direct _typed() call, so neither sends a typing note. A changed text may pass through
// _typed() twice, the second time with the same value.
void ComposerView::_setValue(const composer::ComposerValue& value) {
  _applying = true;
  _field.setValue(TextEditingValue{value.text, value.selectionStart, value.selectionEnd, {}});
  // The field tells no change when the text stays the same: the keeper still learns the selection.
  _typed();
  _applying = false;
}

void ComposerView::_typed() {
  // New text can mean a new list of suggestions, so the highlight goes back to the first row
  // instead of pointing at whatever now has the old index.
  _pick = 0;
  _drafts.typed(_value());
  // Typing notes go out for what the user types in a person chat, never while editing.
  if (!_applying && !_editing && _isPerson()) {
    // Text of spaces alone counts as empty: "  " sends "cancel", "  a" sends "typing". Clearing
    // the field by hand thus also withdraws the note.
    _state.typing().noteTyping(_chat, kit::trim(_field.text()).empty() ? "cancel" : "typing");
  }
  _refresh();
}

// True consumes the press, false hands it on to the text view, which then does its usual work such
// as breaking the line or moving the caret. What a key means depends on the suggestions, the reply
// and the Enter setting at the time of the press; intentFor() decides it and this method carries
// it out.
bool ComposerView::_key(GdkEventKey* event) {
  if (event->type != GDK_KEY_PRESS) return false;
  const std::optional<composer::ComposerKey> pressed = keyOf(event);
  if (!pressed) return false;
  const composer::ComposerKey key = *pressed;
  const composer::KeyFacts facts{.hasSuggestions = !_hints.empty(),
                                 .hasReply = _reply.has_value(),
                                 .enterSends = _state.accountPrefs().settings().enterSends};
  switch (composer::intentFor(key, facts)) {
    case composer::ComposerIntent::None:
      return false;
    case composer::ComposerIntent::Send:
      async::spawn(send(), "composer");
      return true;
    case composer::ComposerIntent::CancelReply:
      _setReply(std::nullopt);
      return true;
    case composer::ComposerIntent::PickPrevious:
    case composer::ComposerIntent::PickNext:
      // Moving the highlight leaves the text alone, so only the suggestions are refreshed; going
      // through _typed() would set the pick back to 0.
      _pick = composer::movePick(_pick, key == composer::ComposerKey::ArrowUp ? -1 : 1, _hints.size());
      _refreshSuggestions();
      return true;
    case composer::ComposerIntent::RunPick:
      // The pick is clamped because a state change can shorten the list without resetting _pick:
      // with _pick at 4 and two hints left, the bare index would reach past the end.
      if (!_hints.empty()) _runHint(_hints[composer::clampedPick(_pick, _hints.size())], false);
      return true;
    case composer::ComposerIntent::CompletePick:
      if (!_hints.empty()) _runHint(_hints[composer::clampedPick(_pick, _hints.size())], true);
      return true;
    case composer::ComposerIntent::ClosePick:
      // The suggestions are derived from the text, so emptying the text is what closes them; there
      // is no separate closed state.
      clearText();
      return true;
  }
  return false;
}

void ComposerView::clearText() { _setValue(composer::ComposerValue{}); }

// ---- Replies and edits -------------------------------------------------------------------------------

void ComposerView::_setReply(std::optional<ChatMessage> reply) {
  _reply = std::move(reply);
  _refresh();
}

// replyTarget() may refuse the message, and then nothing changes, a running edit included.
// Otherwise an edit is left first, which brings back the text set aside for it, so that the reply
// starts from the user's own draft. A chat with no loaded history is judged against an empty list.
void ComposerView::startReply(const ChatMessage& message) {
  auto found = _state.chatsState().history().find(_chat);
  static const std::vector<ChatMessage> kNone;
  std::optional<ChatMessage> target =
      composer::replyTarget(message, _state.people().isBlocked(_chat), found != _state.chatsState().history().end() ? found->second : kNone);
  if (!target) return;
  if (_editing) _restoreCompose();
  _setReply(std::move(target));
  focusField();
}

void ComposerView::startEdit(const ChatMessage& message) {
  // The running send still works with the composer's state, which an edit would replace under it.
  if (_sending) return;
  // The keeper sets aside what the field holds now, selection included, and saves it as the draft.
  _drafts.typed(_value());
  // Must follow the typed() call above: the keeper sets aside the last value it was told, so in
  // the other order it could miss the field's current selection or text.
  _drafts.startEdit(message.text);
  _editing = message;
  // An edit carries neither a reply nor picked options, so both are dropped; _setValue() then
  // refreshes the cards for all these changes together. Pending files stay in the tray.
  _reply.reset();
  _choices.clear();
  _setValue(_drafts.value());
  focusField();
}

// The edit mark goes before _setValue(), whose refresh would otherwise still show the edit card.
// The text and selection come back from the keeper; the reply and the picks that startEdit()
// dropped do not.
void ComposerView::_restoreCompose() {
  _editing.reset();
  _drafts.restoreCompose();
  _setValue(_drafts.value());
}

bool ComposerView::cancelEdit() {
  // _busy has a meaning only while _sending is true, so the two are tested together: a leftover
  // Busy::edit from a finished save does not block leaving.
  if (!_editing || (_sending && _busy == Busy::edit)) return false;
  _restoreCompose();
  focusField();
  return true;
}

// ---- State from elsewhere ----------------------------------------------------------------------------

void ComposerView::stateChanged() {
  ++_wakes;
  // A draft saved on another device replaces the content only while nothing was typed since the last
  // save.
  const std::string stored = _state.accountPrefs().draftFor(_chat);
  // The first test skips drafts the keeper already has in step, such as the echo of its own save.
  // remoteDraft() is asked before _editing is looked at, so the keeper hears of the new draft even
  // during an edit, while the field keeps the edited text.
  if (stored != _drafts.syncedDraft() && _drafts.remoteDraft(stored) && !_editing) _setValue(_drafts.value());
  // A deleted reply target or edited message leaves the composer.
  if (_reply && _gone(_reply)) _reply.reset();
  composer::Picks kept;
  for (const composer::Pick& pick : _choices) {
    if (!_state.historyState().isDeleted(_chat, pick.first.id)) kept.push_back(pick);
  }
  // The copy keeps the order of the picks, so the list stays sorted by message id. It is taken
  // over only when something was dropped: of three picks with one deleted, two remain.
  if (kept.size() != _choices.size()) _choices = std::move(kept);
  // An edit that is being saved is left alone even if its message is gone, because the running
  // save still uses it.
  if (_editing && _gone(_editing) && !(_sending && _busy == Busy::edit)) _restoreCompose();
  _refresh();
}

void ComposerView::close() {
  _drafts.close();
  // Files the tray still holds belong to nobody once the screen goes; a running send keeps its own.
  std::vector<composer::FilePtr> files = std::move(_files);
  // A moved-from vector is valid but not promised to be empty; clearing it makes sure that a
  // second close() finds no files.
  _files.clear();
  for (const composer::FilePtr& file : files) {
    if (!_uploading.contains(file)) async::spawn(file->dispose(), "composer");
  }
}

// ---- What shows --------------------------------------------------------------------------------------

void ComposerView::_refresh() {
  // Each call works everything out anew from the stored fields, so it may be repeated at any time
  // and callers need not say what changed. The call is cheap to repeat because the costlier parts,
  // such as the suggestion rows, compare before they rebuild.
  const composer::Controls controls = composer::controlsFor(composer::ControlFacts{
      .textBlank = kit::trim(_field.text()).empty(),
      .filesPending = !_files.empty(),
      .optionPicked = !_choices.empty(),
      .editing = _editing.has_value(),
      .sending = _sending,
      .voiceAllowed = _voiceAllowed(),
      .hasCommands = !_source().commands.empty(),
      .groupWithoutFiles = _isGroup() && !_state.fileOutbox().groupFilesOn()});
  _send.set_visible(controls.sendShown);
  _send.set_sensitive(controls.sendEnabled);
  _sendIcon.set_visible(!controls.sendBusy);
  _sendRing.set_visible(controls.sendBusy);
  if (controls.sendBusy) {
    _sendRing.start();
  } else {
    _sendRing.stop();
  }
  if (_sendingShown != _sending) {
    // The mark is updated before the signal goes out: a listener that causes another refresh then
    // finds nothing new, and the signal is not sent twice for one change.
    _sendingShown = _sending;
    _sendingChanged.emit();
  }
  // Send and record share one place in the row, so exactly one of them is visible.
  _record.set_visible(!controls.sendShown);
  _commands.set_visible(controls.commandsShown);
  _attach.set_visible(controls.attachShown);
  _attach.set_sensitive(controls.attachEnabled);

  // With a tray above it the tray draws the line; the bar draws none.
  _tray.set(_files, !_sending);
  if (_files.empty()) {
    _bar.get_style_context()->add_class("top-line");
  } else {
    _bar.get_style_context()->remove_class("top-line");
  }

  if (_reply) {
    const BotInfo* profile = _state.chatsState().bots().find(_chat);
    const ReplyRef ref = *_replyRef(_reply);
    const std::string author = replyAuthor(ref, profile != nullptr ? profile->name() : "", _isGroup());
    ReplyLeading leading = replyLeading(_state, _chat, ref);
    _replyCard.set(trf("Trả lời {name}", {{"name", author}}), replyPreview(ref), leading.icon, std::move(leading.picture));
  }
  _replyCard.set_visible(_reply.has_value());
  _refreshChoices();
  if (_editing) _editCard.set(std::string(tr("Sửa tin")), _editing->text);
  _editCard.set_visible(_editing.has_value());

  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  // Outside a window the width is 0, which selects the short hint. The stored width is also what
  // the size handler compares with to notice a crossing.
  _hintWidth = window != nullptr && window->get_is_toplevel() ? window->get_allocated_width() : 0;
  _refreshProgress();
  const std::string hint = _hintText(_hintWidth);
  // Setting only a changed text spares a new layout on every key press. The hint doubles as the
  // accessible name of the field, which has no placeholder to speak for it.
  if (_hint.get_text() != hint) {
    _hint.set_text(hint);
    _field.textView().get_accessible()->set_name(hint);
  }
  // The test is for a truly empty field, not a blank one: a single space hides the hint, which
  // would otherwise lie over the caret, while the controls above still treat the text as blank.
  _hint.set_visible(_field.text().empty());
  _refreshSuggestions();
}

// Works in two stages: the rows are rebuilt only when the hints differ, then the highlight is
// applied on every call. Moving the pick with the arrows therefore needs only the second stage and
// keeps the rows and the scroll position.
void ComposerView::_refreshSuggestions() {
  std::vector<composer::Hint> hints = composer::suggestionsFor(_field.text(), _source());
  if (hints != _hints) {
    _hints = std::move(hints);
    toolkit::dropChildren(_suggestionList);
    for (size_t i = 0; i < _hints.size(); ++i) {
      const composer::Hint& hint = _hints[i];
      auto* row = new Gtk::ListBoxRow();
      toolkit::setControlKey(*row, "suggestion-" + std::to_string(i));
      row->get_accessible()->set_name(hint.label);
      auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
      line->pack_start(*chatIcon("chevron_right"), Gtk::PACK_SHRINK);
      auto* label = Gtk::make_managed<Gtk::Label>(hint.label);
      label->get_style_context()->add_class("composer-hint-label");
      line->pack_start(*label, Gtk::PACK_SHRINK);
      auto* detail = Gtk::make_managed<Gtk::Label>(hint.detail);
      detail->get_style_context()->add_class("composer-hint-detail");
      detail->set_xalign(0);
      detail->set_ellipsize(Pango::ELLIPSIZE_END);
      line->pack_start(*detail, Gtk::PACK_EXPAND_WIDGET);
      auto* enter = Gtk::make_managed<Gtk::Label>("Enter ↵");
      enter->get_style_context()->add_class("composer-hint-enter");
      enter->set_no_show_all(true);
      // Being packed at the end makes this label the last child of the line, which the
      // highlighting below relies on when it takes parts.back(). Another widget packed at the end
      // after it would be toggled in its place.
      line->pack_end(*enter, Gtk::PACK_SHRINK);
      row->add(*line);
      row->show_all();
      _suggestionList.append(*row);
    }
  }
  _suggestionScroll.set_visible(!_hints.empty());
  if (_hints.empty()) return;
  const size_t picked = composer::clampedPick(_pick, _hints.size());
  for (size_t i = 0; i < _hints.size(); ++i) {
    Gtk::ListBoxRow* row = _suggestionList.get_row_at_index(static_cast<int>(i));
    auto* line = dynamic_cast<Gtk::Box*>(row->get_child());
    std::vector<Gtk::Widget*> parts = line->get_children();
    parts.back()->set_visible(i == picked);
    if (i == picked) {
      _suggestionList.select_row(*row);
      // Keep the highlighted row in view.
      Glib::RefPtr<Gtk::Adjustment> adjustment = _suggestionScroll.get_vadjustment();
      Gtk::Allocation box = row->get_allocation();
      // A row that has not been laid out yet reports a height of 1 and no useful position, so
      // scrolling waits for a later call.
      if (box.get_height() > 1) {
        if (box.get_y() < adjustment->get_value()) adjustment->set_value(box.get_y());
        // The least scroll value that shows the whole row. With rows of 34 px and a page of 220,
        // the row at index 7 starts at 238 and gives 238 + 34 - 220 = 52, so a list at 0 moves to
        // 52. Going back up to index 1, at 34, moves it to 34.
        const double bottom = box.get_y() + box.get_height() - adjustment->get_page_size();
        if (bottom > adjustment->get_value()) adjustment->set_value(bottom);
      }
    }
  }
}

// Shows rows only for tray files that are being uploaded and are large enough for
// showsUploadProgress(). It runs with every refresh, and the watch on the file outbox is what
// keeps the percentages moving.
void ComposerView::_refreshProgress() {
  std::vector<composer::FilePtr> large;
  for (const composer::FilePtr& file : _files) {
    if (_uploading.contains(file) && composer::showsUploadProgress(file->size())) large.push_back(file);
  }
  std::vector<Gtk::Widget*> rows = _progress.get_children();
  // Only a different number of files rebuilds the rows. With the same number the rows are reused
  // and the loop below rewrites name and percentage, so a row may pass from one file to another.
  if (rows.size() != large.size()) {
    toolkit::dropChildren(_progress);
    rows.clear();
    for (size_t i = 0; i < large.size(); ++i) {
      auto* row = new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8);
      toolkit::setControlKey(*row, "file-upload-progress");
      row->get_style_context()->add_class("composer-card");
      auto* name = Gtk::make_managed<Gtk::Label>();
      name->set_xalign(0);
      name->set_ellipsize(Pango::ELLIPSIZE_END);
      row->pack_start(*name, Gtk::PACK_EXPAND_WIDGET);
      row->pack_start(*Gtk::make_managed<Gtk::Label>(), Gtk::PACK_SHRINK);
      row->show_all();
      _progress.pack_start(*row, Gtk::PACK_SHRINK);
      rows.push_back(row);
    }
  }
  for (size_t i = 0; i < large.size(); ++i) {
    // The children come back in the order they were packed above, name first and percentage
    // second. The casts rely on that, so a change to the row's layout must be made in both places.
    std::vector<Gtk::Widget*> parts = dynamic_cast<Gtk::Box*>(rows[i])->get_children();
    dynamic_cast<Gtk::Label*>(parts[0])->set_text(large[i]->name());
    dynamic_cast<Gtk::Label*>(parts[1])->set_text(
        composer::uploadPercent(_state.fileOutbox().uploadProgress(large[i])));
    rows[i]->get_accessible()->set_name(large[i]->name());
  }
  _progress.set_visible(!large.empty());
}

void ComposerView::_runHint(const composer::Hint& hint, bool complete) {
  // A hint that cannot run, or a press that asks for completion only, falls through and fills the
  // field. Enter on such a hint therefore completes the text and sends nothing.
  if (!complete && hint.runs()) {
    _runCommand(*hint.command);
    return;
  }
  _setValue(composer::completeHint(_field.text(), hint));
  focusField();
}

void ComposerView::_runCommand(const std::string& command) {
  // An open consent question, a running send and file sends under way are weighed together. The
  // answer says whether the command may go at all and, separately, whether the field is emptied,
  // so a command can be sent while the user's text stays.
  const composer::CommandRun run = composer::commandRun(_consenting, _sending, _fileSends > 0);
  if (!run.runs) return;
  // Taken before the field is cleared: `command` may live in a suggestion row that the clearing
  // rebuilds.
  std::string text = "/" + command;
  if (run.clearComposer) clearText();
  // The command travels as its own message text, "/help" for "help", and not through the field, so
  // what the composer holds is not sent with it.
  async::spawn(send(std::move(text)), "composer");
  focusField();
}

}  // namespace plimo::chat
