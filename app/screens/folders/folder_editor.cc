/*
 * Edits one chat folder, new or existing, as a draft that reaches the state only on saving. The
 * draft is the title field, _emoji and _chosen; _refresh brings counters and buttons in line with
 * it, while _rebuildChats redraws the chat cards. Picking, saving, deleting and closing are
 * coroutines run in _steps, and _busy keeps them from overlapping a save or a running delete. A
 * pop of the route is refused while there are changes or work under way; it then goes through
 * close(), which may ask first, and _leave does the actual pop.
 */
#include "app/screens/folders/folder_editor.h"

#include <glibmm/main.h>

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

#include "app/controls/confirm_in_app.h"
#include "app/kit/log.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/screens/folders/chat_picker.h"
#include "app/screens/folders/folder_pieces.h"
#include "app/screens/settings/show_panel.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/folders/folders_state.h"
#include "toolkit/control_key.h"
#include "toolkit/navigator.h"

namespace plimo {

// The order here is the order of the grid, and _cells follows it index by index, which _refresh
// relies on. A folder may hold an emoji that is not listed: the button still shows it, but no cell
// is marked.
const std::array<std::string_view, 40> kFolderEmoji = {
    "\U0001F4BC", "\U0001F3E0", "\U0001F4DA", "\U0001F916", "\U0001F5A5\uFE0F", "\U0001F465", "\u2B50",
    "\U0001F514", "\U0001F4AC", "\U0001F6E0\uFE0F", "\U0001F4C8", "\U0001F3AE", "\u2708\uFE0F", "\U0001F393",
    "\U0001F4A1", "\U0001F9EA", "\U0001F4C1", "\U0001F4CC", "\U0001F5C2\uFE0F", "\U0001F4DD", "\U0001F4CA",
    "\U0001F4B0", "\U0001F6D2", "\u2764\uFE0F", "\U0001F3B5", "\U0001F3AC", "\U0001F4F7", "\u26BD",
    "\U0001F35C", "\u2615", "\U0001F30F", "\U0001F680", "\U0001F512", "\u2699\uFE0F", "\U0001F4E6",
    "\U0001F9E0", "\U0001FA7A", "\U0001F3E2", "\U0001F468\u200D\U0001F4BB", "\U0001F319"};

namespace {

// Cells per line of the emoji grid: 40 emoji make five lines of eight.
constexpr int kGridColumns = 8;

// The number of code points before byte `bytes` of `text`.
size_t runesIn(std::string_view text) {
  size_t count = 0;
  for (unsigned char c : text) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. "Việc" with a
    // precomposed "ệ" has six bytes, of which two are continuations, so it counts four.
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

// The byte offset of code point `runes` in `text` (its end when past it).
size_t byteOf(std::string_view text, size_t runes) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Stops only at a byte that starts a character, so a cut there never splits one. In "éa" code
    // point 1 is found at byte 2, and code point 2 falls past the end, giving the size, 3.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == runes) return i;
      ++seen;
    }
  }
  return text.size();
}

// Linear search of the loaded chats. The pointer leads into the state's own list, so it is for use
// at once and not for keeping; null means the chat is not in the list.
const ChatSummary* chatOf(const AppState& state, int64_t id) {
  for (const ChatSummary& chat : state.chatsState().chats()) {
    if (chat.info.id == id) return &chat;
  }
  return nullptr;
}

// Drops order and duplicates, so two choices compare equal when they hold the same chats.
std::set<int64_t> asSet(const std::vector<int64_t>& ids) { return {ids.begin(), ids.end()}; }

}  // namespace

