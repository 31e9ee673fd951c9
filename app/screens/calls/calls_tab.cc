/*
 * Shows the call history as a searchable list, adds matching contacts below it while a query is
 * typed, and lets a row be called, messaged, opened or deleted. Changes of data or query end in a
 * rebuild, which queues keyed items and matches them with widgets already made; only the first
 * rows are placed, the rest as scrolling nears them. Requests run as coroutines in the tab's step
 * list, which is cancelled with the tab, and a generation number discards answers that a newer
 * load has overtaken. Log changes made while another tab is in front wait until this one is shown.
 */
#include "app/screens/calls/calls_tab.h"

#include <glibmm/main.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/gesturelongpress.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <utility>

#include "app/api/api_exception.h"
#include "app/api/calls_api.h"
#include "app/api/people_api.h"
#include "app/calls/call_texts.h"
#include "app/controls/bottom_sheet.h"
#include "app/controls/confirm_in_app.h"
#include "app/controls/toast.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/records/call_history.h"
#include "app/screens/calls/call_peer_card.h"
#include "app/screens/groups/group_styles.h"
#include "app/screens/people/new_message_screen.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/calls/calls_state.h"
#include "toolkit/control_key.h"
#include "toolkit/navigator.h"
#include "toolkit/page_route.h"

namespace plimo::calls_view {
namespace {

// How far a row must be dragged towards the start to be deleted, as a share of its width.
constexpr double kSwipeShare = 0.35;
// Rows taken out of the list that are kept for reuse: the first screens of the last two lists.
constexpr size_t kParked = 2 * CallsTab::kFirstRows;

Gtk::Button* iconButton(const char* icon, const std::string& tooltip, const std::string& key) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->get_style_context()->add_class("group-flat");
  button->add(*groupGlyph(icon, "group-icon"));
  button->set_tooltip_text(tooltip);
  button->get_accessible()->set_name(tooltip);
  button->set_valign(Gtk::ALIGN_CENTER);
  toolkit::setControlKey(*button, key);
  return button;
}

// The row of the list: picture, title, subtitle (with an optional icon) and a trailing control.
Gtk::Button* tile(Gtk::Widget& face, const std::string& title, const std::string& subtitle, const std::string& icon,
                  bool missed, const std::string& key) {
  auto* row = Gtk::make_managed<Gtk::Button>();
  row->get_style_context()->add_class("group-flat");
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  line->set_margin_top(6);
  line->set_margin_bottom(6);
  line->pack_start(face, Gtk::PACK_SHRINK);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  texts->set_valign(Gtk::ALIGN_CENTER);
  Gtk::Label* name = groupLabel(title, "group-title");
  if (missed) name->get_style_context()->add_class("calls-missed");
  texts->pack_start(*name, Gtk::PACK_SHRINK);
  auto* sub = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  if (!icon.empty()) {
    Gtk::Label* mark = groupGlyph(icon.c_str(), "group-muted");
    if (missed) mark->get_style_context()->add_class("calls-missed");
    sub->pack_start(*mark, Gtk::PACK_SHRINK);
  }
  if (!subtitle.empty()) {
    Gtk::Label* text = groupLabel(subtitle, "group-muted");
    if (missed) text->get_style_context()->add_class("calls-missed");
    sub->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
  }
  texts->pack_start(*sub, Gtk::PACK_SHRINK);
  line->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  row->add(*line);
  row->get_accessible()->set_name(title);
  // A button speaks no inner label: the outcome and length are told as its description.
  row->get_accessible()->set_description(subtitle);
  toolkit::setControlKey(*row, key);
  return row;
}

// Read from the environment's clock rather than the system's, so the times in the rows follow the
// same clock as the application.
Instant nowOf(AppState& state) { return Instant(std::chrono::milliseconds(state.environment().clock().wallMs())); }

}  // namespace

