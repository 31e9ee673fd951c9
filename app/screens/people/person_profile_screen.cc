/*
 * Draws one person's profile as a scrolled column and runs the actions on it. _rebuild throws away
 * the whole column and builds it again from the state and a few fields, so handlers and coroutines
 * change those fields first and then call it. The shared lists go through SharedPages: _loadShared
 * starts the first page of a kind, _moreShared appends older ones, and the tab area reads the
 * result. Contact changes pass through _run, which lets one run at a time. Coroutines are held in
 * _steps and cancelled when the screen is destroyed.
 */
#include "app/screens/people/person_profile_screen.h"

#include <glibmm/datetime.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/separator.h>
#include <gtkmm/spinner.h>

#include <algorithm>
#include <glib.h>

#include <utility>

#include "app/api/api_exception.h"
#include "app/api/media_api.h"
#include "app/api/people_api.h"
#include "app/calls/place_call.h"
#include "app/controls/confirm_in_app.h"
#include "app/controls/toast.h"
#include "app/desktop/open_link.h"
#include "app/desktop/window_measures.h"
#include "app/localisation/localisation.h"
#include "app/message_list/image_links.h"
#include "app/records/chat_id.h"
#include "app/screens/chat/rows/copy_chip.h"
#include "app/screens/chat/rows/saved_text.h"
#include "app/screens/groups/group_styles.h"
#include "app/screens/people/alias_dialog.h"
#include "app/screens/people/people_rows.h"
#include "app/screens/report/report_flow.h"
#include "app/screens/settings/show_panel.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/sections/home_sections.h"
#include "app/state/calls/calls_state.h"
#include "app/state/people/people_state.h"
#include "toolkit/control_key.h"
#include "toolkit/navigator.h"
#include "toolkit/route.h"
#include "toolkit/screen_style.h"

