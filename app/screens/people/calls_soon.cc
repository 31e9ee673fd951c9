/*
 * Builds a page with a fixed card and, below it, the user's contacts filtered by the search field.
 * Change notifications reach _changed, which decides between loading, drawing and putting the
 * drawing off while another tab is open. _load and _loadStep fetch into _contacts, and _rebuild
 * draws the whole list anew from _contacts, _query and _failed. _lastKey remembers what the last
 * load was started for, so that a notification about something else starts no request. A click on
 * a row ends in _open, which hands a chat profile to _onOpen.
 */
#include "app/screens/people/calls_soon.h"

#include <gtkmm/adjustment.h>
#include <gtkmm/label.h>

#include <utility>

#include "app/api/api_exception.h"
#include "app/api/people_api.h"
#include "app/appearance/text_size.h"
#include "app/kit/text.h"
#include "app/kit/text_fold.h"
#include "app/localisation/localisation.h"
#include "app/screens/groups/group_styles.h"
#include "app/screens/people/people_rows.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/people/people_state.h"
#include "toolkit/control_key.h"
#include "toolkit/screen_style.h"

namespace plimo {
namespace {

const std::string kStyle =
    ".calls-soon-card { background-color: @plimo_panel_high; border: 1px solid @plimo_line; border-radius: 14px;"
    " padding: 14px; }"
    ".calls-soon-badge { background-color: alpha(@plimo_teal_fill, 0.16); border-radius: 22px; min-width: 44px;"
    " min-height: 44px; color: @plimo_teal_text; font-size: " + cssFontSize(22) + "; }"
    ".calls-section { color: @plimo_muted; font-size: 11.5pt; font-weight: 700; letter-spacing: 0.6px; }";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// A query of "@" alone is empty once the sign is dropped and returns every contact. "@Lan" becomes
// "lan" and matches anywhere inside a name, not just at its start.
std::vector<PersonInfo> callsSoonShown(const std::vector<PersonInfo>& contacts, const std::string& query) {
  std::string search = query;
  if (const size_t at = search.find('@'); at != std::string::npos) search.erase(at, 1);
  search = kit::toLower(search);
  if (search.empty()) return contacts;
  // Trimmed because dropping the "@" can leave a space in front: "@ lan" gives " lan" above and
  // "lan" here.
  const std::string folded(kit::trim(text_fold::fold(search).text));
  std::vector<PersonInfo> shown;
  for (const PersonInfo& person : contacts) {
    const std::string name = person.shownName();
    if (contains(kit::toLower(name), search) || contains(kit::toLower(person.username), search) ||
        contains(text_fold::fold(name).text, folded)) {
      shown.push_back(person);
    }
  }
  return shown;
}

CallsSoon::CallsSoon(AppState& state, std::function<void(const BotInfo&)> onOpen, AvatarSources avatars)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      _state(state),
      _onOpen(std::move(onOpen)),
      _avatars(avatars),
      _seenTab(state.sections().tab()),
      _search(AppTextFieldOptions{.key = "calls-search",
                                  .hint = std::string(tr("Tìm liên hệ")),
                                  .textInputAction = TextInputAction::search,
                                  .onChanged = [this](const std::string& text) {
                                    _query = std::string(kit::trim(text));
                                    _rebuild();
                                  }}) {
  installGroupStyles();
  toolkit::addScreenStyle(kStyle);
  toolkit::setControlKey(*this, "calls-soon-page");
  // The field the other home sections search with.
  pack_start(_search, Gtk::PACK_SHRINK);
  packList(*this, _scroll, _list, "calls-list");
  show_all();
  auto woken = [this] {
    ++_wakes;
    _changed();
  };
  _listening.watch(_state.coreChanges(), woken);
  _listening.watch(_state.people().changes(), woken);
  _listening.watch(_state.sections().changes(), woken);
  _load();
  // With the feature off, _load fills in an empty list and draws nothing, so the first drawing is
  // made here.
  _rebuild();
}

// A step works on the members through this, so the steps are cancelled while all members still
// exist.
CallsSoon::~CallsSoon() { _steps.cancelAll(); }

// A load is due when this pair differs from _lastKey: the feature was switched on or off, or the
// contacts have a new revision. Without a user the first half is false.
CallsSoon::Key CallsSoon::_wanted() const {
  const Account* user = _state.user();
  return {user != nullptr && user->features.peopleChat, _state.people().contactsRevision()};
}

// Away from the calls tab any number of changes just sets _stale, and coming back draws once. A
// notification that finds the tab switched is taken as the switch alone: leaving does not set
// _stale, and coming back with nothing stale keeps the drawn list.
void CallsSoon::_changed() {
  const HomeTab tab = _state.sections().tab();
  const bool justCame = tab != _seenTab;
  _seenTab = tab;
  if (tab == HomeTab::calls) {
    // A change during a load is not lost: _loadStep compares the keys again when its request ends.
    if (!_loading && _lastKey != _wanted()) _load();
    if (!justCame || _stale) {
      _stale = false;
      _rebuild();
    }
  } else if (!justCame) {
    // Caught up once on the first notification after the user comes back.
    _stale = true;
  }
}

void CallsSoon::_load() {
  // Recorded before the request, so that a failed load does not start over at each notification;
  // it takes a new key or the retry button.
  _lastKey = _wanted();
  if (!_lastKey->first) {
    _contacts = std::vector<PersonInfo>{};
    _failed = false;
    return;
  }
  _loading = true;
  _failed = false;
  _steps.add(_loadStep());
}

async::Task<void> CallsSoon::_loadStep() {
  // The steps end with the page, so nothing below runs once it is gone.
  const Key key = *_lastKey;
  ++_loads;
  _rebuild();
  try {
    _contacts = co_await PeopleApi::contacts(_state.api());
  } catch (const ApiException&) {
    // Contacts from an earlier load stay on show; a failed first load leaves an empty list.
    if (!_contacts) _contacts = std::vector<PersonInfo>{};
    _failed = true;
  } catch (...) {
    // Cleared before the error goes on, since both _changed and the retry button start no load
    // while it is set.
    _loading = false;
    throw;
  }
  _loading = false;
  // If the load was started for revision 7 and the contacts are at 8 by now, they are fetched
  // again. On another tab this is left to _changed.
  if (_state.sections().tab() == HomeTab::calls && _wanted() != key) {
    _load();
  }
  _rebuild();
}

void CallsSoon::_rebuild() {
  for (Gtk::Widget* child : _list.get_children()) delete child;
  auto* card = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  card->get_style_context()->add_class("calls-soon-card");
  toolkit::setControlKey(*card, "calls-soon");
  Gtk::Label* badge = groupGlyph("call", "calls-soon-badge");
  card->pack_start(*badge, Gtk::PACK_SHRINK);
  Gtk::Label* text = groupLabel(std::string(tr("Gọi thoại và gọi video sắp có")), "group-title", false);
  text->set_line_wrap(true);
  card->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
  _list.pack_start(*card, Gtk::PACK_SHRINK);

  const std::vector<PersonInfo> shown = _contacts ? callsSoonShown(*_contacts, _query) : std::vector<PersonInfo>{};
  if (!shown.empty() || !_query.empty()) {
    Gtk::Label* heading = groupLabel(kit::toUpper(std::string(tr("Liên hệ"))), "calls-section");
    heading->set_margin_top(18);
    heading->set_margin_bottom(6);
    _list.pack_start(*heading, Gtk::PACK_SHRINK);
  }
  for (const PersonInfo& person : shown) {
    Gtk::Button* row = personRow(_avatars, person, person.username.empty() ? "" : "@" + person.username, "group-muted",
                                 "contact-" + std::to_string(person.id));
    // Holds its own copy of the person, as shown ends with this method and a load can replace
    // _contacts.
    row->signal_clicked().connect([this, person] { _open(person); });
    _list.pack_start(*row, Gtk::PACK_SHRINK);
  }
  if (!_query.empty() && shown.empty()) {
    Gtk::Label* none = groupLabel(trf("Không có liên hệ nào cho \"{q}\".", {{"q", _query}}), "group-muted", false);
    none->set_line_wrap(true);
    none->set_margin_top(8);
    toolkit::setControlKey(*none, "calls-no-match");
    _list.pack_start(*none, Gtk::PACK_SHRINK);
  }
  if (_failed) {
    Gtk::Label* note = groupLabel(std::string(tr("Chưa tải được danh bạ.")), "group-muted", false);
    note->set_xalign(0.5);
    note->set_margin_top(12);
    _list.pack_start(*note, Gtk::PACK_SHRINK);
    auto* retry = Gtk::make_managed<Gtk::Button>(std::string(tr("Thử lại")));
    retry->get_style_context()->add_class("group-text");
    retry->set_halign(Gtk::ALIGN_CENTER);
    retry->set_sensitive(!_loading);
    toolkit::setControlKey(*retry, "calls-retry");
    retry->signal_clicked().connect([this] {
      if (!_loading) _load();
    });
    _list.pack_start(*retry, Gtk::PACK_SHRINK);
  }
  _list.show_all();
}

void CallsSoon::_open(const PersonInfo& person) {
  const BotInfo* known = _state.chatsState().bots().find(person.id);
  if (known == nullptr) {
    // A contact without a stored chat profile gets one made from its own record. The second lookup
    // yields the stored profile, so _onOpen is not handed a temporary.
    _state.chatsState().bots().set(BotInfo::fromPerson(person.toJson()));
    known = _state.chatsState().bots().find(person.id);
  }
  if (known != nullptr && _onOpen) _onOpen(*known);
}

}  // namespace plimo