// Removes line breaks and tabs from typed or pasted text and moves both ends of the selection to
// match. Text without them is passed through unchanged.
TextEditingValue LineBreakFilter::formatEditUpdate(const TextEditingValue&, const TextEditingValue& newValue) const {
  if (newValue.text.find_first_of("\r\n\t") == std::string::npos) return newValue;
  // Each offset moves back by the breaks removed before it.
  auto kept = [&](size_t offset) {
    // Selection offsets count code points while the string is indexed by byte, hence the
    // conversion before the prefix is cut.
    const std::string_view before(newValue.text.data(), byteOf(newValue.text, offset));
    // Each removed character is one byte and one code point, so this byte count can be taken off a
    // code point offset. For "a\nb" with the caret at 3, one break lies before it and the caret
    // ends at 2.
    return offset - static_cast<size_t>(std::count_if(before.begin(), before.end(),
                                                      [](char c) { return c == '\r' || c == '\n' || c == '\t'; }));
  };
  TextEditingValue out;
  for (char c : newValue.text) {
    // Testing single bytes is enough: in UTF-8 these three values never occur inside a longer
    // character.
    if (c != '\r' && c != '\n' && c != '\t') out.text += c;
  }
  out.selectionBase = kept(newValue.selectionBase);
  out.selectionExtent = kept(newValue.selectionExtent);
  return out;
}

