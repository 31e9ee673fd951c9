/*
 * Builds and refreshes one row of the home chat list. The constructor lays out the widgets once
 * for its chat, and update() then re-reads the row and the account state into them, with
 * tileMarks() and tileSubtitle() choosing what to show. Changes arrive by three paths: a call to
 * update(), the room watch of a group tile, and the typing tick of a person's tile, which
 * refreshes the second line alone. That refresh relies on _live, so update() stores it before
 * calling _refreshSubtitle(). Taps and menu openings both check the list's shared guard for an
 * open menu first.
 */
#include "app/screens/home/chat_tile.h"

#include <pangomm/attrlist.h>

#include <cmath>

#include "app/appearance/plimo_palette.h"
#include "app/controls/home_list_style.h"
#include "app/controls/menu_guard.h"
#include "app/controls/theme_css.h"
#include "app/controls/unread_badge.h"
#include "app/kit/text_fold.h"
#include "app/localisation/localisation.h"
#include "app/message_list/unread_labels.h"
#include "app/screens/chat/rows/run_attributes.h"
#include "app/screens/home/chat_tile_menu.h"
#include "app/state/app_environment.h"
#include "app/state/account/account_prefs.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/outbox/outbox.h"
#include "app/state/pins/pins_state.h"
#include "app/state/typing/typing_state.h"
#include "toolkit/control_key.h"