CallsTab::CallsTab(AppState& state, Inputs inputs)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      _state(state),
      _in(std::move(inputs)),
      _seenTab(state.sections().tab()),
      _search(AppTextFieldOptions{.key = "calls-search",
                                  .hint = std::string(tr("Tìm cuộc gọi hoặc liên hệ")),
                                  .textInputAction = TextInputAction::search,
                                  .onChanged = [this](const std::string& text) {
                                    // The query is kept trimmed, so a field holding only spaces
                                    // counts as no search and shows the whole history. The rebuild
                                    // does not wait for the contacts: they come in with a rebuild
                                    // of their own once loaded.
                                    _query = std::string(kit::trim(text));
                                    if (!_query.empty()) _askContacts();
                                    _rebuild();
                                  }}) {
  installCallsStyles();
  toolkit::setControlKey(*this, "calls-tab");

  // The header's controls: the new call and the menu with its one entry.
  const std::string newCall(tr("Cuộc gọi mới"));
  _newCallButton.get_style_context()->add_class("group-flat");
  _newCallButton.add(*groupGlyph("add_ic_call", "group-bar-icon"));
  _newCallButton.set_tooltip_text(newCall);
  _newCallButton.get_accessible()->set_name(newCall);
  toolkit::setControlKey(_newCallButton, "calls-new");
  _newCallButton.signal_clicked().connect([this] { _steps.add(_newCall()); });
  const std::string more(tr("Thêm"));
  _menuButton.get_style_context()->add_class("group-flat");
  _menuButton.add(*groupGlyph("more_vert", "group-bar-icon"));
  _menuButton.set_tooltip_text(more);
  _menuButton.get_accessible()->set_name(more);
  toolkit::setControlKey(_menuButton, "calls-menu");
  auto content = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  _clearEntry = Gtk::make_managed<Gtk::Button>();
  const std::string clearText(tr("Xoá tất cả"));
  auto* clearLine = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  clearLine->pack_start(*groupGlyph("delete_sweep"), Gtk::PACK_SHRINK);
  clearLine->pack_start(*groupLabel(clearText, "group-title"), Gtk::PACK_EXPAND_WIDGET);
  _clearEntry->add(*clearLine);
  _clearEntry->get_style_context()->add_class("tile-menu-entry");
  _clearEntry->get_accessible()->set_name(clearText);
  toolkit::setControlKey(*_clearEntry, "calls-clear-all");
  _clearEntry->signal_clicked().connect([this] {
    // The menu closes before the step starts, so it does not stand open behind the confirmation.
    _menu.close();
    _steps.add(_clearAll());
  });
  content->pack_start(*_clearEntry, Gtk::PACK_SHRINK);
  content->show_all();
  // With a guard, the anchor is made and the menu toggled through it; without one, the tab does
  // both itself. The destructor follows the same split when it forgets the menu.
  _menuAnchor = _in.guard != nullptr ? _in.guard->anchor(_menu, std::move(content), _menuButton)
                                     : Gtk::make_managed<toolkit::MenuAnchor>(_menu, std::move(content), _menuButton);
  _menuButton.signal_clicked().connect([this] {
    if (_in.guard != nullptr) {
      _in.guard->toggle(_menu);
    } else if (_menu.isOpen()) {
      _menu.close();
    } else {
      _menu.open();
    }
  });
  // The anchor is the header's once placed there: it may go before the tab, or the tab before it.
  _menuAnchor->add_destroy_notify_callback(this, [](void* self) -> void* {
    static_cast<CallsTab*>(self)->_menuAnchor = nullptr;
    return nullptr;
  });
  if (_in.header) _in.header(_newCallButton, *_menuAnchor);

  // The field the other sections search with.
  pack_start(_search, Gtk::PACK_SHRINK);
  _list.set_margin_start(8);
  _list.set_margin_end(8);
  _list.set_margin_bottom(24);
  toolkit::setControlKey(_scroll, "calls-list");
  _scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroll.set_vexpand(true);
  _scroll.add(_list);
  _scroll.get_vadjustment()->signal_value_changed().connect(sigc::mem_fun(*this, &CallsTab::_onScroll));
  // Pulled down past its top, the list loads anew (with rooms only: their entries change elsewhere).
  _scroll.signal_edge_overshot().connect([this](Gtk::PositionType edge) {
    if (edge == Gtk::POS_TOP) pullRefresh();
  });
  pack_start(_scroll, Gtk::PACK_EXPAND_WIDGET);
  show_all();

  // Both values are taken before the watches start, so the first change is compared with the state
  // this tab was built on and not mistaken for a switch of rooms or a new log.
  _hadRooms = _state.calls().roomCalls() != nullptr;
  _seenRevision = _state.calls().callLogRevision();
  auto woken = [this] {
    ++_wakes;
    _changed();
  };
  _listening.watch(_state.coreChanges(), woken);
  _listening.watch(_state.calls().changes(), woken);
  _listening.watch(_state.sections().changes(), woken);
  // The first load runs whichever tab is in front, so the history may already be there on the
  // first visit. Calls are marked seen only if this tab is the one shown.
  _load();
  if (_state.sections().tab() == HomeTab::calls) _markSeen();
}

CallsTab::~CallsTab() {
  *_alive = false;
  // Cancelling keeps a suspended step from resuming on a destroyed tab. Idle callbacks are not
  // steps, so they check _alive instead, which is why it is set to false first.
  _steps.cancelAll();

  // The menu's anchor stands in the header, outside the tab, and leans on the tab's controller.
  if (_in.guard != nullptr) _in.guard->forget(_menu);
  if (_menuAnchor != nullptr) {
    // The callback is removed before the delete; otherwise destroying the anchor would call back
    // into a tab that is itself being destroyed. If the header has already freed the anchor, the
    // pointer is null and there is nothing to delete.
    _menuAnchor->remove_destroy_notify_callback(this);
    delete _menuAnchor;
  }
}

// ---- Following the state ------------------------------------------------------------------------

void CallsTab::_changed() {
  // One handler serves three sources, so it cannot know what changed: it compares rooms, tab and
  // log revision with the values it last saw and acts on the differences. The order matters,
  // because the rooms part may already load and bring the revision up to date, after which the
  // comparison further down does not load a second time.
  const bool rooms = _state.calls().roomCalls() != nullptr;
  const HomeTab tab = _state.sections().tab();
  if (rooms != _hadRooms) {
    _hadRooms = rooms;
    if (!rooms) _rooms.clear();
    _rebuild();
    // No revision counts as seen now. If the tab is hidden, this is what makes the next visit
    // load, since the comparison below then finds a difference; if it is shown, _load() overwrites
    // the value at once.
    _seenRevision = -1;
    if (tab == HomeTab::calls) {
      _load();
    } else {
      _stale = true;
    }
  }
  const bool justCame = tab != _seenTab;
  _seenTab = tab;
  if (tab == HomeTab::calls) {
    // Missed calls can also arrive while the tab is already open; they are on screen then, so they
    // are marked without waiting for another visit.
    if (justCame || _state.calls().missedCalls() > 0 || _state.calls().missedRoomCalls() > 0) _markSeen();
    if (_seenRevision != _state.calls().callLogRevision()) {
      _load();
    } else if (_stale) {
      _stale = false;
      _rebuild();
    }
  } else if (!justCame) {
    // A change that comes while another tab is in front only sets this flag, which saves a rebuild
    // nobody would see. The change that leaves the calls tab is itself not counted.
    _stale = true;
  }
}

void CallsTab::_markSeen() {
  // One mark at a time: the state's changes in between would each ask again.
  if (_markQueued) return;
  _markQueued = true;
  // The mark runs from the idle queue, after the current round of state changes has been
  // delivered. By then the tab may be destroyed or the user may have moved on, so both are checked
  // again. The queued flag is lowered before the tab check, so a mark that is given up does not
  // block the next one.
  Glib::signal_idle().connect_once([this, alive = std::weak_ptr<bool>(_alive)] {
    if (alive.expired()) return;
    _markQueued = false;
    if (_state.sections().tab() != HomeTab::calls) return;
    async::spawn(_state.owned(_state.calls().markCallsSeen()), "calls");
  });
}

// ---- Loading ------------------------------------------------------------------------------------