namespace plimo {
namespace {

// The tab rules first strip the theme's own button look (image, border, shadow), so that only the
// "current" class gives a tab a background. _buildShared puts that class on the tab equal to _tab
// at each rebuild.
constexpr const char* kStyle =
    ".profile-name { color: @plimo_text; font-size: 20pt; font-weight: 700; }"
    ".profile-own-name { color: @plimo_muted; font-size: 13.5pt; }"
    ".profile-online { color: @plimo_teal_text; font-size: 13pt; }"
    ".profile-seen { color: @plimo_muted; font-size: 13pt; }"
    ".profile-section { color: @plimo_muted; font-size: 11.5pt; font-weight: 700; letter-spacing: 0.6px; }"
    "button.profile-tab { background-image: none; background-color: transparent; border: none; box-shadow: none;"
    " border-radius: 10px; }"
    "button.profile-tab label { color: @plimo_muted; font-weight: 500; }"
    "button.profile-tab.current { background-color: alpha(@plimo_teal_fill, 0.14); }"
    "button.profile-tab.current label { color: @plimo_teal_text; font-weight: 700; }"
    ".profile-row-icon { color: @plimo_teal_text; font-size: 20px; }"
    ".profile-date { color: @plimo_muted; font-size: 12px; }";

// Day, month and year in the local time zone, without leading zeros: the fifth of March 2024 gives
// "5/3/2024". This create_now_local overload takes Unix seconds and returns that moment, not the
// present one.
std::string dayText(Instant date) {
  const Glib::DateTime time = Glib::DateTime::create_now_local(static_cast<gint64>(wholeSeconds(date)));
  return std::to_string(time.get_day_of_month()) + "/" + std::to_string(time.get_month()) + "/" +
         std::to_string(time.get_year());
}

// A kind outside the three named ones falls through to the document glyph, so a file row gets an
// icon whatever its kind is.
const char* fileIcon(const std::string& kind) {
  if (kind == "photo") return "image";
  if (kind == "video") return "movie";
  if (kind == "voice") return "mic";
  return "description";
}

// Hands a shared link to the desktop's launcher; a refused or unparsable one is only logged.
async::Task<void> openExternally(std::string url) {
  // Stays false both when the launcher refuses and when BadLink is thrown, so the two cases meet
  // in the one log line below. The url parameter is a copy owned by this coroutine, because the
  // row whose handler started it may be deleted by a rebuild during the wait.
  bool opened = false;
  try {
    opened = co_await desktop::openLink(url);
  } catch (const desktop::BadLink&) {
  }
  if (!opened) g_message("people: a shared link was not opened");
}

// Two settings are needed: xalign centres the text block within the label, while justify centres
// the lines of a wrapped text against each other.
Gtk::Label* centred(const std::string& text, const char* style) {
  Gtk::Label* label = groupLabel(text, style, false);
  label->set_xalign(0.5);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  label->set_line_wrap(true);
  return label;
}

}  // namespace

// Returns the first web link in a message text, or nothing when there is no link or it does not
// hold up as a URI with a host. _messageRow uses the answer to decide whether a link row can be
// pressed.
std::optional<std::string> sharedLink(const std::string& text) {
  // The bounded matcher: the text is someone else's and may be very long.
  const std::optional<std::string> found = message_list::firstWebLink(text);
  if (!found) return std::nullopt;
  // The end is trimmed before parsing, so the check below and the launcher both get the same
  // trimmed string.
  std::string link = desktop::trimLinkEnd(*found);
  // Only a link that parses as a URI with a host is offered to the launcher.
  GUri* uri = g_uri_parse(link.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return std::nullopt;
  // A URI can parse and still have a null host or an empty one, and both count as no host. The
  // answer is kept as a bool because the host string belongs to uri and goes away with the unref
  // on the next line.
  const bool hosted = g_uri_get_host(uri) != nullptr && *g_uri_get_host(uri) != '\0';
  g_uri_unref(uri);
  if (!hosted) return std::nullopt;
  return link;
}

// Stores one loaded page of a kind: the first replaces the list, a later one is added at its end.
// An empty page still creates the entry in pages, and that entry is what tells "loaded, nothing
// there" from "not loaded yet".
void SharedPages::keep(const std::string& kind, std::vector<ChatMessage> page, bool first) {
  // Measured before the page is moved from below, after which its size says nothing. A full page
  // is taken to mean that older messages may follow. When the last page happens to be exactly
  // full, one more request is made, its empty answer is short of kFullPage, and the kind leaves
  // more.
  const bool full = page.size() >= kFullPage;
  std::vector<ChatMessage>& list = pages[kind];
  if (first) {
    list = std::move(page);
  } else {
    list.insert(list.end(), std::make_move_iterator(page.begin()), std::make_move_iterator(page.end()));
  }
  if (full) {
    more.insert(kind);
  } else {
    more.erase(kind);
  }
}

// The id to ask older messages before: the smallest one held, whatever the order of the list. With
// ids 90, 84 and 87 it is 84. 0 means that nothing is held, and _moreShared then asks for nothing.
int64_t SharedPages::before(const std::string& kind) const {
  auto found = pages.find(kind);
  if (found == pages.end() || found->second.empty()) return 0;
  return std::min_element(found->second.begin(), found->second.end(),
                          [](const ChatMessage& a, const ChatMessage& b) { return a.id < b.id; })
      ->id;
}

// Flags the messages and leaves them in the lists. shown() skips them, but before() still counts
// them, so hiding the oldest file does not move the point from which the next page is asked.
void SharedPages::markGone(const std::vector<std::string>& fileIds) {
  const std::set<std::string> gone(fileIds.begin(), fileIds.end());
  for (auto& [kind, list] : pages) {
    for (ChatMessage& message : list) {
      if (message.file && gone.contains(message.file->id)) message.file->gone = true;
    }
  }
}

// The pointers lead into the lists in pages, so they hold only until keep() changes that kind;
// _buildShared uses them within one build. Messages without a file, such as links, are never
// filtered out.
std::vector<const ChatMessage*> SharedPages::shown(const std::string& kind) const {
  std::vector<const ChatMessage*> out;
  auto found = pages.find(kind);
  if (found == pages.end()) return out;
  for (const ChatMessage& message : found->second) {
    if (!message.file || !message.file->gone) out.push_back(&message);
  }
  return out;
}

PersonProfileScreen::PersonProfileScreen(AppState& state, PersonInfo person, bool asPanel,
                                         std::function<void()> message, AvatarSources avatars)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      _state(state),
      _given(std::move(person)),
      _asPanel(asPanel),
      _message(std::move(message)),
      _avatars(avatars) {
  installGroupStyles();
  toolkit::addScreenStyle(kStyle);
  get_style_context()->add_class("group-screen");
  toolkit::setControlKey(*this, "person-profile");
  const std::string title(tr("Hồ sơ"));
  get_accessible()->set_name(title);

  // The leading button is put in the bar only when the screen is shown as a panel.
  buildPeopleBar(_bar, _close, _title, "close", "profile-close", title, _asPanel);
  _close.signal_clicked().connect([this] { _closeSelf(); });

  _body.set_margin_start(16);
  _body.set_margin_end(16);
  _body.set_margin_bottom(24);
  // No horizontal scrolling, so long names and texts have to wrap or be cut within the width of
  // the page.
  _scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroll.set_vexpand(true);
  _scroll.add(_body);
  // Lets the page scroll to a control that gets the keyboard focus while it is out of view.
  _body.set_focus_vadjustment(_scroll.get_vadjustment());
  pack_start(_bar, Gtk::PACK_SHRINK);
  pack_start(_scroll, Gtk::PACK_EXPAND_WIDGET);
  show_all();

  // Any change of the state redraws the page. This is how a new alias, a block or a changed group
  // list reaches rows that hold only copies.
  _state.signalChanged().connect(sigc::mem_fun(*this, &PersonProfileScreen::_rebuild));
  // Files deleted meanwhile (from the storage page, by the other side) leave the lists.
  _state.chatsState().filesGoneSeen().connect([this](const std::vector<std::string>& ids) {
    _shared.markGone(ids);
    _rebuild();
  });
  // The person is asked for by user name, so without one there is nothing to ask with; a deleted
  // account is not refreshed either.
  if (!_given.username.empty() && !_given.deleted) _steps.add(_refresh());
  _loadShared(_tab);
  _rebuild();
}

// The coroutines go on using this screen's fields after each wait, so they are cancelled here,
// before those fields are destroyed.
PersonProfileScreen::~PersonProfileScreen() { _steps.cancelAll(); }

// The copy held with the chat wins over the one the opener passed, because the state can change it
// while the screen is open. The result is a copy, so callers that keep it across a wait hold a
// fixed snapshot.
PersonInfo PersonProfileScreen::person() const {
  if (const BotInfo* chat = _state.chatsState().bots().find(_given.id); chat != nullptr && chat->person) return *chat->person;
  return _given;
}

// The tab is set before the rebuild, which reads it. A kind that is already loaded appears at once
// and _loadShared does nothing; a kind that failed earlier is tried again just by choosing its
// tab.
void PersonProfileScreen::selectTab(const std::string& kind) {
  _tab = kind;
  _rebuild();
  _loadShared(kind);
}

void PersonProfileScreen::_rebuild() {
  // Every widget of the previous build dies here, so no pointer to a row, label or button may be
  // kept in a field or used after a wait.
  for (Gtk::Widget* child : _body.get_children()) delete child;
  // One copy serves all the sections, so head, groups and actions agree within a build. It ends
  // with this method, which is why the handlers made below capture ids and names by value.
  const PersonInfo shown = person();
  _buildHead(shown);
  _buildShared(shown);
  _buildGroups(shown);
  auto* divider = Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL);
  divider->set_margin_top(12);
  divider->set_margin_bottom(8);
  _body.pack_start(*divider, Gtk::PACK_SHRINK);
  _buildActions(shown);
  // Widgets created in code start hidden in GTK 3, so each rebuild has to show them again.
  _body.show_all();
}

void PersonProfileScreen::_buildHead(const PersonInfo& person) {
  const std::string name = person.shownName();
  auto* face = Gtk::make_managed<Avatar>(
      _avatars, Avatar::Inputs{.id = person.id, .name = name, .avatar = person.avatar, .size = 96});
  face->set_size_request(96, 96);
  face->set_halign(Gtk::ALIGN_CENTER);
  face->set_margin_top(8);
  face->set_margin_bottom(12);
  _body.pack_start(*face, Gtk::PACK_SHRINK);

  Gtk::Label* title = centred(name, "profile-name");
  toolkit::setControlKey(*title, "profile-name");
  _body.pack_start(*title, Gtk::PACK_SHRINK);
  // The person's own name gets a second line only when an alias differs from it. Alias "Lan VP"
  // with name "Nguyễn Lan" shows both; an alias equal to the name adds no line.
  if (!person.alias.empty() && !person.name.empty() && person.alias != person.name && !person.deleted) {
    _body.pack_start(*centred(person.name, "profile-own-name"), Gtk::PACK_SHRINK);
  }
  if (!person.username.empty()) {
    const std::string handle = "@" + person.username;
    auto* chip = Gtk::make_managed<chat::CopyChip>(_state.environment().clock(), handle, handle);
    chip->set_halign(Gtk::ALIGN_CENTER);
    chip->set_margin_top(6);
    toolkit::setControlKey(*chip, "profile-username");
    _body.pack_start(*chip, Gtk::PACK_SHRINK);
  }
  // The time is read from the environment's clock at each build, so the presence line is as fresh
  // as the last rebuild.
  const auto now = Instant(std::chrono::milliseconds(_state.environment().clock().wallMs()));
  const std::string presence = personStatusText(person, now);
  if (!presence.empty()) {
    Gtk::Label* line = centred(presence, person.status.online ? "profile-online" : "profile-seen");
    line->set_margin_top(6);
    toolkit::setControlKey(*line, "profile-presence");
    _body.pack_start(*line, Gtk::PACK_SHRINK);
  }
  if (!person.about.empty()) {
    Gtk::Label* about = centred(person.about, nullptr);
    about->set_margin_top(8);
    toolkit::setControlKey(*about, "profile-about");
    _body.pack_start(*about, Gtk::PACK_SHRINK);
  }
  // A deleted account keeps its picture, name and texts but gets no message or call button.
  if (person.deleted) return;

  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  buttons->set_halign(Gtk::ALIGN_CENTER);
  buttons->set_margin_top(16);
  auto button = [](const char* icon, const std::string& text, const char* style, const std::string& key, int width) {
    auto* made = Gtk::make_managed<Gtk::Button>();
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    line->set_halign(Gtk::ALIGN_CENTER);
    line->pack_start(*groupGlyph(icon), Gtk::PACK_SHRINK);
    line->pack_start(*Gtk::make_managed<Gtk::Label>(text), Gtk::PACK_SHRINK);
    made->add(*line);
    made->get_style_context()->add_class(style);
    made->set_size_request(width, 44);
    // The button holds a box with a glyph and a label, so its accessible name is given explicitly.
    made->get_accessible()->set_name(text);
    toolkit::setControlKey(*made, key);
    return made;
  };
  Gtk::Button* message = button("chat_bubble", std::string(tr("Nhắn tin")), "group-filled", "profile-message", 160);
  // Without a callback the button just closes the profile; openPersonProfile relies on this.
  message->signal_clicked().connect([this] {
    if (_message) {
      _message();
    } else {
      _closeSelf();
    }
  });
  buttons->pack_start(*message, Gtk::PACK_SHRINK);
  const Account* me = _state.user();
  // Checked at every build: there must be a signed-in account with the calls feature and a call
  // controller, so the button can come or go with a state change.
  if (me != nullptr && me->features.calls && _state.calls().callController() != nullptr) {
    Gtk::Button* call = button("call", std::string(tr("Gọi")), "group-outlined", "profile-call", 120);
    call->signal_clicked().connect([this] { _call(); });
    buttons->pack_start(*call, Gtk::PACK_SHRINK);
  }
  _body.pack_start(*buttons, Gtk::PACK_SHRINK);
}

void PersonProfileScreen::_buildShared(const PersonInfo&) {
  Gtk::Label* heading = groupLabel(std::string(tr("Tệp và liên kết đã chia sẻ")), "profile-section");
  // get_text() gives a Glib::ustring, whose uppercase() works on whole characters, so "ệ" becomes
  // "Ệ". Changing the bytes of a std::string one by one would miss the accented letters.
  heading->set_text(heading->get_text().uppercase());
  heading->set_margin_top(22);
  heading->set_margin_bottom(8);
  _body.pack_start(*heading, Gtk::PACK_SHRINK);

  auto* tabs = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
  tabs->set_homogeneous(true);
  // The first of each pair is the key used everywhere else: for _tab, for the maps and sets of
  // SharedPages and for the request to the server. Only the second is translated.
  const std::pair<const char*, std::string> kinds[] = {{"media", std::string(tr("Ảnh & video"))},
                                                       {"files", std::string(tr("Tệp"))},
                                                       {"links", std::string(tr("Liên kết"))}};
  for (const auto& [kind, text] : kinds) {
    auto* tab = Gtk::make_managed<Gtk::Button>(text);
    tab->get_style_context()->add_class("profile-tab");
    if (_tab == kind) tab->get_style_context()->add_class("current");
    toolkit::setControlKey(*tab, std::string("profile-shared-") + kind);
    tab->signal_clicked().connect([this, which = std::string(kind)] { selectTab(which); });
    tabs->pack_start(*tab, Gtk::PACK_EXPAND_WIDGET);
  }
  _body.pack_start(*tabs, Gtk::PACK_SHRINK);

  auto* list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  list->set_margin_top(8);
  auto loaded = _shared.pages.find(_tab);
  // Failure is tested before absence, because a failed kind has no entry in pages either and would
  // otherwise show the spinner with no way to retry.
  if (_shared.failed.contains(_tab)) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    row->pack_start(*groupLabel(std::string(tr("Chưa tải được, thử lại")), "group-muted"), Gtk::PACK_EXPAND_WIDGET);
    auto* retry = Gtk::make_managed<Gtk::Button>(std::string(tr("Thử lại")));
    retry->get_style_context()->add_class("group-text");
    toolkit::setControlKey(*retry, "profile-shared-retry");
    retry->signal_clicked().connect([this] { _loadShared(_tab); });
    row->pack_end(*retry, Gtk::PACK_SHRINK);
    list->pack_start(*row, Gtk::PACK_SHRINK);
  } else if (loaded == _shared.pages.end()) {
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->set_size_request(20, 20);
    spinner->set_halign(Gtk::ALIGN_CENTER);
    spinner->start();
    toolkit::setControlKey(*spinner, "profile-shared-loading");
    list->pack_start(*spinner, Gtk::PACK_SHRINK);
  } else if (const std::vector<const ChatMessage*> rows = _shared.shown(_tab); rows.empty()) {
    Gtk::Label* empty = centred(std::string(tr("Chưa có gì ở đây.")), "group-muted");
    empty->set_margin_top(12);
    empty->set_margin_bottom(12);
    toolkit::setControlKey(*empty, "profile-shared-empty");
    list->pack_start(*empty, Gtk::PACK_SHRINK);
  } else {
    for (const ChatMessage* message : rows) list->pack_start(*_messageRow(*message), Gtk::PACK_SHRINK);
    if (_shared.more.contains(_tab)) {
      auto* more = Gtk::make_managed<Gtk::Button>(std::string(tr("Xem thêm")));
      more->get_style_context()->add_class("group-text");
      more->set_halign(Gtk::ALIGN_CENTER);
      // _moreShared rebuilds the page when it starts and when it ends, and this line turns the
      // button off and on again.
      more->set_sensitive(!_loadingMore);
      toolkit::setControlKey(*more, "profile-shared-more");
      more->signal_clicked().connect([this] { _steps.add(_moreShared()); });
      list->pack_start(*more, Gtk::PACK_SHRINK);
    }
  }
  _body.pack_start(*list, Gtk::PACK_SHRINK);
}