namespace plimo {
namespace {

constexpr double kAvatar = 44;
constexpr double kLineSize = 14;  // the second line's font size in the list's style sheet

void addClass(Gtk::Widget& widget, const char* name) { widget.get_style_context()->add_class(name); }

void toggleClass(Gtk::Widget& widget, const char* name, bool on) {
  if (on) {
    widget.get_style_context()->add_class(name);
  } else {
    widget.get_style_context()->remove_class(name);
  }
}

// The setters below leave a widget alone when it already shows the value: a notification updates
// every tile on screen, and a label given its own text or attributes again lays itself out and
// redraws, so only the tiles whose inputs changed would otherwise be redrawn.
void setText(Gtk::Label& label, const std::string& text) {
  if (label.get_text() != text) label.set_text(text);
}

void setAttributes(Gtk::Label& label, Pango::AttrList& attrs) {
  PangoAttrList* shown = gtk_label_get_attributes(label.gobj());
  PangoAttrList* wanted = attrs.gobj();
  const bool wantedEmpty = wanted == nullptr || pango_attr_list_get_attributes(wanted) == nullptr;
  if (shown == nullptr ? wantedEmpty : (wanted != nullptr && pango_attr_list_equal(shown, wanted))) return;
  label.set_attributes(attrs);
}

void setTooltip(Gtk::Widget& widget, const std::string& text) {
  if (widget.get_tooltip_text() != text) widget.set_tooltip_text(text);
}

void setAccessibleName(Gtk::Widget& widget, const std::string& name) {
  const Glib::RefPtr<Atk::Object> accessible = widget.get_accessible();
  if (accessible->get_name() != name) accessible->set_name(name);
}

void setAccessibleDescription(Gtk::Widget& widget, const std::string& text) {
  const Glib::RefPtr<Atk::Object> accessible = widget.get_accessible();
  if (accessible->get_description() != text) accessible->set_description(text);
}

void setKey(Gtk::Widget& widget, const std::string& key) {
  if (toolkit::controlKey(widget) != key) toolkit::setControlKey(widget, key);
}

// The text is the icon's name itself, and the size is absolute, in Pango units: 24 becomes 24 *
// 1024 = 24576. Calling it again with another name swaps the icon, as update() does for the mute
// mark.
void icon(Gtk::Label& label, const char* name, int size) {
  setText(label, name);
  addClass(label, "plimo-icon");
  Pango::AttrList attrs;
  auto font = Pango::Attribute::create_attr_size_absolute(size * PANGO_SCALE);
  attrs.insert(font);
  setAttributes(label, attrs);
}

// Widens 8-bit channels to Pango's 16-bit ones: times 257 maps 0xFF to 0xFFFF exactly (255 * 257 =
// 65535) and 0x80 to 0x8080. Bits above the low 24 are ignored. start and end are byte offsets
// into the UTF-8 text, end excluded.
Pango::Attribute colourAttr(Argb colour, unsigned start, unsigned end) {
  auto attr = Pango::Attribute::create_attr_foreground(guint16(((colour >> 16) & 0xFF) * 257),
                                                       guint16(((colour >> 8) & 0xFF) * 257),
                                                       guint16((colour & 0xFF) * 257));
  attr.set_start_index(start);
  attr.set_end_index(end);
  return attr;
}

std::string tileKey(const BotInfo& chat) {
  if (chat.isGroup) return "chat-group-" + std::to_string(chat.groupId());
  // The saved-messages chat has no username; a hyphen keeps its name apart from every username's.
  if (chat.isSavedChat) return "chat-saved-messages";
  return "chat-" + chat.username;
}

// The person behind a person chat: the chat map's profile first, else the row's own.
std::optional<PersonInfo> personOf(AppState& state, const ChatSummary& row) {
  // A map entry without a profile falls back to the row too. The result is a copy, so it stays
  // valid if the map changes.
  if (const BotInfo* known = state.chatsState().bots().find(row.info.id); known != nullptr && known->person) return known->person;
  return row.info.person;
}

}  // namespace

// What depends on the kind of chat is settled here: avatar or mark, tap key, menu and typing
// signal. update() does not redo these, so a later row must belong to the same chat. The
// initialiser list already reads context.state, which has to be set before a tile is made.
ChatTile::ChatTile(TileContext& context, const ChatSummary& row, std::string listKey)
    : _context(context),
      _row(row),
      _listKey(std::move(listKey)),
      _dots(context.state->environment().clock(), kLineSize * 0.3) {
  useHomeListStyle();
  addClass(*this, "chat-tile");
  set_visible_window(true);

  const BotInfo& chat = _row.info;
  Gtk::Widget* leading = &_savedMark;
  if (chat.isSavedChat) {
    icon(_savedMark, "bookmark", 24);
    addClass(_savedMark, "chat-tile-saved");
    _savedMark.set_size_request(int(kAvatar), int(kAvatar));
  } else {
    _avatar = std::make_unique<Avatar>(context.avatars, Avatar::Inputs{.id = chat.id,
                                                                        .name = chat.name(),
                                                                        .avatar = chat.avatar,
                                                                        .size = kAvatar,
                                                                        .group = chat.isGroup});
    _avatar->set_size_request(int(kAvatar), int(kAvatar));
    leading = _avatar.get();
  }
  leading->set_valign(Gtk::ALIGN_CENTER);

  // Names and texts come from servers and people: plain text, one line, cut with an ellipsis.
  _title.set_xalign(0);
  _title.set_ellipsize(Pango::ELLIPSIZE_END);
  _title.set_single_line_mode(true);
  addClass(_title, "chat-tile-title");
  _stranger.set_text(std::string(tr("(người lạ)")));
  addClass(_stranger, "chat-tile-stranger");
  // update() decides whether this label is seen, as with the others flagged this way below.
  // Without the flag, a later show_all() on the tile or a parent would reveal it regardless.
  _stranger.set_no_show_all(true);
  addClass(_muteMark, "chat-tile-mark");
  _muteMark.set_no_show_all(true);
  _titleRow.pack_start(_title, Gtk::PACK_SHRINK);
  _titleRow.pack_start(_stranger, Gtk::PACK_SHRINK);
  _titleRow.pack_start(_muteMark, Gtk::PACK_SHRINK);
  _line.set_xalign(0);
  _line.set_ellipsize(Pango::ELLIPSIZE_END);
  _line.set_single_line_mode(true);
  addClass(_line, "chat-tile-line");
  _line.set_no_show_all(true);
  _middle.set_valign(Gtk::ALIGN_CENTER);
  _middle.pack_start(_titleRow, Gtk::PACK_SHRINK);
  // The dots' bottom sits a little above the text's.
  _dots.set_valign(Gtk::ALIGN_END);
  // 14 * 0.28 = 3.92, cut to 3 px by the cast.
  _dots.set_margin_bottom(static_cast<int>(kLineSize * 0.28));
  _dots.set_margin_start(2);  // 4 px after the text with the row's spacing
  _dots.set_no_show_all(true);
  _lineRow.pack_start(_line, Gtk::PACK_SHRINK);
  _lineRow.pack_start(_dots, Gtk::PACK_SHRINK);
  _middle.pack_start(_lineRow, Gtk::PACK_SHRINK);

  addClass(_ticks, "chat-tile-ticks");
  _ticks.set_no_show_all(true);
  addClass(_time, "chat-tile-time");
  _time.set_no_show_all(true);
  _timeRow.set_halign(Gtk::ALIGN_END);
  _timeRow.pack_start(_ticks, Gtk::PACK_SHRINK);
  _timeRow.pack_start(_time, Gtk::PACK_SHRINK);
  icon(_failed, "error", 14);
  addClass(_failed, "chat-tile-mark");
  setTooltip(_failed, std::string(tr("Chưa gửi được")));
  _failed.set_no_show_all(true);
  _timeRow.pack_start(_failed, Gtk::PACK_SHRINK);
  _badge = std::make_unique<UnreadBadge>();
  _badge->set_no_show_all(true);
  icon(_pin, "push_pin", 15);
  addClass(_pin, "chat-tile-mark");
  _pin.set_halign(Gtk::ALIGN_END);
  _pin.set_no_show_all(true);
  _trailing.set_valign(Gtk::ALIGN_CENTER);
  _trailing.pack_start(_timeRow, Gtk::PACK_SHRINK);
  _trailing.pack_start(*_badge, Gtk::PACK_SHRINK);
  _trailing.pack_start(_pin, Gtk::PACK_SHRINK);
  icon(_call, "call", 18);
  addClass(_call, "chat-tile-call");
  _call.set_no_show_all(true);
  _call.set_valign(Gtk::ALIGN_CENTER);
  _trailingRow.pack_start(_call, Gtk::PACK_SHRINK);
  _trailingRow.pack_start(_trailing, Gtk::PACK_SHRINK);

  _face.pack_start(*leading, Gtk::PACK_SHRINK);
  _face.pack_start(_middle, Gtk::PACK_EXPAND_WIDGET);
  _face.pack_start(_trailingRow, Gtk::PACK_SHRINK);
  addClass(_face, "chat-tile-row");
  _tap.add(_face);
  _tap.set_relief(Gtk::RELIEF_NONE);
  addClass(_tap, "chat-tile-button");
  toolkit::setControlKey(_tap, tileKey(chat));
  _tap.signal_clicked().connect(sigc::mem_fun(*this, &ChatTile::_tapped));

  // Without a menu the tap area sits directly in the tile and _anchor stays null, which openMenu()
  // takes as nothing to open.
  if (chat.isSavedChat || _context.menuFor == nullptr || _context.guard == nullptr) {
    add(_tap);
  } else {
    // The menu's entries are made on its first opening: a list builds many tiles whose menus never open.
    auto holder = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    // The raw pointer is taken before the holder moves into the anchor; openMenu() fills the
    // holder through it later.
    _menuHolder = holder.get();
    _anchor = _context.guard->anchor(_context.menuFor(_listKey, chat.id), std::move(holder), _tap);
    add(*_anchor);
    _tap.add_events(Gdk::BUTTON_RELEASE_MASK);
    // Connected ahead of the button's own handler (the final false). A left release returns false
    // and goes on to become a click and _tapped(); a release of button 3 opens the menu at the
    // pointer and stops there.
    _tap.signal_button_release_event().connect(
        [this](GdkEventButton* event) {
          if (event->button != 3) return false;
          openMenu(&_tap, event->x, event->y);
          return true;
        },
        false);
    _longPress = std::make_unique<toolkit::LongPressHelper>(
        _tap, toolkit::LongPressHelper::Handlers{.pressed = [this](double, double) { openMenu(); }});
  }
  // The tick refreshes the second line without a full update(). Other chats get no subscription,
  // so their typing line changes with update() alone.
  if (chat.isPerson) {
    _typing = _context.state->typing().typingTick().signalChanged().connect(sigc::mem_fun(*this, &ChatTile::_refreshSubtitle));
  }
  show_all();
  update(_row);
}

// Stops the tick before any member it uses is destroyed; an empty connection makes this a no-op.
// Defined here because the header only declares UnreadBadge, and the unique_ptr needs the full
// type to delete it.
ChatTile::~ChatTile() { _typing.disconnect(); }

void ChatTile::openMenu(Gtk::Widget* at, double x, double y) {
  // A non-null anchor implies a guard, since the constructor makes the anchor only when there is
  // one, so the guard needs no check of its own.
  if (_anchor == nullptr || _context.guard->menuOpen()) return;
  if (_menu == nullptr) {
    // The close action keeps a reference to this controller, which therefore has to outlive the
    // menu. A new menu reads the state in its constructor; one opened before is folded and
    // refreshed below.
    toolkit::MenuController& controller = _context.menuFor(_listKey, chatId());
    _menu = Gtk::manage(new ChatTileMenu(*_context.state, chatId(),
                                         ChatTileMenu::Actions{.close = [&controller] { controller.close(); },
                                                               .newFolder = _context.newFolder}));
    _menuHolder->pack_start(*_menu, Gtk::PACK_EXPAND_WIDGET);
  } else {
    _menu->collapse();
    _menu->update();
  }
  if (at != nullptr) {
    _anchor->openAt(*at, x, y);
  } else {
    _anchor->open();
  }
}

void ChatTile::_tapped() {
  // A click that arrives while a menu is up is dropped, so a press that opened the menu does not
  // also open the chat.
  if (_context.guard != nullptr && _context.guard->menuOpen()) return;
  if (_context.open) _context.open(chatId());
}

void ChatTile::update(const ChatSummary& row) {
  // The argument may be _row itself, from update() with no argument or from the constructor; the
  // copy is then skipped. chat and last below point into _row, so the assignment has to come
  // first.
  if (&row != &_row) _row = row;
  AppState& state = *_context.state;
  const BotInfo& chat = _row.info;
  const int64_t id = chat.id;
  const std::string name = chat.name();
  if (_context.highlight.empty()) {
    setText(_title, name);
    Pango::AttrList plain;
    setAttributes(_title, plain);
  } else {
    std::vector<std::pair<int64_t, int64_t>> ranges;
    for (const auto& [start, length] : text_fold::highlights(name, _context.highlight)) {
      ranges.emplace_back(int64_t(start), int64_t(length));
    }
    showRuns(_title, markedText(name, ranges));
  }
  setAccessibleName(_tap, name);
  if (_avatar) {
    _avatar->setInputs(
        Avatar::Inputs{.id = id, .name = name, .avatar = chat.avatar, .size = kAvatar, .group = chat.isGroup});
  }

  const std::optional<PersonInfo> person = chat.isPerson ? personOf(state, _row) : std::nullopt;
  // The label needs a known profile marked stranger that is neither a contact nor deleted. With no
  // profile at all, as for a bot or a group, it stays hidden.
  const bool stranger = person && person->stranger && !person->contact && !person->deleted;
  _stranger.set_visible(stranger);
  setKey(_stranger, "stranger-label-" + std::to_string(id));

  // The stored setting drives the mark: empty hides it, "night" gives the bedtime icon and any
  // other value the general one. tileMarks() gets isMuted() as a separate fact.
  const std::string mute = state.accountPrefs().chatPref(id).mute;
  _muteMark.set_visible(!mute.empty());
  if (!mute.empty()) {
    icon(_muteMark, mute == "night" ? "bedtime" : "volume_off", 15);
    setTooltip(_muteMark, std::string(mute == "night" ? tr("Tắt thông báo ban đêm") : tr("Đã tắt thông báo")));
    setKey(_muteMark, "muted-" + chat.username);
  }

  auto unreadAt = state.chatsState().unreadCounts().find(id);
  const int64_t unread = unreadAt == state.chatsState().unreadCounts().end() ? 0 : unreadAt->second;
  auto peerAt = state.chatsState().botReadIds().find(id);
  const ChatMessage* last = _row.lastMessage ? &*_row.lastMessage : nullptr;
  // The room is followed before its call is read. The watch calls update() when the live state
  // differs from _live, so storing the new value here keeps it from updating again for the same
  // change.
  if (chat.isGroup) _rooms.follow(state);
  _live = chat.isGroup && rooms_view::groupCallLive(state, id);
  const bool live = _live;
  _marks = tileMarks(MarkFacts{.last = last,
                               .savedChat = chat.isSavedChat,
                               .unread = unread,
                               .peerRead = peerAt == state.chatsState().botReadIds().end() ? 0 : peerAt->second,
                               .pinned = state.sections().isPinned(id),
                               .mute = mute,
                               .mutedNow = state.sections().isMuted(id),
                               .liveCall = live,
                               .sendFailed = last != nullptr && state.outbox().sendProblem(*last).has_value()});

  _time.set_visible(_marks.time);
  if (last != nullptr) {
    const Instant now{std::chrono::milliseconds(state.environment().clock().wallMs())};
    setText(_time, shortDate(last->date, now));
  }
  toggleClass(_time, "accent", _marks.timeAccent);
  _ticks.set_visible(_marks.ticks);
  setText(_ticks, _marks.read ? "✓✓" : "✓");
  toggleClass(_ticks, "read", _marks.read);
  const bool person2 = chat.isPerson;
  // In a person chat, or in a group when the user has the groupFiles feature, the ticks' tooltip
  // speaks of the message being seen; in other chats it speaks of the bot having received it. A
  // null user counts as lacking the feature.
  const bool groupReads = chat.isGroup && state.user() != nullptr && state.user()->features.groupFiles;
  setTooltip(_ticks, std::string(person2 || groupReads ? (_marks.read ? tr("Đã xem") : tr("Đã gửi"))
                                                            : (_marks.read ? tr("Bot đã nhận") : tr("Đã gửi, bot chưa nhận"))));
  _failed.set_visible(_marks.sendFailed);
  setKey(_failed, "send-failed-" + chat.username);
  // Hidden when it would be empty, so the column does not keep its 5 px spacing above the badge.
  _timeRow.set_visible(_marks.time || _marks.ticks || _marks.sendFailed);
  _badge->set_visible(_marks.badge);
  if (_marks.badge) {
    _badge->set(unread, _marks.badgeMuted);
    setKey(*_badge, "unread-" + chat.username);
  }
  // Assistive tools read the tile as one button: the badge's words go with it, or they are never heard.
  std::string description = _marks.sendFailed ? std::string(tr("Chưa gửi được")) : "";
  // Read after set() above, so the words are not those of an earlier count. A failed send with
  // unread messages gives both parts joined by a comma; with neither, the description is cleared.
  if (_marks.badge) description += (description.empty() ? "" : ", ") + std::string(_badge->get_accessible()->get_name());
  setAccessibleDescription(_tap, description);
  _pin.set_visible(_marks.pin);
  setKey(_pin, "pinned-" + chat.username);
  _call.set_visible(_marks.call);
  toggleClass(*this, "selected", _context.selected == id);

  _refreshSubtitle();
  // Once made, the menu is refreshed with the tile even while closed.
  if (_menu != nullptr) _menu->update();
}

void ChatTile::_refreshSubtitle() {
  AppState& state = *_context.state;
  const BotInfo& chat = _row.info;
  const int64_t id = chat.id;
  const ChatMessage* last = _row.lastMessage ? &*_row.lastMessage : nullptr;
  // Chosen afresh on each call, whether from update() or from the typing tick; the tick uses _live
  // as the last update() left it.
  _subtitle = tileSubtitle(SubtitleFacts{.typing = state.typing().isTyping(id),
                                         .liveCall = _live,
                                         .draft = state.accountPrefs().draftFor(id),
                                         .selected = _context.selected == id,
                                         .last = last,
                                         .startMark = tileStartMark(chat, last),
                                         .savedChat = chat.isSavedChat,
                                         .group = chat.isGroup});
  const bool accent = _subtitle.kind == SubtitleKind::typing || _subtitle.kind == SubtitleKind::liveCall;
  toggleClass(_line, "accent", accent);
  Pango::AttrList attrs;
  std::string text = _subtitle.text;
  bool dots = false;
  if (_subtitle.kind == SubtitleKind::typing) {
    const bool working = state.pins().workingSince(id).has_value() || !state.pins().workJobs(id).empty();
    const message_list::TypingLine typing = message_list::typingLine(state.typing().typingKind(id), chat.isPerson, working);
    text = typing.text;
    dots = typing.dots;
  } else if (_subtitle.kind == SubtitleKind::draft) {
    const std::string lead = std::string(tr("Bản nháp")) + ": ";
    text = lead + _subtitle.text;
    // Pango counts bytes, as std::string::size() does: the untranslated lead "Bản nháp: " is 10
    // characters but 13 bytes, since ả takes 3 and á takes 2. The colour and weight therefore end
    // where the draft begins.
    Pango::Attribute colour = colourAttr(PlimoPalette::current().rose, 0, unsigned(lead.size()));
    attrs.insert(colour);
    auto bold = Pango::Attribute::create_attr_weight(Pango::WEIGHT_SEMIBOLD);
    bold.set_start_index(0);
    bold.set_end_index(unsigned(lead.size()));
    attrs.insert(bold);
    setKey(_line, "draft-" + chat.username);
  }
  // Clears the draft's key once another subtitle takes the line, or the key would go on naming a
  // draft that is no longer shown.
  if (_subtitle.kind != SubtitleKind::draft) setKey(_line, "");
  setText(_line, text);
  setAttributes(_line, attrs);
  // A chat with nothing to say shows its name alone, centred beside the avatar.
  _line.set_visible(!text.empty());
  _dots.set_visible(dots);
}

}  // namespace plimo