bool CallsTab::pullRefresh() {
  // One refresh per pull: the overshoot repeats while the pointer keeps pushing.
  if (_state.calls().roomCalls() == nullptr || _refreshing) return false;
  // Lowered again in _loadStep() by the load that is current when it ends, whether it succeeded or
  // failed.
  _refreshing = true;
  _load();
  return true;
}

void CallsTab::_load() {
  // Raising the generation makes the answers of a load or a load-more still under way out of date:
  // they compare the number they were given with this one and leave the list alone. With 3 running
  // and 4 started, the answer to 3 is dropped even if it arrives last.
  const int64_t generation = ++_generation;
  // Noted before the request goes out, not when it returns: a call logged in between gives another
  // revision, and _changed() then loads again.
  _seenRevision = _state.calls().callLogRevision();
  // The failure note and its retry button go at once, instead of staying until the new answer
  // arrives.
  if (_failed) {
    _failed = false;
    _rebuild();
  }
  _steps.add(_loadStep(generation));
}

async::Task<void> CallsTab::_loadStep(int64_t generation) {
  // The steps end with the tab: nothing below runs once it is gone.
  std::optional<CallHistory> history;
  try {
    history = co_await CallsApi::callHistory(_state.api(), kPage);
  } catch (const ApiException&) {
    history.reset();
  }
  // A newer load has taken over. It will lower _refreshing and set the lists itself, so nothing is
  // touched here.
  if (generation != _generation) co_return;
  _refreshing = false;
  if (!history) {
    // Counted as loaded although it failed, since otherwise the spinner would stay in place of the
    // failure note. Calls from an earlier load are kept, and the note is shown below them.
    _loaded = true;
    _failed = true;
    _rebuild();
    co_return;
  }
  _calls = std::move(history->calls);
  _rooms.clear();
  if (_state.calls().roomCalls() != nullptr) {
    // A room listed twice keeps the place of its first entry and the value of its last.
    for (RoomLogEntry& room : history->rooms) {
      // For the ids A, B, A the result is A with the values of the third entry, then B. The search
      // is linear for each room, over the rooms collected so far.
      auto same = std::find_if(_rooms.begin(), _rooms.end(), [&](const RoomLogEntry& r) { return r.id == room.id; });
      if (same != _rooms.end()) {
        *same = std::move(room);
      } else {
        _rooms.push_back(std::move(room));
      }
    }
  }
  // A full page is the only sign that more may follow. If the history ends exactly at a page's
  // end, one further request brings nothing and turns this off.
  _hasMore = static_cast<int64_t>(_calls.size()) >= kPage;
  _loaded = true;
  _rebuild();
  _publishRecent();
}

void CallsTab::loadMore() {
  // The last call is the position the next page starts from, so without calls there is nothing to
  // ask by. The flag holds back further requests, since scrolling would otherwise ask again at
  // each movement.
  if (_calls.empty() || _loadingMore) return;
  _loadingMore = true;
  // The generation is passed on but not raised: more entries extend the present list, while a full
  // load started meanwhile replaces it and makes this page useless.
  _steps.add(_loadMoreStep(_generation));
}

async::Task<void> CallsTab::_loadMoreStep(int64_t generation) {
  const CallLogEntry& last = _calls.back();
  // The time is cut down to whole seconds, so 12.75 s becomes 12; the id goes along because
  // several calls may fall within one second. Both are taken before the wait: a load finishing
  // meanwhile replaces _calls and leaves `last` dangling.
  const int64_t before =
      std::chrono::floor<std::chrono::seconds>(last.startedAt.time_since_epoch()).count();
  const std::string beforeId = last.id;
  std::optional<CallHistory> history;
  try {
    history = co_await CallsApi::callHistory(_state.api(), kPage, before, beforeId);
  } catch (const ApiException&) {
    history.reset();
  }
  // Lowered before the generation is checked, so that a page thrown away or failed does not block
  // later ones. A failure here shows no note; the next scroll or press of the button asks again.
  _loadingMore = false;
  if (!history || generation != _generation) co_return;
  std::set<std::string> known;
  for (const CallLogEntry& entry : _calls) known.insert(entry.id);
  for (CallLogEntry& entry : history->calls) {
    // Inserting the id tells whether it is new, so an entry already in the list, or twice in the
    // page, is added once. With A, B loaded and a page of B, C, only C is appended.
    if (known.insert(entry.id).second) _calls.push_back(std::move(entry));
  }
  // The size of the page as received decides, repeated entries included: a full page that overlaps
  // the list still means that more may follow. Moving entries out above did not change the
  // vector's size.
  _hasMore = static_cast<int64_t>(history->calls.size()) >= kPage;
  _rebuild();
  _publishRecent();
}

void CallsTab::_onScroll() {
  Glib::RefPtr<Gtk::Adjustment> adjustment = _scroll.get_vadjustment();
  // The distance still hidden below the view, in pixels. With an upper end of 3000, a page of 600
  // and a position of 2200, 200 are left. It is kept from going below zero for content shorter
  // than the view.
  const double left =
      std::max(0.0, adjustment->get_upper() - adjustment->get_page_size() - adjustment->get_value());
  if (left >= kLoadAhead) return;
  // Rows already known but not yet placed come before any request. Only when none are pending is
  // the next page fetched.
  if (!_pending.empty()) {
    _buildPending(kFirstRows);
    return;
  }
  if (_hasMore && !_loadingMore) loadMore();
}

void CallsTab::_askContacts() {
  const Account* user = _state.user();
  if (_contactsAsked || user == nullptr || !user->features.peopleChat) return;
  // Raised before the request starts, so the keystrokes typed while it runs do not each send
  // another. It stays up after success, and the contacts are then kept for the life of the tab.
  _contactsAsked = true;
  _steps.add(_contactsStep());
}

async::Task<void> CallsTab::_contactsStep() {
  try {
    _contacts = co_await PeopleApi::contacts(_state.api());
  } catch (const ApiException&) {
    // The next keystroke asks again.
    _contactsAsked = false;
    co_return;
  }
  _rebuild();
}