// Whether the message has a file decides the kind of row, not the tab that is open. A link row
// opens its link outside the app; a file row closes the profile and goes to the message in the
// chat.
Gtk::Widget* PersonProfileScreen::_messageRow(const ChatMessage& message) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->get_style_context()->add_class("group-flat");
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  row->set_margin_top(6);
  row->set_margin_bottom(6);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  texts->set_valign(Gtk::ALIGN_CENTER);
  const std::string id = std::to_string(message.id);
  if (!message.file) {
    row->pack_start(*groupGlyph("link", "profile-row-icon"), Gtk::PACK_SHRINK);
    Gtk::Label* text = groupLabel(message.text, "group-title", false);
    text->set_line_wrap(true);
    // A long link has no spaces to break at, so breaking inside a word is allowed. The line limit
    // below works together with wrapping and the ellipsis: the text takes two lines at most and is
    // then cut.
    text->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    text->set_lines(2);
    text->set_ellipsize(Pango::ELLIPSIZE_END);
    texts->pack_start(*text, Gtk::PACK_SHRINK);
    texts->pack_start(*groupLabel(dayText(message.date), "profile-date"), Gtk::PACK_SHRINK);
    toolkit::setControlKey(*button, "profile-link-" + id);
    if (std::optional<std::string> link = sharedLink(message.text)) {
      button->signal_clicked().connect([this, url = *link] { _steps.add(openExternally(url)); });
    } else {
      // Nothing to open: the row shows the text and does not react.
      button->set_sensitive(false);
    }
  } else {
    row->pack_start(*groupGlyph(fileIcon(message.file->kind), "profile-row-icon"), Gtk::PACK_SHRINK);
    texts->pack_start(*groupLabel(message.file->name, "group-title"), Gtk::PACK_SHRINK);
    texts->pack_start(*groupLabel(chat::sizeLabel(message.file->size) + " · " + dayText(message.date), "profile-date"),
                      Gtk::PACK_SHRINK);
    toolkit::setControlKey(*button, "profile-file-" + id);
    // The handler gets the id and not the message, because a later page or a first load can change
    // the list that the message lives in.
    const int64_t at = message.id;
    button->signal_clicked().connect([this, at] {
      const int64_t chat = person().id;
      // Closing can end this screen, so the state is reached through a local reference instead of
      // through the _state field afterwards.
      AppState& state = _state;
      _closeSelf();
      state.sections().requestOpen(chat, at);
    });
  }
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  button->add(*row);
  return button;
}

