/*
 * Finds a person, or a group by its link, and hands the pick to whoever opened the page. Typing
 * updates the search state at once and, after a pause, asks the server; an answer counts only
 * while the field still holds the text it was asked for. Rows are drawn from the fields by
 * _rebuild, so a changed field shows only after that call. A pick goes out through the callback
 * before the route closes, and the coroutine waiting on the panel then opens a chat, a group page
 * or a link, or returns the person to call.
 */
#include "app/screens/people/new_message_screen.h"

#include <gtkmm/adjustment.h>
#include <gtkmm/spinner.h>

#include <exception>
#include <memory>
#include <utility>

#include "app/api/api_exception.h"
#include "app/api/people_api.h"
#include "app/appearance/text_size.h"
#include "app/controls/copy_text.h"
#include "app/controls/toast.h"
#include "app/controls/widget_watch.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/screens/groups/group_create_screen.h"
#include "app/screens/groups/group_styles.h"
#include "app/screens/people/my_qr_screen.h"
#include "app/screens/people/people_rows.h"
#include "app/screens/settings/show_panel.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/groups/groups_state.h"
#include "toolkit/control_key.h"
#include "toolkit/navigator.h"
#include "toolkit/route.h"
#include "toolkit/screen_style.h"

namespace plimo {
namespace {

const std::string kStyle =
    ".new-section { color: @plimo_muted; font-size: 11.5pt; font-weight: 700; letter-spacing: 0.6px; }"
    ".new-plate { background-color: alpha(@plimo_teal_fill, 0.16); border-radius: 20px; min-width: 40px;"
    " min-height: 40px; color: @plimo_teal_text; font-size: " + cssFontSize(20) + "; }"
    ".new-link { color: @plimo_teal_text; font-size: " + cssFontSize(13) + "; }"
    ".new-subtitle { color: @plimo_muted; font-size: " + cssFontSize(13) + "; }";

}  // namespace

// Here the key only decides whether a text is long enough to search; the request itself gets the
// trimmed text with its "@". The second trim is for a space behind the "@": "@ an" becomes " an",
// then "an". So "@a" is too short to search and "@an" is not.
std::string newMessageSearchKey(const std::string& query) {
  std::string key(kit::trim(query));
  if (const size_t at = key.find('@'); at != std::string::npos) key.erase(at, 1);
  return std::string(kit::trim(key));
}

NewMessageScreen::NewMessageScreen(AppState& state, bool asPanel, bool callMode,
                                   std::function<void(NewMessagePick)> picked, AvatarSources avatars)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      _state(state),
      _asPanel(asPanel),
      _callMode(callMode),
      _picked(std::move(picked)),
      _avatars(avatars),
      _debounce(state.environment().clock()),
      _search(AppTextFieldOptions{.key = "new-message-search",
                                  .hint = std::string(tr("Tìm @tên hoặc tên")),
                                  .textInputAction = TextInputAction::search,
                                  .autofocus = true,
                                  .onChanged = [this](const std::string&) { _onQuery(); }}) {
  installGroupStyles();
  toolkit::addScreenStyle(kStyle);
  get_style_context()->add_class("group-screen");
  toolkit::setControlKey(*this, "new-message-screen");
  const std::string title(_callMode ? tr("Cuộc gọi mới") : tr("Tin nhắn mới"));
  get_accessible()->set_name(title);
  buildPeopleBar(_bar, _back, _title, _asPanel ? "close" : "arrow_back", "new-message-back", title);
  // Going back never calls `_picked`, so the opener sees no pick.
  _back.signal_clicked().connect([this] {
    if (toolkit::Navigator* navigator = toolkit::Navigator::near(*this)) navigator->maybePop();
  });
  pack_start(_bar, Gtk::PACK_SHRINK);
  packSearchAndList(*this, _search, _scroll, _list, "new-message-list");
  show_all();
  // The contacts arrive later: _loadContacts draws the list again when it has them or has failed,
  // and until then the page works without them.
  _steps.add(_loadContacts());
  _rebuild();
}

// The timer's callback and the running steps use `this`, so both are ended before the members go.
NewMessageScreen::~NewMessageScreen() {
  _debounce.stop();
  _steps.cancelAll();
}

// Trimmed, so a space typed after the text does not make a running answer outdated.
std::string NewMessageScreen::_query() const { return std::string(kit::trim(_search.text())); }

std::optional<ScannedLink> NewMessageScreen::_linkIn(const std::string& query) const {
  std::optional<ScannedLink> link = serviceLinkOf(query, _state.environment().origin());
  // A group link counts as ordinary text when the page picks someone to call, or when
  // groupLookupOf cannot read it. _follow relies on the second check, as it takes the lookup
  // without testing it.
  if (link && link->kind == ScannedLink::Kind::group && (_callMode || !groupLookupOf(*link))) return std::nullopt;
  return link;
}

void NewMessageScreen::_onQuery() {
  // Each change restarts the pause, so a burst of typing sends one request. A request already on
  // its way is not stopped here; its answer is dropped when it finds another text in the field.
  _debounce.stop();
  const std::string query = _query();
  const std::optional<ScannedLink> link = _linkIn(query);
  // A link is followed whatever its length; other text needs a key of at least 2.
  const bool active = link || newMessageSearchKey(query).size() >= 2;
  _error.reset();
  // Set before the request leaves, so the spinner already shows during the pause. Older results
  // are kept while the new text is still searchable and stay on screen until the next answer
  // replaces them.
  _searching = active;
  if (!active) _results.clear();
  // A found group belongs to its own link only.
  if (!link || !_group || !(_group->second == *link)) _group.reset();
  _rebuild();
  if (!active) return;
  _debounce.start(kDebounce, [this, query, link] { _steps.add(link ? _follow(query, *link) : _ask(query)); });
}

async::Task<void> NewMessageScreen::_ask(std::string query) {
  // The steps end with the screen, so nothing below runs once it is gone.
  std::vector<PersonInfo> found;
  std::optional<std::string> failure;
  try {
    found = co_await PeopleApi::searchPeople(_state.api(), query);
  } catch (const ApiException& e) {
    // Kept for later rather than shown here, so that the failure of an outdated text is dropped
    // just like an outdated answer.
    failure = e.error;
  }
  // Only the answer to the text on screen counts.
  if (_query() != query) co_return;
  const Account* me = _state.user();
  _results.clear();
  if (!failure) {
    for (PersonInfo& person : found) {
      // The signed-in user is left out: for account 7, an answer with 7 and 9 lists only 9.
      // Without an account nobody is filtered.
      if (me == nullptr || person.id != me->id) _results.push_back(std::move(person));
    }
  }
  // Also clears the last error, since `failure` is empty after a success.
  _error = failure;
  _searching = false;
  _rebuild();
}

async::Task<void> NewMessageScreen::_follow(std::string query, ScannedLink link) {
  // The steps end with the screen, so nothing below runs once it is gone.
  std::vector<PersonInfo> found;
  std::optional<GroupPreview> group;
  std::optional<std::string> failure;
  try {
    if (link.kind == ScannedLink::Kind::person) {
      found.push_back(co_await PeopleApi::person(_state.api(), link.text));
    } else {
      // The value is there: _linkIn lets a group link through only when groupLookupOf can read it.
      const GroupLookup lookup = *groupLookupOf(link);
      group = co_await _state.owned(_state.groups().findGroup(lookup.invite, lookup.username));
    }
  } catch (const ApiException& e) {
    failure = e.error;
  }
  if (_query() != query) co_return;
  const Account* me = _state.user();
  _results.clear();
  // One's own link is filtered out too, which leaves no results and so shows the "nobody found"
  // note.
  for (PersonInfo& person : found) {
    if (me == nullptr || person.id != me->id) _results.push_back(std::move(person));
  }
  _group.reset();
  // The group is stored with the link it came from, so that _onQuery can tell whether the text
  // still means this group.
  if (group) _group.emplace(std::move(*group), std::move(link));
  _error = failure;
  _searching = false;
  _rebuild();
}

// Runs once, from the constructor. A failure leaves `_contacts` unset and only adds a note at the
// end of the list; searching goes on working.
async::Task<void> NewMessageScreen::_loadContacts() {
  try {
    _contacts = co_await PeopleApi::contacts(_state.api());
  } catch (const ApiException&) {
    _contactsFailed = true;
  }
  _rebuild();
}

void NewMessageScreen::_section(const std::string& title) {
  Gtk::Label* heading = groupLabel(kit::toUpper(title), "new-section");
  heading->set_margin_top(16);
  heading->set_margin_bottom(6);
  _list.pack_start(*heading, Gtk::PACK_SHRINK);
}

void NewMessageScreen::_note(const std::string& text, const std::string& key) {
  Gtk::Label* note = groupLabel(text, "group-muted", false);
  note->set_xalign(0.5);
  note->set_justify(Gtk::JUSTIFY_CENTER);
  note->set_line_wrap(true);
  note->set_margin_top(8);
  note->set_margin_bottom(8);
  if (!key.empty()) toolkit::setControlKey(*note, key);
  _list.pack_start(*note, Gtk::PACK_SHRINK);
}

void NewMessageScreen::_rebuild() {
  // get_children gives a vector of its own, so deleting while walking it is fine, and a deleted
  // widget leaves the list by itself.
  for (Gtk::Widget* child : _list.get_children()) delete child;
  const std::string query = _query();
  // This must stay the same test as in _onQuery. If it let more texts through, the section would
  // say that nobody was found for a text that was never searched.
  if (_linkIn(query) || newMessageSearchKey(query).size() >= 2) {
    _section(std::string(tr("Kết quả")));
    // The order of the branches matters. A found group wins over people; the spinner shows only
    // while there are no older results to keep on screen; and the "nobody found" note is reached
    // only when no search is pending and none failed.
    if (_group) {
      // The group of a pasted link: a tap shows its preview, which joins or opens it.
      Gtk::Button* row = groupRow(_avatars, _group->first, "new-subtitle", "new-found-group");
      // The link is copied, so the handler does not depend on `_group` staying set.
      row->signal_clicked().connect([this, link = _group->second] { _pick(link); });
      _list.pack_start(*row, Gtk::PACK_SHRINK);
    } else if (_searching && _results.empty()) {
      auto* spinner = Gtk::make_managed<Gtk::Spinner>();
      spinner->set_size_request(20, 20);
      spinner->set_halign(Gtk::ALIGN_CENTER);
      spinner->start();
      toolkit::setControlKey(*spinner, "new-message-searching");
      _list.pack_start(*spinner, Gtk::PACK_SHRINK);
    } else if (_error) {
      _note(*_error, "new-message-error");
    } else if (_results.empty()) {
      _note(trf("Không tìm thấy ai cho \"{q}\". Người ấy có thể đã tắt tìm bằng @tên — nhờ họ gửi liên kết.",
                {{"q", query}}),
            "new-message-none");
    } else {
      for (const PersonInfo& person : _results) _personRow(person, "new-person-" + std::to_string(person.id));
    }
  }
  // None of these rows leads to a person to call, so call mode goes without the section.
  if (!_callMode) {
    _section(std::string(tr("Thêm")));
    _addRow("group_add", std::string(tr("Tạo nhóm")), "new-group", [this] { _pick(NewMessageGroup{}); });
    const Account* me = _state.user();
    // The code and the invite are both made from the username, so without one neither row is
    // drawn.
    if (me != nullptr && !me->username.empty()) {
      _addRow("qr_code", std::string(tr("Mã QR của tôi")), "new-my-qr", [this] { _steps.add(_myQr()); });
      std::string link = myPersonLink(me->username);
      link.erase(0, std::string_view("https://").size());
      _addRow("link", std::string(tr("Mời bằng liên kết")), "new-invite", [this] { _invite(); }, link);
    }
  }
  // Unset while loading or after a failure; an empty list draws no heading either.
  if (_contacts && !_contacts->empty()) {
    _section(trf("Liên hệ ({n})", {{"n", static_cast<int64_t>(_contacts->size())}}));
    for (const PersonInfo& person : *_contacts) _personRow(person, "new-contact-" + std::to_string(person.id));
  }
  if (_contactsFailed) _note(std::string(tr("Chưa tải được danh bạ.")), "new-message-contacts-failed");
  _list.show_all();
}

void NewMessageScreen::_personRow(const PersonInfo& person, const std::string& key) {
  // The separator appears only between two parts: "@lan" with the status "online" gives "@lan ·
  // online", and without a username just "online". The status is worked out at drawing time and
  // stands until the next _rebuild.
  std::string subtitle = person.username.empty() ? "" : "@" + person.username;
  const auto now = Instant(std::chrono::milliseconds(_state.environment().clock().wallMs()));
  if (const std::string status = personStatusText(person, now); !status.empty()) {
    subtitle += (subtitle.empty() ? "" : " · ") + status;
  }
  Gtk::Button* row = personRow(_avatars, person, subtitle, "new-subtitle", key);
  // The person is copied because `_results` can be cleared while the row still stands.
  row->signal_clicked().connect([this, person] { _pick(person); });
  _list.pack_start(*row, Gtk::PACK_SHRINK);
}

void NewMessageScreen::_addRow(const char* icon, const std::string& text, const std::string& key,
                               std::function<void()> action, const std::string& trailing) {
  auto* row = Gtk::make_managed<Gtk::Button>();
  row->get_style_context()->add_class("group-flat");
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  line->set_margin_top(6);
  line->set_margin_bottom(6);
  Gtk::Label* plate = groupGlyph(icon, "new-plate");
  line->pack_start(*plate, Gtk::PACK_SHRINK);
  line->pack_start(*groupLabel(text, "group-title"), Gtk::PACK_EXPAND_WIDGET);
  if (!trailing.empty()) {
    Gtk::Label* link = groupLabel(trailing, "new-link");
    link->set_max_width_chars(22);
    line->pack_end(*link, Gtk::PACK_SHRINK);
  }
  row->add(*line);
  // The button holds a box of labels instead of a label of its own, so its accessible name is set
  // by hand.
  row->get_accessible()->set_name(text);
  toolkit::setControlKey(*row, key);
  row->signal_clicked().connect(std::move(action));
  _list.pack_start(*row, Gtk::PACK_SHRINK);
}

// Reports at most one pick, even when a second click or a link from the QR page comes before the
// screen is gone. The callback must run before _close, because showPicker reads the pick once the
// panel has closed.
void NewMessageScreen::_pick(NewMessagePick pick) {
  if (_done) return;
  _done = true;
  if (_picked) _picked(std::move(pick));
  _close();
}

async::Task<void> NewMessageScreen::_myQr() {
  std::optional<ScannedLink> link = co_await pushMyQr(*this, _state, _avatars).wait();
  // The desktop page has no scanner, so the screen normally just stays open.
  if (link) _pick(*link);
}

void NewMessageScreen::_invite() {
  // Read again at the click, as the account may have changed since the row was drawn.
  const Account* me = _state.user();
  if (me == nullptr) return;
  try {
    copyText(myPersonLink(me->username));
  } catch (const std::exception& e) {
    g_warning("people: copying the invite link failed: %s", e.what());
    toast(*this, std::string(tr("Có lỗi ngoài dự kiến, anh/chị thử lại.")), std::nullopt, true);
    return;
  }
  toast(*this, std::string(tr("Đã sao chép liên kết")));
}

void NewMessageScreen::_close() {
  toolkit::Route* route = toolkit::Route::of(*this);
  // pop takes the top route, so a screen that is covered by another page must not call it: it
  // would close that page instead of itself.
  if (route == nullptr || route->navigator() == nullptr || !route->isCurrent()) return;
  route->navigator()->pop();
}

namespace {

async::Task<std::optional<NewMessagePick>> showPicker(Gtk::Widget& context, AppState& state, bool callMode,
                                                      AvatarSources avatars) {
  // Shared between this coroutine and the screen's callback, so neither depends on the other's
  // lifetime. It stays empty when the panel closes without a pick.
  auto kept = std::make_shared<std::optional<NewMessagePick>>();
  co_await showPanel(context, [&state, callMode, kept, avatars](bool asPanel) -> std::unique_ptr<Gtk::Widget> {
    return std::make_unique<NewMessageScreen>(
        state, asPanel, callMode, [kept](NewMessagePick pick) { *kept = std::move(pick); }, avatars);
  }).wait();
  co_return *kept;
}

}  // namespace

async::Task<void> openNewMessage(Gtk::Widget& context, AppState& state, AvatarSources avatars) {
  // `context` may be destroyed while the picker is open, so the branches that need it again ask
  // the watch first. The person branch uses only the state and needs no such check.
  WidgetWatch watch(context);
  std::optional<NewMessagePick> pick = co_await showPicker(context, state, false, avatars);
  if (!pick) co_return;
  // A chat entry is added only when none is known under this id; one already there is left as it
  // is.
  if (const auto* person = std::get_if<PersonInfo>(&*pick)) {
    // Known before the open request, so the chat opens with the person's name and picture.
    if (state.chatsState().bots().find(person->id) == nullptr) state.chatsState().bots().set(BotInfo::fromPerson(person->toJson()));
    state.sections().requestOpen(person->id);
  } else if (std::holds_alternative<NewMessageGroup>(*pick)) {
    if (watch.get() == nullptr) co_return;
    AppState* target = &state;
    co_await openGroupCreate(context, state, [target](const BotInfo& group) { target->sections().requestOpen(group.id); }, avatars)
        .wait();
  } else if (const auto* link = std::get_if<ScannedLink>(&*pick)) {
    if (watch.get() == nullptr) co_return;
    co_await openScannedLink(context, state, *link, avatars);
  }
}

async::Task<std::optional<PersonInfo>> pickPersonToCall(Gtk::Widget& context, AppState& state, AvatarSources avatars) {
  std::optional<NewMessagePick> pick = co_await showPicker(context, state, true, avatars);
  if (pick) {
    // Call mode draws no group row and refuses group links, and a person link is first looked up
    // to a person row. Any other kind of pick is treated as none.
    if (const auto* person = std::get_if<PersonInfo>(&*pick)) co_return *person;
  }
  co_return std::nullopt;
}

}  // namespace plimo