// Called after each change of _calls, with everything loaded so far and not just the first page.
void CallsTab::_publishRecent() { _state.calls().recentCalls().set(_calls); }

// ---- The list -----------------------------------------------------------------------------------

const calls::CallsMatchText& CallsTab::_textsFor(MatchTexts& texts, int64_t id, const std::string& name,
                                                 const std::string& second) {
  // Asked for every call at each keystroke: the texts they were made from are compared in place.
  auto madeFrom = [&](const std::string& key) {
    // The key is the name, a line break and the second text. For "An" and "an1" the size must be 2
    // + 1 + 3 = 6. The size is compared first, which also keeps the index and the offset below
    // within the key.
    return key.size() == name.size() + 1 + second.size() && key.compare(0, name.size(), name) == 0 &&
           key[name.size()] == '\n' && key.compare(name.size() + 1, std::string::npos, second) == 0;
  };
  auto at = texts.find(id);
  if (at == texts.end() || !madeFrom(at->second.first)) {
    // Reached for a new id, or when the name or the second text has changed since. Each id holds
    // one entry, so a renamed person replaces the old texts instead of adding to them.
    at = texts.insert_or_assign(id, std::make_pair(name + '\n' + second, calls::CallsMatchText::of(name, second))).first;
  }
  return at->second.second;
}