// Finds the groups in common from the chats and member lists already in the state, with no
// request. A group missing from the user's own chat list does not appear.
void PersonProfileScreen::_buildGroups(const PersonInfo& person) {
  // These pointers lead into the state's chat list and are used only during this build; the
  // handler below copies the id.
  std::vector<const BotInfo*> groups;
  for (const ChatSummary& row : _state.chatsState().chats()) {
    // Either sign is enough to count as a group, the record's flag or the form of its id.
    if (!row.info.isGroup && !isGroupChat(row.info.id)) continue;
    const bool member = std::any_of(row.info.members.begin(), row.info.members.end(),
                                    [&](const Member& m) { return m.id == person.id; });
    if (member) groups.push_back(&row.info);
  }
  if (groups.empty()) return;
  Gtk::Label* heading = groupLabel(std::string(tr("Nhóm chung")), "profile-section");
  heading->set_text(heading->get_text().uppercase());
  heading->set_margin_top(22);
  heading->set_margin_bottom(8);
  _body.pack_start(*heading, Gtk::PACK_SHRINK);
  for (const BotInfo* group : groups) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->get_style_context()->add_class("group-flat");
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    row->set_margin_top(4);
    row->set_margin_bottom(4);
    auto* face = Gtk::make_managed<Avatar>(
        _avatars, Avatar::Inputs{.id = group->id, .name = group->name(), .avatar = group->avatar, .size = 40, .group = true});
    face->set_size_request(40, 40);
    row->pack_start(*face, Gtk::PACK_SHRINK);
    row->pack_start(*groupLabel(group->name(), "group-title"), Gtk::PACK_EXPAND_WIDGET);
    button->add(*row);
    button->get_accessible()->set_name(group->name());
    // Turns the negative chat id back into the group's own number: an id of -(kGroupChatBase + 7)
    // gives "profile-group-7".
    toolkit::setControlKey(*button, "profile-group-" + std::to_string(-group->id - kGroupChatBase));
    const int64_t chat = group->id;
    button->signal_clicked().connect([this, chat] {
      AppState& state = _state;
      _closeSelf();
      state.sections().requestOpen(chat);
    });
    _body.pack_start(*button, Gtk::PACK_SHRINK);
  }
}