// Fills the draft from the folder or the preselected chats, builds the form, and only then
// connects the title's change signal and draws the parts that depend on the draft.
FolderEditScreen::FolderEditScreen(AppState& state, Inputs inputs)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      _state(state),
      _in(std::move(inputs)),
      _title(AppTextFieldOptions{
          .key = "folder-title",
          .hint = std::string(tr("Tên thư mục")),
          .autocorrect = false,
          .inputFormatters = {std::make_shared<LineBreakFilter>(), std::make_shared<RuneLimit>(kFolderTitleRunes)},
      }) {
  installFolderStyles();
  toolkit::setControlKey(*this, "folder-editor");
  get_accessible()->set_name(std::string(_in.folder ? tr("Sửa thư mục") : tr("Thư mục mới")));
  if (_in.folder) {
    // _opened keeps the chats as they were when the editor opened; dirty() compares with it and
    // saving passes it on next to the new choice.
    _opened = _in.folder->chats;
    _chosen = _in.folder->chats;
    _emoji = _in.folder->emoji;
    // The caret goes to the end of the title, given in code points and not bytes.
    _title.setValue(TextEditingValue::collapsed(_in.folder->title, runesIn(_in.folder->title)));
  } else {
    _chosen = _in.preselect;
  }

  // The title bar: close, the centred title, save.
  _close.add(*folderGlyph("close"));
  _close.set_relief(Gtk::RELIEF_NONE);
  _close.set_tooltip_text(std::string(tr("Đóng")));
  _close.get_accessible()->set_name(std::string(tr("Đóng")));
  toolkit::setControlKey(_close, "folder-close");
  _close.signal_clicked().connect([this] { close(); });
  // Takes the text from the accessible name set above, so that name has to be set first.
  _heading.set_text(get_accessible()->get_name());
  _heading.get_style_context()->add_class("folder-bar-title");
  _save.add(*folderGlyph("check"));
  _save.get_style_context()->add_class("folder-save");
  _save.set_tooltip_text(std::string(tr("Lưu")));
  _save.get_accessible()->set_name(std::string(tr("Lưu")));
  _save.set_valign(Gtk::ALIGN_CENTER);
  toolkit::setControlKey(_save, "folder-save");
  _save.signal_clicked().connect([this] {
    // Checked at the press as well as through the button's sensitivity, so a save cannot start
    // twice or without a title and a chat.
    if (canSave()) _steps.add(_saveStep());
  });
  _bar.set_margin_start(8);
  _bar.set_margin_end(12);
  _bar.set_margin_top(8);
  _bar.set_margin_bottom(8);
  _bar.pack_start(_close, Gtk::PACK_SHRINK);
  _bar.set_center_widget(_heading);
  _bar.pack_end(_save, Gtk::PACK_SHRINK);
  pack_start(_bar, Gtk::PACK_SHRINK);

  _scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroll.set_vexpand(true);
  _list.set_margin_start(16);
  _list.set_margin_end(16);
  _list.set_margin_bottom(24);
  _scroll.add(_list);
  pack_start(_scroll, Gtk::PACK_EXPAND_WIDGET);

  _list.pack_start(*Gtk::manage(new FolderSectionLabel(std::string(tr("Tên thư mục")))), Gtk::PACK_SHRINK);
  auto* titleRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  _title.get_accessible()->set_name(std::string(tr("Tên thư mục")));
  _title.set_hexpand(true);
  _counter.get_style_context()->add_class("folder-note");
  toolkit::setControlKey(_counter, "folder-title-count");
  _emojiButton.add(_emojiFace);
  _emojiButton.get_style_context()->add_class("folder-flat");
  _emojiButton.set_size_request(36, 36);
  _emojiButton.set_tooltip_text(std::string(tr("Chọn emoji")));
  _emojiButton.get_accessible()->set_name(std::string(tr("Chọn emoji")));
  toolkit::setControlKey(_emojiButton, "folder-emoji");
  _emojiButton.signal_clicked().connect([this] { _toggleEmoji(); });
  titleRow->pack_start(_title, Gtk::PACK_EXPAND_WIDGET);
  titleRow->pack_start(_counter, Gtk::PACK_SHRINK);
  titleRow->pack_start(_emojiButton, Gtk::PACK_SHRINK);
  _list.pack_start(*titleRow, Gtk::PACK_SHRINK);

  auto* included = Gtk::manage(new FolderSectionLabel(std::string(tr("Bao gồm chat")), ""));
  included->set_margin_top(24);
  // Points into a managed label that lives in _list. _refresh dereferences it, so it must be set
  // before the first refresh.
  _chatLabel.trailingLabel = &included->trailing();
  toolkit::setControlKey(included->trailing(), "folder-chat-count");
  _list.pack_start(*included, Gtk::PACK_SHRINK);
  _list.pack_start(_chats, Gtk::PACK_SHRINK);

  // Keeps show_all from opening the grid; _toggleEmoji shows and hides it.
  _grid.set_no_show_all(true);
  _list.pack_start(_grid, Gtk::PACK_SHRINK);
  _buildGrid();

  // A new folder has nothing to delete, so the button is packed and wired for an existing one
  // alone; _deleteStep relies on that when it reads _in.folder.
  if (_in.folder) {
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    row->set_halign(Gtk::ALIGN_CENTER);
    row->pack_start(*folderGlyph("delete"), Gtk::PACK_SHRINK);
    row->pack_start(*Gtk::manage(new Gtk::Label(std::string(tr("Xoá thư mục")))), Gtk::PACK_SHRINK);
    _delete.add(*row);
    _delete.get_style_context()->add_class("folder-delete");
    _delete.get_style_context()->add_class("folder-danger");
    _delete.get_accessible()->set_name(std::string(tr("Xoá thư mục")));
    _delete.set_margin_top(18);
    toolkit::setControlKey(_delete, "folder-delete");
    _delete.signal_clicked().connect([this] {
      if (!_busy) _steps.add(_deleteStep());
    });
    _list.pack_end(_delete, Gtk::PACK_SHRINK);
  }

  // Connected after the title was filled and the chat counter was set, since the handler runs
  // _refresh, which needs both widgets in place.
  _title.signal_changed().connect([this] { _refresh(); });
  // The editor has no route while it is being built; it looks for one whenever its place in the
  // widget tree changes.
  signal_hierarchy_changed().connect(sigc::hide(sigc::mem_fun(*this, &FolderEditScreen::_followRoute)));
  show_all();
  _rebuildChats();
  _refresh();
}

FolderEditScreen::~FolderEditScreen() = default;