// Works in two halves. The first queues the wanted list in _pending: dated rows, matching
// contacts, then a note or button where one applies. The second compares that queue with the
// placed rows by key and keeps, moves, revives or makes widgets accordingly. An item's maker runs
// only if no widget with its key exists, so queuing a long history stays cheap.
void CallsTab::_rebuild() {
  // Queued call rows hold positions in _calls, not copies. Whoever changes _calls must therefore
  // call this method before returning to the main loop; otherwise a scroll would place rows from
  // the wrong entries or from beyond the end.
  _pending.clear();
  auto add = [this](std::function<std::string()> key, std::function<Gtk::Widget*()> make) {
    _pending.push_back(Item{std::move(key), std::move(make)});
  };
  // For keys that are cheap to make. The keys of call rows are computed only when asked for,
  // because they format a subtitle and most are never needed.
  auto fixed = [](std::string key) { return [key = std::move(key)] { return key; }; };
  const bool searching = !_query.empty();
  const calls::CallsQuery query(_query);
  if (_clearEntry != nullptr) _clearEntry->set_sensitive(!_calls.empty() || !_rooms.empty());

  // The shown calls as positions in the history, and their rows as runs of neighbours. A row's
  // group is copied out only when the row is placed: most rows of a long history never are.
  auto shown = std::make_shared<std::vector<size_t>>();
  shown->reserve(_calls.size());
  for (size_t i = 0; i < _calls.size(); ++i) {
    const CallLogEntry& entry = _calls[i];
    if (!searching || query.matches(_textsFor(_peerTexts, entry.peer.id, entry.peer.name(), entry.peer.username))) {
      shown->push_back(i);
    }
  }
  struct Dated {
    Instant at;
    Item item;
  };
  std::vector<Dated> dated;
  for (size_t begin = 0; begin < shown->size();) {
    const CallLogEntry& head = _calls[(*shown)[begin]];
    // Each following call is compared with the head of the run, not with its predecessor. If
    // position 0 takes 1 and 2 but not 3, the row covers begin 0 to end 3, exclusive, and the next
    // run starts at 3. Positions are those of the shown calls, so during a search two calls can
    // become neighbours though others lie between them in the history.
    size_t end = begin + 1;
    while (end < shown->size() && calls::callsShareRow(head, _calls[(*shown)[end]])) ++end;
    auto group = [this, shown, begin, end] {
      calls::CallGroup g;
      for (size_t i = begin; i < end; ++i) g.entries.push_back(_calls[(*shown)[i]]);
      return g;
    };
    // Holds what the row draws and what its handlers act on. A widget with an equal key is reused
    // unchanged, so anything new shown in the row has to be added here or it will go stale. The
    // time is read when the key is asked for, so a subtitle that changes with it gives a new row.
    auto key = [this, shown, begin, end] {
      const CallLogEntry& first = _calls[(*shown)[begin]];
      const CallLogEntry& last = _calls[(*shown)[end - 1]];
      return "call\n" + first.id + '\n' + last.id + '\n' + std::to_string(end - begin) + '\n' + first.peer.name() +
             '\n' + first.peer.avatar + '\n' + calls::callRowSubtitle(first, nowOf(_state));
    };
    // The peer's id makes this row one that can be marked as selected. Rooms, contacts and notes
    // are queued without it and are never marked.
    dated.push_back({head.startedAt, Item{key, [this, group] { return _callRow(group()); }, head.peer.id}});
    begin = end;
  }
  if (_state.calls().roomCalls() != nullptr && !_rooms.empty()) {
    for (const RoomLogEntry& room : _rooms) {
      // Resolved on each rebuild, so a group whose name or picture has changed since gives another
      // key and thus a new row.
      const BotInfo peer = _roomPeer(room);
      if (searching && !query.matches(calls::CallsMatchText::of(peer.name(), ""))) continue;
      const std::string key = "room\n" + room.id + '\n' + peer.name() + '\n' + peer.avatar + '\n' +
                              std::to_string(peer.id) + '\n' + calls::roomRowSubtitle(room) + '\n' +
                              (room.missed ? "missed" : "");
      dated.push_back({room.startedAt, Item{fixed(key), [this, room] { return _roomRow(room); }}});
    }
    // Calls and rooms were appended one after the other and are merged here, newest first: calls
    // at 10:00 and 9:00 and a room at 9:30 give 10:00, 9:30, 9:00. The sort is stable, so at equal
    // times calls stay before rooms and each kind keeps its own order.
    std::stable_sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) { return a.at > b.at; });
  }
  for (Dated& row : dated) _pending.push_back(std::move(row.item));

  // Pointers into _contacts, used only within this method. The row's maker takes a copy of the
  // person, since it may run much later, after a scroll.
  std::vector<const PersonInfo*> contacts;
  if (searching && _contacts) {
    const Account* user = _state.user();
    for (const PersonInfo& person : *_contacts) {
      // The user's own entry is left out, as nobody calls themselves.
      if (user != nullptr && person.id == user->id) continue;
      if (query.matches(_textsFor(_contactTexts, person.id, person.shownName(), person.username))) {
        contacts.push_back(&person);
      }
    }
  }
  if (!contacts.empty()) {
    add(fixed("contacts-heading"), [] {
      Gtk::Label* heading = groupLabel(kit::toUpper(std::string(tr("Liên hệ"))), "calls-heading");
      heading->set_margin_top(14);
      heading->set_margin_bottom(4);
      heading->set_margin_start(8);
      return heading;
    });
    for (const PersonInfo* person : contacts) {
      // A contact row keeps the profile found when it was built. Whether the person is in the chat
      // map is therefore part of the key: once they enter it, the next rebuild makes a new row
      // with the fuller profile.
      const BotInfo* known = _state.chatsState().bots().find(person->id);
      add(fixed("contact\n" + std::to_string(person->id) + '\n' + person->shownName() + '\n' + person->username +
                '\n' + person->avatar + '\n' + (known != nullptr ? "known" : "")),
          [this, person = *person] { return _contactRow(person); });
    }
  }

  auto note = [](const std::string& text, const char* key) {
    Gtk::Label* label = groupLabel(text, "group-muted", false);
    label->set_line_wrap(true);
    label->set_justify(Gtk::JUSTIFY_CENTER);
    label->set_xalign(0.5);
    label->set_margin_top(24);
    label->set_margin_start(16);
    label->set_margin_end(16);
    toolkit::setControlKey(*label, key);
    return label;
  };
  // At most one of the three applies: the spinner before the first answer, the failure note with
  // its retry button, or the empty note. The failure note can stand below rows of an earlier load,
  // the empty note only where no row was queued.
  if (!_loaded) {
    add(fixed("loading"), [] {
      auto* spinner = Gtk::make_managed<Gtk::Spinner>();
      spinner->set_size_request(24, 24);
      spinner->set_margin_top(24);
      spinner->set_halign(Gtk::ALIGN_CENTER);
      spinner->start();
      toolkit::setControlKey(*spinner, "calls-loading");
      return spinner;
    });
  } else if (_failed) {
    add(fixed("failed"), [note] { return note(std::string(tr("Chưa tải được lịch sử cuộc gọi.")), "calls-failed"); });
    add(fixed("retry"), [this] {
      auto* retry = Gtk::make_managed<Gtk::Button>(std::string(tr("Thử lại")));
      retry->get_style_context()->add_class("group-text");
      retry->set_halign(Gtk::ALIGN_CENTER);
      toolkit::setControlKey(*retry, "calls-retry");
      retry->signal_clicked().connect([this] { _load(); });
      return retry;
    });
  } else if (dated.empty() && contacts.empty()) {
    const std::string text =
        searching ? trf("Không có cuộc gọi hay liên hệ nào cho \"{q}\".", {{"q", _query}})
                  : std::string(tr("Chưa có cuộc gọi nào. Bấm nút gọi ở đầu chat với một người để bắt đầu."));
    add(fixed("empty\n" + text), [note, text] { return note(text, "calls-empty"); });
  }
  // Scrolling near the end loads more as well, but a list too short to scroll never reports a
  // movement, so the button is its way on.
  if (_hasMore && !searching && !_calls.empty()) {
    add(fixed("more"), [this] {
      auto* more = Gtk::make_managed<Gtk::Button>(std::string(tr("Tải thêm")));
      more->get_style_context()->add_class("group-text");
      more->set_halign(Gtk::ALIGN_CENTER);
      more->set_margin_top(8);
      toolkit::setControlKey(*more, "calls-more");
      more->signal_clicked().connect([this] { loadMore(); });
      return more;
    });
  }

  // The rows already in the list stay where the new list starts with the same ones; from the first
  // that differs on, they are hidden and parked (left in the list, which is much cheaper than taking
  // them out and putting them back), to be shown again where the new list wants them.
  size_t same = 0;
  while (same < _placed.size() && same < _pending.size() && same < kFirstRows &&
         _placed[same].key == _pending[same].key()) {
    ++same;
  }
  // The rows after those stay shown while the new list takes them up again (only their place
  // changes); the ones it leaves are hidden at the end.
  _leaving.clear();
  while (_placed.size() > same) {
    Placed placed = std::move(_placed.back());
    _placed.pop_back();
    _leaving.emplace(std::move(placed.key), placed.row);
  }
  // The makers of the rows that stayed are dropped unused; those widgets keep the handlers they
  // were first built with.
  _pending.erase(_pending.begin(), _pending.begin() + static_cast<std::ptrdiff_t>(same));
  // Takes what it can from _leaving. What is still there afterwards has no place among the first
  // rows, even if its item waits further down; it is parked and can be revived when the scroll
  // reaches it.
  _buildPending(kFirstRows - same);
  for (auto& [key, row] : _leaving) {
    row->hide();
    _park(key, row);
  }
  _leaving.clear();
  // The rows that stayed did not pass through _place(), so their marks are brought up to date
  // here.
  detailsChanged();
  // Parked rows beyond the newest few leave; freed after this turn, since the row whose own handler
  // asked for this rebuild may be among them.
  std::vector<Gtk::Widget*> gone;
  while (_parked.size() > kParked) {
    // The index entry goes first, because the key it is found by lives in the element that is
    // popped two lines below. The front of the list is the row parked longest ago.
    _parkedAt.erase(_parked.front().first);
    gone.push_back(_parked.front().second);
    _parked.pop_front();
  }
  _drop(std::move(gone));
}

void CallsTab::_drop(std::vector<Gtk::Widget*> rows) {
  if (rows.empty()) return;
  // Taken out at once, so positions in the list are right for the moves that follow. The idle
  // callback holds only the row pointers and not the tab, so it can still free them if the tab
  // goes first.
  for (Gtk::Widget* row : rows) _list.remove(*row);
  // gtkmm keeps a managed child that left its container alive: these are freed here.
  Glib::signal_idle().connect_once(
      [rows] {
        for (Gtk::Widget* row : rows) delete row;
      },
      Glib::PRIORITY_HIGH_IDLE);
}