Gtk::Button* PersonProfileScreen::_actionRow(const char* icon, const std::string& text, bool danger,
                                             const std::string& key, std::function<void()> action) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->get_style_context()->add_class("group-flat");
  if (danger) button->get_style_context()->add_class("group-danger");
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 14);
  line->set_margin_top(10);
  line->set_margin_bottom(10);
  line->set_margin_start(4);
  // A danger row passes no class for its glyph and label. "profile-row-icon" sets a teal colour of
  // its own, which would win over the one inherited from the button.
  line->pack_start(*groupGlyph(icon, danger ? nullptr : "profile-row-icon"), Gtk::PACK_SHRINK);
  line->pack_start(*groupLabel(text, danger ? nullptr : "group-title"), Gtk::PACK_EXPAND_WIDGET);
  button->add(*line);
  button->get_accessible()->set_name(text);
  toolkit::setControlKey(*button, key);
  button->signal_clicked().connect([this, action = std::move(action)] {
    // The rows ignore taps while a relation action runs.
    if (!_busy) action();
  });
  _body.pack_start(*button, Gtk::PACK_SHRINK);
  return button;
}

void PersonProfileScreen::_buildActions(const PersonInfo& person) {
  const int64_t id = person.id;
  const std::string name = person.shownName();
  // A deleted account has no contact rows, while the block and report rows below are offered in
  // either case.
  if (!person.deleted) {
    if (person.contact) {
      _actionRow("edit", std::string(tr("Sửa tên liên hệ")), false, "profile-edit-contact",
                 [this] { _steps.add(_editAlias()); });
      _actionRow("person_remove", std::string(tr("Xoá khỏi liên hệ")), false, "profile-remove-contact",
                 [this] { _steps.add(_removeContact()); });
    } else {
      _actionRow("person_add", std::string(tr("Thêm liên hệ")), false, "profile-add-contact",
                 [this, id] { _run([this, id] { return _state.owned(_state.people().addContact(id)); }); });
    }
  }
  // Decides icon, text and colour together: the row has the danger look only when pressing it
  // would block, not when it would lift a block.
  const bool blocked = _state.people().isBlocked(id);
  _actionRow(blocked ? "lock_open" : "block", std::string(blocked ? tr("Bỏ chặn") : tr("Chặn")), !blocked,
             "profile-block", [this, id, name] { _steps.add(toggleBlock(*this, _state, id, false, name, true)); });
  _actionRow("flag", std::string(tr("Báo cáo")), true, "profile-report", [this, id, name] {
    _steps.add(reportFlow(*this, _state, id, name, trf("Báo cáo {name}", {{"name", name}}),
                          ReportTarget{.accountId = id, .chatId = id}));
  });
}