// Compares the draft with its starting point: the folder's values, or an empty title and emoji
// with the preselected chats. The title is compared untrimmed, so an added blank counts as a
// change.
bool FolderEditScreen::dirty() const {
  const std::string title = _in.folder ? _in.folder->title : "";
  const std::string emoji = _in.folder ? _in.folder->emoji : "";
  // As sets, so chats removed and picked again in another order are no change: opened with 3, 5
  // and now holding 5, 3 is equal.
  const std::set<int64_t> start = asSet(_in.folder ? _opened : _in.preselect);
  return _title.text() != title || _emoji != emoji || asSet(_chosen) != start;
}

// A title of blanks alone does not count, and at least one chat id is needed, even if that chat
// has no card.
bool FolderEditScreen::canSave() const { return !_busy && !kit::trim(_title.text()).empty() && !_chosen.empty(); }

void FolderEditScreen::close() { _steps.add(_closeStep()); }

// _leaving lets the editor's own pop through: after a save or a confirmed discard the draft may
// still differ from its start, and dirty() alone would refuse it.
bool FolderEditScreen::canPop() const { return _leaving || (!dirty() && !_busy); }

void FolderEditScreen::popInvoked(bool didPop) {
  // A refused pop, such as a back gesture with unsaved changes, is turned into the closing step
  // and its question.
  if (!didPop) close();
}

void FolderEditScreen::_followRoute() {
  followRouteOf(*this);
}

// Brings the counters, buttons and emoji marks in line with the draft and _busy. It deletes no
// widget, so it can be called straight from a click handler.
void FolderEditScreen::_refresh() {
  _counter.set_text(runeCount(kit::trim(_title.text()), kFolderTitleRunes));
  // Counts _chosen, not the cards: with five ids of which one has no chat any more, it says 5
  // above four cards.
  _chatLabel.trailingLabel->set_text(std::to_string(_chosen.size()) + "/" + std::to_string(kMostFolderChats));
  _save.set_sensitive(canSave());
  _delete.set_sensitive(!_busy);
  // Both classes go first because the label alternates between the name of an icon glyph and a
  // real emoji, and each needs its own style.
  _emojiFace.get_style_context()->remove_class("plimo-icon");
  _emojiFace.get_style_context()->remove_class("folder-muted");
  if (_emoji.empty()) {
    _emojiFace.set_text("add_reaction");
    _emojiFace.get_style_context()->add_class("plimo-icon");
    _emojiFace.get_style_context()->add_class("folder-muted");
  } else {
    _emojiFace.set_text(_emoji);
  }
  for (size_t i = 0; i < _cells.size(); ++i) {
    Gtk::Button& cell = *_cells[i];
    const std::string face(kFolderEmoji[i]);
    const bool picked = face == _emoji;
    if (picked) {
      cell.get_style_context()->add_class("picked");
    } else {
      cell.get_style_context()->remove_class("picked");
    }
    // The key carries the state, so a picked cell is found under another key than an unpicked one.
    toolkit::setControlKey(cell, (picked ? "emoji-picked-" : "emoji-") + face);
  }
}