// Parked rows stand in order of parking, oldest first, and _parkedAt points from each key to its
// place there. The two must change together: a key left behind would lead to a widget that is
// shown elsewhere or already freed.
void CallsTab::_park(const std::string& key, Gtk::Widget* row) {
  if (auto at = _parkedAt.find(key); at != _parkedAt.end()) {
    // An older row of the same key: the newer one is kept.
    Gtk::Widget* older = at->second->second;
    _parked.erase(at->second);
    _parkedAt.erase(at);
    _drop({older});
  }
  _parked.emplace_back(key, row);
  _parkedAt[key] = std::prev(_parked.end());
}

// Counts the rows placed in the list at present, without the parked ones.
size_t CallsTab::rowsMade() const { return _placed.size(); }

void CallsTab::detailsChanged() {
  // Asked once for the whole pass, so all rows are marked against the same selection.
  const std::optional<int64_t> selected = _in.detailsId ? _in.detailsId() : std::nullopt;
  for (const Placed& placed : _placed) _mark(placed, selected);
}

void CallsTab::_mark(const Placed& placed, std::optional<int64_t> selected) {
  if (!placed.peer) return;
  // The swipe container holds the line that shows the mark (its colour eases in and out).
  auto* swipe = dynamic_cast<Gtk::Bin*>(placed.row);
  Gtk::Widget* line = swipe != nullptr ? swipe->get_child() : nullptr;
  if (line == nullptr) return;
  // Both sides are optional and the row's is known to hold a value, so an empty selection matches
  // no row and clears every mark.
  if (selected == placed.peer) {
    line->get_style_context()->add_class("calls-selected");
  } else {
    line->get_style_context()->remove_class("calls-selected");
  }
}

void CallsTab::_place(Item& item) {
  // Three sources are tried in order of cost: a row still shown from the last list, a parked one
  // that only needs showing, and at last a new widget.
  std::string key = item.key();
  // The shown rows lead the list in their order; the parked ones follow, hidden.
  const size_t place = _placed.size();
  Gtk::Widget* row = nullptr;
  if (auto shown = _leaving.find(key); shown != _leaving.end()) {
    row = shown->second;
    _leaving.erase(shown);
  } else if (auto at = _parkedAt.find(key); at != _parkedAt.end()) {
    row = at->second->second;
    _parked.erase(at->second);
    _parkedAt.erase(at);
    row->show();
  } else {
    row = item.make();
    // Counts widgets actually made; reused rows do not add to it.
    ++_rowsBuilt;
    _list.add(*row);
    row->show_all();
    // Shown and hidden by the list alone: a show_all() above must not bring a parked row back.
    row->set_no_show_all(true);
  }
  // A reused row may sit anywhere behind the placed ones and a new one is at the very end, after
  // the parked rows. Moving it to the index equal to the number of placed rows keeps the placed
  // ones in front and in order.
  _list.move(*row, place);
  _placed.push_back(Placed{std::move(key), row, item.peer});
  // A reused row may still carry the mark from when it was last shown, so it is set or cleared
  // now.
  _mark(_placed.back(), _in.detailsId ? _in.detailsId() : std::nullopt);
}

void CallsTab::_buildPending(size_t count) {
  // Rows are placed as they come into reach: a long history costs a rebuild only its first screens.
  for (size_t i = 0; i < count && !_pending.empty(); ++i) {
    // Taken off the queue before it is placed, so each item is used once.
    Item item = std::move(_pending.front());
    _pending.pop_front();
    _place(item);
  }
}

// The newest call of the group gives the row its picture, subtitle, icon and colour, while
// deleting acts on the whole group. The handlers capture copies, since the group passed in is gone
// long before a click.
Gtk::Widget* CallsTab::_callRow(const calls::CallGroup& group) {
  const CallLogEntry& first = group.first();
  const bool missed = calls::callIsMissed(first.incoming, first.outcome);
  const std::string name = first.peer.name();
  auto* face = Gtk::make_managed<Avatar>(
      _in.avatars, Avatar::Inputs{.id = first.peer.id, .name = name, .avatar = first.peer.avatar, .size = 44});
  face->set_size_request(44, 44);
  Gtk::Button* row = tile(*face, calls::callGroupTitle(group), calls::callRowSubtitle(first, nowOf(_state)),
                          calls::callIcon(first.incoming, first.outcome), missed, "call-" + first.id);
  const BotInfo peer = first.peer;
  row->signal_clicked().connect([this, peer] { callPeer(_state, peer, *this); });
  row->add_events(Gdk::BUTTON_RELEASE_MASK | Gdk::KEY_PRESS_MASK);
  // Connected ahead of the button's own handler; returning true for the right button ends the
  // event there, while other buttons pass on and click as usual.
  row->signal_button_release_event().connect(
      [this, peer](GdkEventButton* event) {
        if (event->button != 3) return false;
        _openRow(peer);
        return true;
      },
      false);
  // The keyboard's way to the swipe: Delete on the row.
  row->signal_key_press_event().connect(
      [this, group](GdkEventKey* event) {
        if (event->keyval != GDK_KEY_Delete && event->keyval != GDK_KEY_KP_Delete) return false;
        _steps.add(_delete(group));
        return true;
      },
      false);

  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  line->pack_start(*row, Gtk::PACK_EXPAND_WIDGET);
  Gtk::Button* message = iconButton("chat_bubble", std::string(tr("Nhắn tin")), "call-message-" + first.id);
  message->signal_clicked().connect([this, peer] { _message(peer); });
  line->pack_start(*message, Gtk::PACK_SHRINK);
  line->get_style_context()->add_class("calls-line");

  // The swipe container: a drag towards the start over a third of the width deletes the row, and a
  // long press opens the details.
  auto* swipe = Gtk::make_managed<Gtk::EventBox>();
  // Input only: the row draws nothing of its own, and a window of its own costs every show and hide.
  swipe->set_visible_window(false);
  toolkit::setControlKey(*swipe, "call-row-" + first.id);
  swipe->add(*line);
  auto drag = Gtk::GestureDrag::create(*swipe);
  // In the capture phase the gesture sees the press before the row's button, which would otherwise
  // take it for itself.
  drag->set_propagation_phase(Gtk::PHASE_CAPTURE);
  // The gesture is captured as a plain pointer: a counted reference held by its own handler would
  // form a cycle and keep it alive after the row is freed.
  drag->signal_drag_end().connect([this, swipe, group, drag = drag.operator->()](double dx, double) {
    // Movement towards the left is negative. On a row 400 wide the limit is -140, so a drag of
    // -150 deletes and one of -100 does nothing; a drag to the right never does.
    if (dx < -kSwipeShare * swipe->get_allocated_width()) _steps.add(_delete(group));
    (void)drag;
  });
  auto hold = Gtk::GestureLongPress::create(*swipe);
  hold->signal_pressed().connect([this, peer](double, double) { _openRow(peer); });
  // The gestures live with the row.
  swipe->set_data("calls-drag", new Glib::RefPtr<Gtk::GestureDrag>(drag),
                  [](gpointer p) { delete static_cast<Glib::RefPtr<Gtk::GestureDrag>*>(p); });
  swipe->set_data("calls-hold", new Glib::RefPtr<Gtk::GestureLongPress>(hold),
                  [](gpointer p) { delete static_cast<Glib::RefPtr<Gtk::GestureLongPress>*>(p); });
  return swipe;
}