async::Task<void> PersonProfileScreen::_refresh() {
  try {
    // The answer goes to the people state and not into _given, which stays what the opener passed
    // and remains the fallback of person().
    PersonInfo fresh = co_await PeopleApi::person(_state.api(), _given.username);
    _state.people().rememberPerson(fresh);
  } catch (const ApiException&) {
    // The opener's data or the state's copy stays.
  }
}

void PersonProfileScreen::_loadShared(const std::string& kind) {
  // Each kind has its first page loaded once, and not twice at the same time. failed is
  // deliberately not tested, so the retry button gets through.
  if (_shared.pages.contains(kind) || _shared.loading.contains(kind)) return;
  _steps.add(_loadingShared(kind));
}

// kind is taken by value because callers hand over _tab itself, which may name another tab by the
// time the answer arrives.
async::Task<void> PersonProfileScreen::_loadingShared(std::string kind) {
  // The steps end with the screen, so nothing below runs once it is gone.
  _shared.loading.insert(kind);
  // Cleared before the rebuild, so a retry shows the spinner in place of the error row.
  _shared.failed.erase(kind);
  _rebuild();
  try {
    std::vector<ChatMessage> page = co_await MediaApi::shared(_state.api(), _given.id, kind);
    _shared.keep(kind, std::move(page), true);
  } catch (const ApiException& e) {
    // No chat with the person yet is an empty list, not a failure.
    if (e.status == 404 && e.code == "chat_not_found") {
      // An empty first page marks the kind as loaded, so the tab shows its empty note and is not
      // asked for again.
      _shared.keep(kind, {}, true);
    } else {
      _shared.failed.insert(kind);
    }
  }
  _shared.loading.erase(kind);
  _rebuild();
}