// Deletes and rebuilds the cards under the chat heading from _chosen. Ids without a loaded chat
// get no card but stay in _chosen, so saving does not drop them.
void FolderEditScreen::_rebuildChats() {
  for (Gtk::Widget* child : _chats.get_children()) delete child;
  std::vector<const ChatSummary*> listed;
  for (int64_t id : _chosen) {
    if (const ChatSummary* chat = chatOf(_state, id)) listed.push_back(chat);
  }
  // The add-chats card heads the block.
  auto* add = Gtk::manage(new Gtk::Button());
  auto* addRow = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 10));
  auto* plus = folderGlyph("add");
  plus->get_style_context()->add_class("folder-teal");
  plus->set_size_request(36, -1);
  auto* addText = Gtk::manage(new Gtk::Label(std::string(tr("Thêm chat"))));
  addText->get_style_context()->add_class("folder-teal-text");
  addRow->pack_start(*plus, Gtk::PACK_SHRINK);
  addRow->pack_start(*addText, Gtk::PACK_SHRINK);
  addRow->set_margin_top(12);
  addRow->set_margin_bottom(12);
  addRow->set_margin_start(8);
  add->add(*addRow);
  add->get_style_context()->add_class("folder-flat");
  add->get_accessible()->set_name(std::string(tr("Thêm chat")));
  toolkit::setControlKey(*add, "folder-add-chats");
  add->signal_clicked().connect([this] { _steps.add(_pick()); });
  // The flags mark the first and last card of the block. With three chats the add card is first,
  // the third chat is last and the ones between are neither; with none the add card is both.
  _chats.pack_start(*Gtk::manage(new FolderCard(*add, true, listed.empty())), Gtk::PACK_SHRINK);

  for (size_t i = 0; i < listed.size(); ++i) {
    const BotInfo& info = listed[i]->info;
    const std::string name = info.name();
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    row->set_margin_start(10);
    row->set_margin_end(6);
    row->set_margin_top(8);
    row->set_margin_bottom(8);
    toolkit::setControlKey(*row, "folder-chat-" + std::to_string(info.id));
    row->get_accessible()->set_name(name);
    row->pack_start(*Gtk::manage(new Avatar(_in.avatars, {.id = info.id, .name = name, .avatar = info.avatar,
                                                          .size = 36, .group = info.isGroup})),
                    Gtk::PACK_SHRINK);
    auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    auto* title = Gtk::manage(new Gtk::Label(name));
    title->set_xalign(0);
    title->set_ellipsize(Pango::ELLIPSIZE_END);
    title->get_style_context()->add_class("folder-title");
    // A person has no kind word: the username stands in its place.
    auto* kind = Gtk::manage(new Gtk::Label(folderChatLine(info, info.isPerson)));
    kind->set_xalign(0);
    kind->get_style_context()->add_class("folder-note");
    texts->pack_start(*title, Gtk::PACK_SHRINK);
    texts->pack_start(*kind, Gtk::PACK_SHRINK);
    texts->set_valign(Gtk::ALIGN_CENTER);
    row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
    auto* remove = Gtk::manage(new Gtk::Button());
    remove->add(*folderGlyph("close"));
    remove->get_style_context()->add_class("folder-flat");
    remove->get_style_context()->add_class("folder-muted");
    remove->set_valign(Gtk::ALIGN_CENTER);
    const std::string label = trf("Bỏ {name}", {{"name", name}});
    remove->set_tooltip_text(label);
    remove->get_accessible()->set_name(label);
    toolkit::setControlKey(*remove, "folder-chat-remove-" + std::to_string(info.id));
    // Copied because the handler outlives `info`, a reference to data the state owns.
    const int64_t id = info.id;
    remove->signal_clicked().connect([this, id] {
      // While a save or delete runs the draft is left alone, so it still matches what was sent.
      if (_busy) return;
      std::erase(_chosen, id);
      // Rebuilt from the idle loop: the button pressed is one of those rebuilt.
      Glib::signal_idle().connect_once(sigc::track_obj([this] { _rebuildChats(); }, *this));
      // The counter and the save button change at once; the card itself goes with the idle
      // rebuild.
      _refresh();
    });
    row->pack_end(*remove, Gtk::PACK_SHRINK);
    _chats.pack_start(*Gtk::manage(new FolderCard(*row, false, i + 1 == listed.size())), Gtk::PACK_SHRINK);
  }
  _chats.show_all();
}