// Builds the peer a group call is shown as. The group is sought in the chat map first and then in
// the chat list; if neither has it, or the group id yields no chat, the row still gets a title but
// no picture.
BotInfo CallsTab::_roomPeer(const RoomLogEntry& room) const {
  const std::optional<int64_t> chat = calls::roomChatId(room.groupId);
  const BotInfo* known = chat ? _state.chatsState().bots().find(*chat) : nullptr;
  // Not in the chat map: the chat list's row of the group.
  if (known == nullptr && chat) {
    const std::vector<ChatSummary>& rows = _state.chatsState().chats();
    auto row = std::find_if(rows.begin(), rows.end(), [&](const ChatSummary& r) { return r.info.id == *chat; });
    if (row != rows.end()) known = &row->info;
  }
  std::string title = room.title;
  // The title stored with the call wins, then the group's known name, then a general wording, so
  // the row is never left without a text.
  if (title.empty()) title = known != nullptr ? known->name() : std::string(tr("Cuộc gọi nhóm"));
  // A group id that yields no chat becomes id 0 here; _roomRow() makes such a row insensitive, so
  // it cannot open a chat with that id.
  return BotInfo::fromGroup(
      Json{{"id", chat.value_or(0)}, {"title", title}, {"avatar", known != nullptr ? known->avatar : ""}});
}

Gtk::Widget* CallsTab::_roomRow(const RoomLogEntry& room) {
  const BotInfo peer = _roomPeer(room);
  auto* face = Gtk::make_managed<Avatar>(
      _in.avatars, Avatar::Inputs{.id = peer.id, .name = peer.name(), .avatar = peer.avatar, .size = 44, .group = true});
  face->set_size_request(44, 44);
  Gtk::Button* row = tile(*face, peer.name(), calls::roomRowSubtitle(room), "", room.missed, "room-call-" + room.id);
  row->set_sensitive(calls::roomChatId(room.groupId).has_value());
  // Unlike a call row, a group row opens the chat instead of calling. It has no details to show
  // either, so it gets no right click and no long press.
  row->signal_clicked().connect([this, peer] { _message(peer); });
  row->add_events(Gdk::KEY_PRESS_MASK);
  row->signal_key_press_event().connect(
      [this, room](GdkEventKey* event) {
        if (event->keyval != GDK_KEY_Delete && event->keyval != GDK_KEY_KP_Delete) return false;
        _steps.add(_deleteRoom(room));
        return true;
      },
      false);
  auto* swipe = Gtk::make_managed<Gtk::EventBox>();
  // Input only: the row draws nothing of its own, and a window of its own costs every show and hide.
  swipe->set_visible_window(false);
  toolkit::setControlKey(*swipe, "room-call-row-" + room.id);
  swipe->add(*row);
  auto drag = Gtk::GestureDrag::create(*swipe);
  drag->set_propagation_phase(Gtk::PHASE_CAPTURE);
  drag->signal_drag_end().connect([this, swipe, room](double dx, double) {
    if (dx < -kSwipeShare * swipe->get_allocated_width()) _steps.add(_deleteRoom(room));
  });
  swipe->set_data("calls-drag", new Glib::RefPtr<Gtk::GestureDrag>(drag),
                  [](gpointer p) { delete static_cast<Glib::RefPtr<Gtk::GestureDrag>*>(p); });
  return swipe;
}

Gtk::Widget* CallsTab::_contactRow(const PersonInfo& person) {
  const BotInfo* known = _state.chatsState().bots().find(person.id);
  // The profile from the chat map is preferred; only a person missing there gets one made from the
  // contact's own data. It serves the details and the message button.
  const BotInfo profile = known != nullptr ? *known : BotInfo::fromPerson(person.toJson());
  const std::string name = person.shownName();
  auto* face =
      Gtk::make_managed<Avatar>(_in.avatars, Avatar::Inputs{.id = person.id, .name = name, .avatar = person.avatar, .size = 44});
  face->set_size_request(44, 44);
  Gtk::Button* row = tile(*face, name, person.username.empty() ? "" : "@" + person.username, "", false,
                          "call-contact-" + std::to_string(person.id));
  // Passes the person rather than the profile: _callPerson() looks the profile up again at the
  // click, when the chat map may know more than it did when the row was built.
  row->signal_clicked().connect([this, person] { _callPerson(person); });
  row->add_events(Gdk::BUTTON_RELEASE_MASK);
  row->signal_button_release_event().connect(
      [this, profile](GdkEventButton* event) {
        if (event->button != 3) return false;
        _openRow(profile);
        return true;
      },
      false);
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  line->pack_start(*row, Gtk::PACK_EXPAND_WIDGET);
  Gtk::Button* message =
      iconButton("chat_bubble", std::string(tr("Nhắn tin")), "call-message-" + std::to_string(person.id));
  message->signal_clicked().connect([this, profile] { _message(profile); });
  line->pack_start(*message, Gtk::PACK_SHRINK);
  return line;
}