// Loads the page before the oldest message held. The one _loadingMore flag covers all tabs, so a
// second request does not start while one is under way, even after a change of tab.
async::Task<void> PersonProfileScreen::_moreShared() {
  const std::string kind = _tab;
  // Worked out afresh at each press. When a page was dropped or failed, the list has not grown, so
  // the next press asks for the same page again.
  const int64_t before = _shared.before(kind);
  if (_loadingMore || before == 0) co_return;
  _loadingMore = true;
  _rebuild();
  try {
    std::vector<ChatMessage> page = co_await MediaApi::shared(_state.api(), _given.id, kind, before);
    // A page that arrives after the user changed tabs is dropped.
    if (_tab == kind) _shared.keep(kind, std::move(page), false);
  } catch (const ApiException& e) {
    // The messages already shown and the mark in more stay as they were, so the button is there
    // for another try.
    toast(*this, e.error, std::nullopt, true);
  }
  _loadingMore = false;
  _rebuild();
}

void PersonProfileScreen::_run(std::function<async::Task<void>()> action) {
  // A second action is dropped, not queued.
  if (_busy) return;
  _steps.add(_running(std::move(action)));
}

// action is a parameter by value, so this coroutine keeps the function and its captures alive
// until the awaited task has ended.
async::Task<void> PersonProfileScreen::_running(std::function<async::Task<void>()> action) {
  _busy = true;
  _rebuild();
  try {
    co_await action();
  } catch (const ApiException& e) {
    toast(*this, e.error, std::nullopt, true);
  } catch (const std::exception& e) {
    // Also an answer that cannot be read: the rows must not stay dead.
    g_warning("people: a contact action failed: %s", e.what());
    toast(*this, std::string(tr("Có lỗi ngoài dự kiến, anh/chị thử lại.")), std::nullopt, true);
  }
  // Reached after success and after either caught failure; while the flag is set, _actionRow
  // ignores presses and _run starts nothing.
  _busy = false;
  _rebuild();
}

