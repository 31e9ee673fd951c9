/*
 * Draws the search of one home chat section and turns taps and keys on it into calls of HomeSearch
 * and the hooks. Text typed in the field goes to HomeSearch, whose change signal comes back
 * through _changed() to _rebuildRows(). That method writes the results as a flat list of keyed
 * rows, each with a builder, and the list view makes widgets from them by index. Row keys carry
 * the state: a row with the same key can keep its widget, so whatever a builder bakes in must be
 * in the key or be updated afterwards. Row taps that change the results go through _later(), since
 * a rebuild can remove the tapped row.
 */
#include "app/screens/home/home_search_view.h"

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/spinner.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <set>

#include "app/controls/menu_guard.h"
#include "app/kit/log.h"
#include "app/kit/text.h"
#include "app/kit/text_fold.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/saved_text.h"
#include "app/screens/chat/rows/saved_views.h"
#include "app/screens/search/hit_row.h"
#include "app/screens/search/message_results.h"
#include "app/screens/search/search_styles.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/sections/home_sections.h"
#include "toolkit/control_key.h"

namespace plimo {
namespace {

// Lowercases by Unicode characters, not by bytes, so accented capitals change too: "Đức" gives
// "đức", with its accents kept.
std::string lower(const std::string& text) {
  Glib::ustring folded = Glib::ustring(text).lowercase();
  return folded.raw();
}

// Drops one '@' wherever it stands, so a typed handle matches stored usernames, which have none:
// "@lan" gives "lan", and "a@b@c" gives "ab@c".
std::string withoutFirstAt(const std::string& q) {
  std::string s = q;
  if (const size_t at = s.find('@'); at != std::string::npos) s.erase(at, 1);
  return s;
}

// Builds the shared look of a found bot, person or group: avatar on the left, name above handle.
// The widgets are managed, so they go with the button once it is in a container. `key` is the
// control key, and callers pass the same string they use as the row's list key.
Gtk::Widget* foundRow(const std::string& key, Gtk::Widget* avatar, const std::string& name, const std::string& handle,
                      std::function<void()> onTap) {
  auto* button = Gtk::manage(new Gtk::Button());
  toolkit::setControlKey(*button, key);
  button->get_style_context()->add_class("search-found");
  auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  row->pack_start(*avatar, Gtk::PACK_SHRINK);
  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  auto* title = Gtk::manage(new Gtk::Label(name));
  title->set_xalign(0);
  title->set_ellipsize(Pango::ELLIPSIZE_END);
  title->get_style_context()->add_class("search-found-name");
  auto* sub = Gtk::manage(new Gtk::Label(handle));
  sub->set_xalign(0);
  sub->set_ellipsize(Pango::ELLIPSIZE_END);
  sub->get_style_context()->add_class("search-found-handle");
  texts->pack_start(*title, Gtk::PACK_SHRINK);
  texts->pack_start(*sub, Gtk::PACK_SHRINK);
  texts->set_valign(Gtk::ALIGN_CENTER);
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  button->add(*row);
  button->signal_clicked().connect(std::move(onTap));
  button->show_all();
  return button;
}

std::string deletedOr(bool deleted, const std::string& name) {
  return deleted ? std::string(tr("Tài khoản đã xoá")) : name;
}

}  // namespace

// Wires the field, the list and the two change signals together. The header declares _search
// before _fieldRow, so the search exists before the field that reports to it, and _field and
// _clear come after _fieldRow because they are references into it. The list is created here once;
// later rebuilds only change the rows it reads.
HomeSearchView::HomeSearchView(AppState& state, AvatarSources avatars, MenuGuard& guard, HomeTab tab, Hooks hooks)
    : _state(state),
      _avatars(avatars),
      _guard(guard),
      _tab(tab),
      _hooks(std::move(hooks)),
      _search(state, state.environment().clock()),
      _fieldRow(AppTextFieldOptions{.key = "search",
                                 .hint = "",
                                 .textInputAction = TextInputAction::search,
                                 .onChanged = [this](const std::string& text) { _search.onQuery(text); }}) {
  installSearchStyles();
  _tiles.state = &state;
  _tiles.avatars = avatars;
  _tiles.guard = &guard;
  _tiles.open = [this](int64_t chatId) { _openFound(chatId); };
  _tiles.newFolder = _hooks.newFolder;
  // One menu controller per chat id, made on first request and watched by the guard just that
  // once. It lives in _tileMenus rather than in the tile, so a tile built anew for the same chat
  // gets the same controller, and the returned reference stays valid as the map grows.
  _tiles.menuFor = [this](const std::string&, int64_t chatId) -> toolkit::MenuController& {
    auto& menu = _tileMenus[chatId];
    if (!menu) {
      menu = std::make_unique<toolkit::MenuController>();
      _guard.watch(*menu);
    }
    return *menu;
  };

  _clear.signal_clicked().connect(_guard.unlessOpen([this] { clear(); }));
  toolkit::setControlKey(_progress, "msg-search-progress");
  _progress.get_style_context()->add_class("search-progress");
  // Keeps the show_all() on the header below from revealing the progress line; _changed() alone
  // decides when it is visible.
  _progress.set_no_show_all(true);
  _headerBox.pack_start(*_guard.covers(_fieldRow), Gtk::PACK_SHRINK);
  _headerBox.pack_start(_progress, Gtk::PACK_SHRINK);
  _header = _guard.escapeCloses(_headerBox, [this] {
    if (!active()) return false;
    clear();
    return true;
  });
  // Connected to run before the entry's own key handler, so Down can move into the results first.
  // For other keys, or when no row takes the focus, the handler gives false and the entry gets the
  // key as usual.
  _field.signal_key_press_event().connect(
      [this](GdkEventKey* event) { return event->keyval == GDK_KEY_Down && _arrowDown(); }, false);

  // The callbacks read _rows and _index at the time of the call, not a copy. Both must therefore
  // agree with the count last given to setItemCount(); an index past the end throws from at().
  toolkit::ListRows rows;
  rows.keyAt = [this](int index) { return _rows.at(size_t(index)).key; };
  rows.findChildIndex = [this](const toolkit::RowKey& key) -> std::optional<int> {
    auto found = _index.find(key);
    if (found == _index.end()) return std::nullopt;
    return found->second;
  };
  rows.build = [this](int index) -> Gtk::Widget* {
    Gtk::Widget* made = _rows.at(size_t(index)).build();
    return made;
  };
  _list = std::make_unique<toolkit::VisibleListView>(std::move(rows));
  _list->setEstimatedRowHeight(60);
  _list->setPadding(toolkit::ListPadding{.trailing = 24});
  toolkit::setControlKey(*_list, "search-results");
  _list->get_vadjustment()->signal_value_changed().connect([this] { _maybeMore(); });
  // Scrolling alone is not enough: results shorter than the visible area never scroll, so the
  // distance to the end is also checked after each layout.
  _list->signal_laid_out().connect([this] { _maybeMore(); });

  _search.signalChanged().connect([this] { _changed(); });
  // The state outlives the view, so this connection is kept and cut in the destructor. Chats and
  // names can change during a search, hence the rebuild; without a query there are no rows to
  // refresh. The hint depends on the user and is set again only when its text differs.
  _listening = state.signalChanged().connect([this] {
    if (active()) _rebuildRows();
    const std::string hint = _hint();
    if (hint != _shownHint) {
      _shownHint = hint;
      _field.setHint(hint);
    }
  });
  _shownHint = _hint();
  _field.setHint(_shownHint);
  _headerBox.show_all();
}

// The order matters. The state is disconnected first, so no change reaches a half-destroyed view.
// Menus are closed while the tiles still exist, then the list goes while the controllers handed
// out by menuFor are still alive, and the guard forgets each controller before the map frees it.
HomeSearchView::~HomeSearchView() {
  *_alive = false;
  _listening.disconnect();
  for (auto& [id, menu] : _tileMenus) menu->close();
  _list.reset();
  for (auto& [id, menu] : _tileMenus) _guard.forget(*menu);
}

// People are mentioned only when a user is present and has the peopleChat feature; having no user
// counts as not having it.
std::string HomeSearchView::_hint() const {
  const bool people = _state.user() != nullptr && _state.user()->features.peopleChat;
  if (_tab == HomeTab::bot) return std::string(people ? tr("Tìm bot, người, tin nhắn") : tr("Tìm bot, tin nhắn"));
  return std::string(people ? tr("Tìm người, nhóm, tin nhắn") : tr("Tìm nhóm, tin nhắn"));
}

void HomeSearchView::focusField() {
  if (_guard.menuOpen()) return;
  _field.grab_focus();
}

// The search is emptied directly as well, so the outcome does not rest on the field reporting its
// own text change.
void HomeSearchView::clear() {
  _field.set_text("");
  _search.clear();
}

// Rows depend only on whether a chat is selected, since the opened hit is marked just then. An
// unchanged id returns early and spares a full rebuild.
void HomeSearchView::setSelectedChat(std::optional<int64_t> chatId) {
  if (chatId == _selectedChat) return;
  _selectedChat = chatId;
  if (active()) _rebuildRows();
}

// The rows are rebuilt before _activeChanged is emitted, so a listener that swaps the results in
// finds them current. _wasActive is set before the emit, so a listener that leads back here does
// not cause a second signal for the same change. The progress line covers both the wait for a
// first answer and a shown view that is still loading.
void HomeSearchView::_changed() {
  const bool nowActive = active();
  _clear.set_visible(nowActive);
  const bool busy = _search.waiting() || (_search.shownView() && _search.shownView()->loading);
  _progress.set_visible(nowActive && busy);
  _rebuildRows();
  if (nowActive != _wasActive) {
    _wasActive = nowActive;
    _activeChanged.emit();
  }
}

// Runs `step` once when the main loop is idle. Steps capture `this`, so the weak pointer matters:
// _alive is released with the view, and a step still queued by then is dropped.
void HomeSearchView::_later(std::function<void()> step) {
  // Taps rebuild the rows: the tapped row must not go away inside its own click.
  std::weak_ptr<bool> alive = _alive;
  Glib::signal_idle().connect_once([alive, step = std::move(step)] {
    if (!alive.expired()) step();
  });
}

void HomeSearchView::_openFound(int64_t chatId) {
  _later([this, chatId] { _openFoundNow(chatId); });
}

// Clearing the query rebuilds the rows and removes the tapped one, which is why _openFound()
// defers this. The focus is taken away only when the search field holds it. The cast gives null
// while the field is in no window, as get_toplevel() then returns some other widget.
void HomeSearchView::_openFoundNow(int64_t chatId) {
  clear();
  if (auto* window = dynamic_cast<Gtk::Window*>(_field.get_toplevel()); window && _field.has_focus()) {
    window->unset_focus();
  }
  if (_hooks.openChat) _hooks.openChat(chatId);
}

// The reference points into the cache and survives later insertions, but not the clearing of a
// full cache, so use it before calling this again. The size is checked before inserting: with
// 20001 names kept, the next new name empties the map and becomes its only entry.
const HomeSearchView::NameForms& HomeSearchView::_formsOf(const std::string& name) {
  // Names change rarely and are matched on every key: their forms are kept (a bounded cache).
  auto found = _forms.find(name);
  if (found != _forms.end()) return found->second;
  if (_forms.size() > 20000) _forms.clear();
  return _forms.emplace(name, NameForms{lower(name), text_fold::fold(name).text}).first->second;
}

// Looks for the chat of a message hit from the nearest source outwards: the chats matched by this
// search, the known bots, the whole chat list, then the saved chat. The first match wins and is
// returned as a copy; none means the hit row is drawn without chat details.
std::optional<BotInfo> HomeSearchView::_chatOf(int64_t chatId) const {
  for (const ChatSummary& row : _chatRows) {
    if (row.info.id == chatId) return row.info;
  }
  if (const BotInfo* known = _state.chatsState().bots().find(chatId)) return *known;
  for (const ChatSummary* row : _state.sections().orderedChats()) {
    if (row->info.id == chatId) return row->info;
  }
  if (_state.isSaved(chatId)) return _state.chatsState().savedChat();
  return std::nullopt;
}

// The key comes from the title, so two sections need different titles to stay apart in _index. The
// text is captured by value because the label is built later, when the list asks for the row.
void HomeSearchView::_addHeader(const std::string& title) {
  const std::string text = Glib::ustring(title).uppercase();
  _rows.push_back(Row{.key = "section-" + title, .build = [text]() -> Gtk::Widget* {
                        auto* label = Gtk::manage(new Gtk::Label(text));
                        label->set_xalign(0);
                        label->get_style_context()->add_class("search-section");
                        label->show();
                        return label;
                      }});
}

// The text is part of the list key, so a changed message gets a new label, while the control key
// stays the plain `key`.
void HomeSearchView::_addNote(const std::string& key, const std::string& text) {
  _rows.push_back(Row{.key = key + "|" + text, .build = [key, text]() -> Gtk::Widget* {
                        auto* label = Gtk::manage(new Gtk::Label(text));
                        toolkit::setControlKey(*label, key);
                        label->set_xalign(0);
                        label->set_line_wrap(true);
                        label->get_style_context()->add_class("search-note");
                        label->show();
                        return label;
                      }});
}

// Writes the whole row model anew from the current query, chat list and search answers; an empty
// query leaves no rows. No widget is made here directly: builders run when the list needs a row,
// possibly much later, so they capture copies of what they show. The exception is the chat tiles,
// which read _chatRows by index. _index, the item count and the kept tiles are brought up to date
// at the end, in that order.
void HomeSearchView::_rebuildRows() {
  _rows.clear();
  _chatRows.clear();
  const std::string query = _search.query();
  if (!query.empty()) {
    // The text compared with names and usernames. A query of just "@" becomes empty here, and an
    // empty string is found in every name, so all chats match.
    const std::string s = lower(withoutFirstAt(query));
    const std::vector<std::string> words = text_fold::foldWords(s);
    const std::string folded(kit::trim(text_fold::fold(s).text));
    // Tries the cheap tests first: the typed text as it is, then its folded form as one piece,
    // then word by word in any order. With "nam an" and the chat "An Nam", neither whole form is
    // contained, but both words are, so hasAll() decides.
    auto nameMatches = [&](const std::string& name) {
      const NameForms& forms = _formsOf(name);
      if (forms.lower.find(s) != std::string::npos) return true;
      if (words.empty()) return false;
      if (!folded.empty() && forms.folded.find(folded) != std::string::npos) return true;
      // A word that matches a word of the name is found in its folded text: most names end here.
      for (const std::string& word : words) {
        if (forms.folded.find(word) == std::string::npos) return false;
      }
      return text_fold::hasAll(name, words);
    };
    GlobalResults results;
    // `listed` holds all chats of the list, `matched` below only those that passed the name test.
    // Found bots and people are left out when their chat already shows as a match, so one that the
    // server found but the local test missed still appears. Public groups are left out when they
    // are in the chat list at all, matched or not.
    std::set<int64_t> listed;
    for (const ChatSummary* row : _state.sections().orderedChats()) {
      listed.insert(row->info.id);
      const std::string shown = row->info.name();
      // A username is compared only as lowercase text, without folding or splitting into words.
      if (nameMatches(shown) || _formsOf(row->info.username).lower.find(s) != std::string::npos) {
        results.chats.push_back(*row);
      }
    }
    std::set<int64_t> matched;
    for (const ChatSummary& row : results.chats) matched.insert(row.info.id);
    for (const BotInfo& bot : _search.foundBots()) {
      if (!matched.contains(bot.id)) results.bots.push_back(bot);
    }
    for (const GroupPreview& group : _search.foundGroups()) {
      if (!listed.contains(group.id)) results.groups.push_back(group);
    }
    // The user's own account is not offered among the people; 0 stands for no user.
    const int64_t own = _state.user() != nullptr ? _state.user()->id : 0;
    for (const PersonInfo& person : _search.foundPeople()) {
      if (!matched.contains(person.id) && person.id != own) results.people.push_back(person);
    }
    results = orderResultsForTab(std::move(results), _tab);
    _tiles.highlight = words;
    // Kept as a member because tile builders index into it and _chatOf() searches it. It is copied
    // after the ordering, so row i of the section is entry i here.
    _chatRows = results.chats;

    const bool saved = chat::savedMatches(query, _state.user());
    if (saved) {
      _rows.push_back(Row{.key = "search-saved", .build = [this]() -> Gtk::Widget* {
                            // The conditions are checked at the tap, not when the row is made,
                            // because a menu may have opened or the user may have gone in between.
                            auto* tile = Gtk::manage(new chat::SavedSearchTile(_state.chatsState().savedInfo(), [this] {
                              if (_guard.menuOpen() || _state.user() == nullptr) return;
                              if (std::optional<BotInfo> chat = _state.chatsState().savedChat()) _openFound(chat->id);
                            }));
                            tile->show_all();
                            return tile;
                          },
                          .focusable = true});
    }
    if (!_chatRows.empty()) {
      _addHeader(std::string(tr("Cuộc trò chuyện")));
      for (size_t i = 0; i < _chatRows.size(); ++i) {
        const ChatSummary& row = _chatRows[i];
        // A tile keeps its widget while its chat stays; it is brought up to date below.
        const std::string key = "chat-" + std::to_string(row.info.id);
        // Captures the index, not the summary. This holds because _chatRows and _rows are always
        // cleared and filled together, so a builder never meets the chats of another rebuild.
        _rows.push_back(Row{.key = key, .build = [this, i]() -> Gtk::Widget* {
                              auto* tile = Gtk::manage(new ChatTile(_tiles, _chatRows.at(i), "search"));
                              tile->show_all();
                              return tile;
                            },
                            .focusable = true});
      }
    }
    bool anyFound = false;
    // The tab's ordering decides which sections come first; an empty section adds neither header
    // nor rows. anyFound later keeps the "nothing found" note away.
    for (FoundSection section : results.sections) {
      if (section == FoundSection::bots && !results.bots.empty()) {
        anyFound = true;
        _addHeader(std::string(tr("Bot")));
        for (const BotInfo& bot : results.bots) {
          _rows.push_back(Row{.key = "found-" + bot.username, .build = [this, bot]() -> Gtk::Widget* {
                                auto* avatar = Gtk::manage(new Avatar(
                                    _avatars, Avatar::Inputs{.id = bot.id, .name = bot.name(), .avatar = bot.avatar,
                                                             .size = 44}));
                                return foundRow("found-" + bot.username, avatar, bot.name(), "@" + bot.username,
                                                _guard.unlessOpen([this, id = bot.id] { _openFound(id); }));
                              },
                              .focusable = true});
        }
      } else if (section == FoundSection::people && !results.people.empty()) {
        anyFound = true;
        _addHeader(std::string(tr("Người")));
        for (const PersonInfo& person : results.people) {
          // The first non-empty one of alias, name and username is shown, and a deleted account
          // shows the deleted label whatever it holds.
          const std::string name = deletedOr(
              person.deleted, !person.alias.empty() ? person.alias : !person.name.empty() ? person.name : person.username);
          _rows.push_back(Row{.key = "found-person-" + person.username, .build = [this, person, name]() -> Gtk::Widget* {
                                auto* avatar = Gtk::manage(new Avatar(
                                    _avatars, Avatar::Inputs{.id = person.id, .name = name, .avatar = person.avatar,
                                                             .size = 44}));
                                return foundRow("found-person-" + person.username, avatar, name, "@" + person.username,
                                                _guard.unlessOpen([this, person] {
                                                  // Opening goes by id alone, so the person is first
                                                  // stored among the known bots, where _chatOf() also
                                                  // looks. A record that is already there is kept, not
                                                  // overwritten by the search's copy.
                                                  if (_state.chatsState().bots().find(person.id) == nullptr) {
                                                    _state.chatsState().bots().set(BotInfo::fromPerson(person.toJson()));
                                                  }
                                                  _openFound(person.id);
                                                }));
                              },
                              .focusable = true});
        }
      } else if (section == FoundSection::groups && !results.groups.empty()) {
        anyFound = true;
        _addHeader(std::string(tr("Nhóm công khai")));
        for (const GroupPreview& group : results.groups) {
          _rows.push_back(Row{.key = "found-group-" + group.username, .build = [this, group]() -> Gtk::Widget* {
                                auto* avatar = Gtk::manage(new Avatar(
                                    _avatars, Avatar::Inputs{.id = group.id, .name = group.title, .avatar = group.avatar,
                                                             .size = 40, .group = true}));
                                return foundRow(
                                    "found-group-" + group.username, avatar, group.title,
                                    "@" + group.username + " · " + trf("{n} thành viên", {{"n", group.memberCount}}),
                                    _guard.unlessOpen([this, group] {
                                      if (_hooks.previewGroup) _hooks.previewGroup(group);
                                    }));
                              },
                              .focusable = true});
        }
      }
    }
    if (_search.namesPending()) {
      _rows.push_back(Row{.key = "names-spinner", .build = []() -> Gtk::Widget* {
                            auto* spinner = Gtk::manage(new Gtk::Spinner());
                            spinner->set_size_request(20, 20);
                            spinner->set_margin_top(20);
                            spinner->set_margin_bottom(20);
                            spinner->set_halign(Gtk::ALIGN_CENTER);
                            toolkit::setControlKey(*spinner, "names-spinner");
                            spinner->start();
                            spinner->show();
                            return spinner;
                          }});
    }
    if (_search.namesError()) _addNote("names-error", *_search.namesError());
    const bool asks = HomeSearch::asksMessages(query);
    // The note appears only when nothing else would: no saved row, chat, found entry, error or
    // pending request, and no message section. Its text depends on the length without the '@', so
    // "@a" counts as one character and asks for one more.
    if (!asks && !saved && !_search.namesPending() && !_search.namesError() && _chatRows.empty() && !anyFound) {
      _addNote("search-none", kit::utf16Length(s) >= 2
                                  ? trf("Không tìm thấy bot nào cho \"{q}\".", {{"q", query}})
                                  : std::string(tr("Gõ thêm một ký tự nữa để tìm trong tất cả bot.")));
    }
    if (asks) {
      _addHeader(std::string(tr("Tin nhắn")));
      // The opened hit is passed on only while a chat is selected, so the mark disappears when
      // that chat closes.
      MessageResults messages{.view = _search.shownView(),
                              .query = _search.messageQuery(),
                              .failed = _search.failed(),
                              .stale = _search.dimmed(),
                              .selected = _selectedChat ? _search.openedHit() : std::nullopt};
      const bool dimmed = messages.stale;
      // Taken once, so all hit rows of this rebuild measure their age from the same moment.
      const Instant now{std::chrono::milliseconds(_state.environment().clock().wallMs())};
      for (const ResultRow& result : messages.children()) {
        Row row;
        // What a row shows is part of its key: a changed row is built anew.
        row.key = result.key + "|" + result.text + (result.selected ? "|selected" : "") + (dimmed ? "|dimmed" : "");
        if (result.kind == ResultRowKind::hit) {
          // Copied, because the builder and the tap run later, when the search may already show
          // another view.
          const SearchHit hit = _search.shownView()->hits.at(result.hit);
          // The snippet is drawn by the row, so a hit that returns with another snippet must get a
          // new key.
          row.key += "|" + hit.snippet;
          const bool selected = result.selected;
          row.focusable = true;
          row.build = [this, hit, selected, now, dimmed]() -> Gtk::Widget* {
            Gtk::Widget* made = makeHitRow(hit, _chatOf(hit.chat), selected, now, _avatars, [this, hit] {
              if (_guard.menuOpen()) return;
              _later([this, hit] { _search.openMessage(hit); });
            });
            if (dimmed) made->set_opacity(0.6);
            return made;
          };
        } else {
          row.build = [this, result, dimmed]() -> Gtk::Widget* {
            Gtk::Widget* made = makeLineRow(result, [this, result] {
              // An error line repeats the whole message search, a line with a retryHost asks only
              // that server again, and a tap on other lines does nothing.
              _later([this, result] {
                if (result.kind == ResultRowKind::error) {
                  _search.askAgain();
                } else if (result.retryHost) {
                  _search.retryHost(*result.retryHost);
                }
              });
            });
            if (dimmed) made->set_opacity(0.6);
            return made;
          };
        }
        _rows.push_back(std::move(row));
      }
    }
  }
  _index.clear();
  // Keys must be unique within one rebuild: for a repeated key the later row would replace the
  // earlier one here. The index is complete before setItemCount(), so the list can already look up
  // where its kept rows moved.
  for (size_t i = 0; i < _rows.size(); ++i) _index[_rows[i].key] = int(i);
  _list->setItemCount(int(_rows.size()));
  // Chat keys hold only the id, so a kept tile would go on showing its old summary without this. A
  // chat without a built tile gives null and is skipped; its builder will read the new summary.
  for (const ChatSummary& row : _chatRows) {
    if (auto* tile = dynamic_cast<ChatTile*>(_list->rowWidget("chat-" + std::to_string(row.info.id)))) tile->update(row);
  }
  _list->queue_resize();
}

// Moves the focus from the field to the first visible row that accepts it. The layout is forced
// first, so the visible keys and widgets match the latest rebuild. Headers, notes and the spinner
// are not focusable and are passed over, and a row that refuses the focus lets the next one try.
bool HomeSearchView::_arrowDown() {
  if (!active()) return false;
  _list->layoutNow();
  for (const toolkit::RowKey& key : _list->visibleKeys()) {
    auto found = _index.find(key);
    if (found == _index.end() || !_rows[size_t(found->second)].focusable) continue;
    if (Gtk::Widget* row = _list->rowWidget(key)) {
      if (row->child_focus(Gtk::DIR_TAB_FORWARD)) return true;
    }
  }
  return false;
}

void HomeSearchView::_maybeMore() {
  if (!active()) return;
  auto adjustment = _list->get_vadjustment();
  // The distance still left to scroll: with a largest offset of 1000 and a current one of 850 it
  // is 150, which is within kMoreWithin (180).
  const double remaining = _list->maxOffset() - _list->offset();
  _search.maybeMore(adjustment ? std::optional<double>(remaining) : std::nullopt);
}

}  // namespace plimo