// ---- Actions ------------------------------------------------------------------------------------

void CallsTab::_message(const BotInfo& profile) {
  // Added only if missing, so that a profile already in the map is not replaced by the one held in
  // the row, which may be older. It is done before the chat is opened.
  if (_state.chatsState().bots().find(profile.id) == nullptr) _state.chatsState().bots().set(profile);
  if (_in.openChat) _in.openChat(profile);
}

void CallsTab::_openRow(const BotInfo& profile) {
  if (_state.chatsState().bots().find(profile.id) == nullptr) _state.chatsState().bots().set(profile);
  // Where the surroundings show the details themselves and say so by returning true, no sheet is
  // needed. Without that hook, or when it declines, the sheet below is used.
  if (_in.showDetails && _in.showDetails(profile)) return;
  // A bottom sheet of three quarters of the window's height; its message button closes it first.
  Gtk::Widget* window = get_toplevel();
  const int height = window != nullptr ? window->get_allocated_height() : 0;
  // The card's message callback is made before the sheet exists, so it reaches the sheet through
  // this shared slot, filled once the sheet is shown. Closing empties it, so a later press cannot
  // use a sheet that is gone.
  auto held = std::make_shared<BottomSheet*>(nullptr);
  std::weak_ptr<bool> alive = _alive;
  auto* card = Gtk::make_managed<CallPeerCard>(
      _state, profile,
      [this, held, alive, profile] {
        if (BottomSheet* sheet = *held) sheet->close();
        // Checked after the sheet has been closed, because the card stands outside the tab and may
        // outlive it.
        if (!alive.expired()) _message(profile);
      },
      _in.avatars);
  auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroll->add(*card);
  scroll->set_size_request(-1, static_cast<int>(std::lround(height * kPeerSheetShare)));
  scroll->show_all();
  *held = BottomSheet::show(*this, *scroll,
                            BottomSheetOptions{.key = "call-peer-sheet", .scrimKey = "call-peer-scrim",
                                               .name = profile.name(), .topGap = 0},
                            [held] { *held = nullptr; });
}

void CallsTab::_callPerson(const PersonInfo& person) {
  if (_state.chatsState().bots().find(person.id) == nullptr) _state.chatsState().bots().set(BotInfo::fromPerson(person.toJson()));
  // Looked up again after the possible insert, so the call uses the map's record whether it was
  // there before or has just been added.
  const BotInfo* profile = _state.chatsState().bots().find(person.id);
  if (profile != nullptr) callPeer(_state, *profile, *this);
}

async::Task<void> CallsTab::_newCall() {
  std::optional<PersonInfo> person = co_await pickPersonToCall(*this, _state, _in.avatars);
  // Leaving the picker without a choice gives no person, and nothing happens.
  if (person) _callPerson(*person);
}

// The row goes at once and the server is told afterwards. The group is taken by value because the
// rebuild can free the row whose handler holds the original, while this coroutine still needs the
// entries after each wait.
async::Task<void> CallsTab::_delete(calls::CallGroup group) {
  std::set<std::string> ids;
  for (const CallLogEntry& entry : group.entries) ids.insert(entry.id);
  // Matched by id rather than by position, since the list may have changed since the row was
  // built.
  std::erase_if(_calls, [&](const CallLogEntry& entry) { return ids.contains(entry.id); });
  _rebuild();
  _publishRecent();
  std::optional<std::string> error;
  for (const CallLogEntry& entry : group.entries) {
    try {
      co_await _state.owned(_state.calls().deleteCall(entry.id));
    } catch (const ApiException& e) {
      error = e.error;
    }
    // The calls are deleted one after another, and the first failure ends the run. Of three calls
    // where the second fails, the first is gone on the server, the second is not, and the third
    // was never asked for.
    if (error) break;
  }
  if (!error) co_return;
  toast(*this, *error, std::nullopt, true);
  // The rows were already taken away, so the history is loaded again to bring back whatever the
  // server still holds.
  _load();
}

async::Task<void> CallsTab::_deleteRoom(RoomLogEntry room) {
  // The same order as for a group of calls: the row goes first, and a failure brings it back
  // through a new load. Recent calls are not published, because they hold no rooms.
  std::erase_if(_rooms, [&](const RoomLogEntry& r) { return r.id == room.id; });
  _rebuild();
  std::optional<std::string> error;
  try {
    co_await _state.owned(_state.calls().deleteCall(room.id));
  } catch (const ApiException& e) {
    error = e.error;
  }
  if (!error) co_return;
  toast(*this, *error, std::nullopt, true);
  _load();
}

// Unlike the single deletions, this one empties the list only after the server has agreed, so a
// failure needs no reload: the list on screen still stands and only the error is shown.
async::Task<void> CallsTab::_clearAll() {
  const bool yes = co_await confirmInApp(
      *this, std::string(tr("Xoá tất cả cuộc gọi?")),
      std::string(tr("Lịch sử cuộc gọi của anh/chị sẽ được xoá. Người kia vẫn thấy lịch sử của họ.")),
      std::string(tr("Xoá tất cả")), ConfirmOptions{.danger = true}).wait();
  if (!yes) co_return;
  std::optional<std::string> error;
  try {
    co_await _state.owned(_state.calls().clearCalls());
  } catch (const ApiException& e) {
    error = e.error;
  }
  if (error) {
    toast(*this, *error, std::nullopt, true);
    co_return;
  }
  _calls.clear();
  _rooms.clear();
  // There is nothing older left to fetch, so scrolling must not ask for another page.
  _hasMore = false;
  _rebuild();
  _publishRecent();
}

}  // namespace plimo::calls_view