async::Task<void> PersonProfileScreen::_removeContact() {
  // Taken once before the question, so the name the user confirms and the id that is removed
  // belong to the same snapshot even if the state changes meanwhile.
  const PersonInfo shown = person();
  const bool yes = co_await confirmInApp(
                       *this, trf("Xoá {name} khỏi liên hệ?", {{"name", shown.shownName()}}),
                       std::string(tr("Tên riêng anh/chị đặt cũng mất. Cuộc trò chuyện vẫn giữ nguyên.")),
                       std::string(tr("Xoá")), ConfirmOptions{.danger = true})
                       .wait();
  if (!yes) co_return;
  const int64_t id = shown.id;
  // _busy is set only from here on, not while the question is open.
  _run([this, id] { return _state.owned(_state.people().removeContact(id)); });
}

async::Task<void> PersonProfileScreen::_editAlias() {
  const PersonInfo shown = person();
  const int64_t id = shown.id;
  // The dialog's callback is given the state and the id rather than this screen, so it does not
  // depend on the screen's fields. Renaming does not go through _run and leaves _busy alone.
  AppState* state = &_state;
  co_await askAlias(*this, shown.alias, shown.name,
                    [state, id](std::string text) { return state->owned(state->people().renameContact(id, std::move(text))); })
      .wait();
}

void PersonProfileScreen::_call() {
  const PersonInfo shown = person();
  const BotInfo* known = _state.chatsState().bots().find(shown.id);
  // A person with a chat record is called with a copy of it. For anyone else a record is built
  // from the person's data and stored under the same id before the call is placed, so lookups
  // during the call can find it.
  BotInfo peer = known != nullptr ? *known : BotInfo::fromPerson(shown.toJson());
  if (known == nullptr) _state.chatsState().bots().set(peer);
  // Only this outcome is reported here; the others pass without a message from this screen.
  if (calls::placeCall(_state.calls().callController(), false, {}, peer, &shown) == calls::PlaceCallOutcome::notTakingCalls) {
    toast(*this, trf("{name} chưa nhận cuộc gọi từ bạn", {{"name", shown.shownName()}}), std::nullopt, true);
  }
}

void PersonProfileScreen::_closeSelf() {
  toolkit::Route* route = toolkit::Route::of(*this);
  // pop() removes the top route, whichever it is. Requiring this one to be current keeps a late or
  // repeated press from closing something else, and outside a navigator the call does nothing.
  if (route == nullptr || route->navigator() == nullptr || !route->isCurrent()) return;
  route->navigator()->pop();
}

async::Deferred<void> openPersonProfile(Gtk::Widget& context, AppState& state, PersonInfo person,
                                        AvatarSources avatars) {
  // The builder holds its own copies of the person and the avatar sources, but only a reference to
  // the state, which must therefore outlive the panel.
  return showPanel(context, [&state, person, avatars](bool asPanel) -> std::unique_ptr<Gtk::Widget> {
    // "Nhắn tin" closes the panel: the person chat is already open behind it.
    auto screen = std::make_unique<PersonProfileScreen>(state, person, asPanel, std::function<void()>{}, avatars);
    return screen;
  });
}

}  // namespace plimo