// Builds the emoji card once, from the constructor. The cells are kept as plain pointers in
// _cells; they are managed by the grid and live as long as it does.
void FolderEditScreen::_buildGrid() {
  _grid.set_margin_top(8);
  _grid.pack_start(*Gtk::manage(new FolderSectionLabel(std::string(tr("Chọn emoji")))), Gtk::PACK_SHRINK);
  auto* inner = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
  inner->set_margin_start(8);
  inner->set_margin_end(8);
  inner->set_margin_top(8);
  inner->set_margin_bottom(4);
  Gtk::Box* line = nullptr;
  for (size_t i = 0; i < kFolderEmoji.size(); ++i) {
    // A new line starts at indexes 0, 8, 16, 24 and 32, so `line` is set before the first cell is
    // packed into it.
    if (i % kGridColumns == 0) {
      line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
      // Cells share the line evenly, which keeps the columns aligned from line to line although
      // each line is a box of its own.
      line->set_homogeneous(true);
      inner->pack_start(*line, Gtk::PACK_SHRINK);
    }
    const std::string face(kFolderEmoji[i]);
    auto* cell = Gtk::manage(new Gtk::Button(face));
    cell->get_style_context()->add_class("folder-emoji-cell");
    cell->set_size_request(-1, 40);
    cell->get_accessible()->set_name(face);
    cell->signal_clicked().connect([this, face] { _setEmoji(face); });
    line->pack_start(*cell, Gtk::PACK_EXPAND_WIDGET);
    _cells.push_back(cell);
  }
  auto* none = Gtk::manage(new Gtk::Button(std::string(tr("Không dùng emoji"))));
  none->get_style_context()->add_class("folder-flat");
  none->get_style_context()->add_class("folder-muted");
  none->set_halign(Gtk::ALIGN_CENTER);
  toolkit::setControlKey(*none, "emoji-none");
  // The empty string stands for no emoji; _refresh then shows the add icon and marks no cell.
  none->signal_clicked().connect([this] { _setEmoji(""); });
  inner->pack_start(*none, Gtk::PACK_SHRINK);
  auto* card = Gtk::manage(new FolderCard(*inner, true, true));
  toolkit::setControlKey(*card, "folder-emoji-grid");
  _grid.pack_start(*card, Gtk::PACK_SHRINK);
  // Shown and hidden as a whole: the grid's own visibility is all that changes.
  for (Gtk::Widget* child : _grid.get_children()) child->show_all();
}

// Opens or closes the emoji grid. The scrolling waits for the idle loop because a grid just shown
// has no final position or height yet.
void FolderEditScreen::_toggleEmoji() {
  _emojiOpen = !_emojiOpen;
  if (!_emojiOpen) {
    _grid.hide();
    return;
  }
  _grid.show();
  // Brings the grid's end into view once it is laid out, scrolling no further than needed.
  Glib::signal_idle().connect_once(sigc::track_obj(
      [this] {
        Glib::RefPtr<Gtk::Adjustment> adjustment = _scroll.get_vadjustment();
        int x = 0, y = 0;
        if (!_grid.translate_coordinates(_list, 0, 0, x, y)) return;
        // Position in the scrolled list, not on screen. A grid at 500 with a height of 300 ends at
        // 800; with a page of 600 scrolled to 100 the view ends at 700, so the value becomes 200.
        // If the end is already in view nothing moves.
        const double end = y + _grid.get_allocated_height();
        const double page = adjustment->get_page_size();
        if (end > adjustment->get_value() + page) adjustment->set_value(end - page);
      },
      *this));
}

// Leaves the grid open, so another emoji can be tried right away.
void FolderEditScreen::_setEmoji(const std::string& emoji) {
  _emoji = emoji;
  _refresh();
}

// Runs the picker on a copy of the choice, from _in.picker when one is given. Backing out returns
// none and leaves the draft as it was; an empty list is an answer and clears it.
async::Task<void> FolderEditScreen::_pick() {
  if (_busy) co_return;
  std::vector<int64_t> current = _chosen;
  std::optional<std::vector<int64_t>> picked;
  if (_in.picker) {
    picked = co_await _in.picker(std::move(current));
  } else {
    picked = co_await pickChats(*this, _state, std::move(current), _in.avatars);
  }
  // The step ends with the editor: from here on it is still there.
  if (!picked) co_return;
  _chosen = std::move(*picked);
  _rebuildChats();
  _refresh();
}

// Saves the draft, then leaves if that worked. On failure the editor stays open with the draft
// untouched, so the user can try again.
async::Task<void> FolderEditScreen::_saveStep() {
  // Set before the first suspension: from here canSave and canPop are false, and closing, picking
  // and removing do nothing until it is cleared.
  _busy = true;
  _refresh();
  const std::string title(kit::trim(_title.text()));
  bool ok = false;
  try {
    // Copies of the draft are moved into the call, so _title, _emoji and _chosen keep their values
    // if it fails.
    if (_in.folder) {
      const int64_t id = _in.folder->id;
      std::vector<int64_t> chosen = _chosen;
      std::set<int64_t> opened = asSet(_opened);
      std::string emoji = _emoji;
      std::string shownTitle = title;
      ok = co_await _state.owned(_state.folderState().saveFolder(id, std::move(chosen), std::move(emoji), std::move(opened),
                                      std::move(shownTitle)));
    } else {
      std::string shownTitle = title;
      std::string emoji = _emoji;
      std::vector<int64_t> chosen = _chosen;
      std::optional<int64_t> made = co_await _state.owned(_state.folderState().createFolder(std::move(shownTitle), std::move(emoji),
                                                                 std::move(chosen)));
      // createFolder yields the new id or nothing; nothing counts as failure.
      ok = made.has_value();
    }
  } catch (const std::exception& e) {
    // The exception ends here with ok still false, so the lines below run and the form becomes
    // usable again.
    logError("folders", e);
  }
  _busy = false;
  _refresh();
  if (ok) _leave();
}

// Asks and deletes through confirmDeleteFolder, working on its own copy of the folder. _busy is
// raised by the callback and not up front, and is cleared on each way out, also after an
// exception.
async::Task<void> FolderEditScreen::_deleteStep() {
  ChatFolder folder = *_in.folder;
  bool ok = false;
  try {
    ok = co_await confirmDeleteFolder(*this, _state, std::move(folder), [this] {
      _busy = true;
      _refresh();
    });
  } catch (const std::exception& e) {
    logError("folders", e);
  }
  _busy = false;
  _refresh();
  if (ok) _leave();
}

// Leaves at once when nothing changed, otherwise asks whether to discard. "Ở lại" ends the step
// with the draft intact. While a save or delete runs, closing is ignored.
async::Task<void> FolderEditScreen::_closeStep() {
  if (_busy) co_return;
  if (dirty()) {
    async::Deferred<bool> asked =
        confirmInApp(*this, std::string(tr("Bỏ thay đổi?")), std::string(tr("Những gì vừa sửa sẽ không được lưu.")),
                     std::string(tr("Bỏ")), ConfirmOptions{.cancel = std::string(tr("Ở lại")), .danger = true});
    const bool discard = co_await asked.wait();
    if (!discard) co_return;
  }
  _leave();
}

// Pops the editor's route without asking again. With no route or navigator it does nothing.
void FolderEditScreen::_leave() {
  toolkit::Route* route = entryRoute();
  if (route == nullptr || route->navigator() == nullptr) return;
  // Has to precede the pop, because canPop reads it and would otherwise refuse while the draft
  // differs from its start.
  _leaving = true;
  // Something pushed over the editor meanwhile stays; the editor then goes with its own route.
  if (route->isCurrent()) route->navigator()->pop();
}

// The panel is built later by the lambda, which owns `inputs` and gives each editor a copy.
// `state` is held by reference, so it has to outlive the panel.
void openFolderEditor(Gtk::Widget& context, AppState& state, FolderEditScreen::Inputs inputs) {
  showPanel(context, [&state, inputs = std::move(inputs)](bool) -> std::unique_ptr<Gtk::Widget> {
    return std::make_unique<FolderEditScreen>(state, inputs);
  });
}

}  // namespace plimo
