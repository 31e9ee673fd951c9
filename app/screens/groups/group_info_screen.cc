/*
 * Shows one group with its members and the actions open to the user's role. _inputs takes a
 * snapshot of the state, _changed compares it with the one last built, and _rebuild replaces the
 * whole body when they differ. Changes to the group go through _do, which leaves the request with
 * the state while _running marks the page busy and waits for the outcome. Menu controllers live in
 * _menus across rebuilds, and _guard closes them before their widgets are deleted. When the group
 * disappears _gone takes the page out, except after a quiet removal, where _running closes it.
 */
#include "app/screens/groups/group_info_screen.h"

#include <glibmm/main.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/spinner.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "app/controls/confirm_in_app.h"
#include "app/controls/copy_text.h"
#include "app/controls/home_list_style.h"
#include "app/controls/toast.h"
#include "app/localisation/localisation.h"
#include "app/screens/avatar/avatar_editor.h"
#include "app/screens/avatar/avatar_viewer.h"
#include "app/screens/groups/add_members_dialog.h"
#include "app/screens/groups/group_failure.h"
#include "app/screens/groups/group_styles.h"
#include "app/screens/report/report_flow.h"
#include "app/screens/settings/open_avatar_editor.h"
#include "app/screens/settings/show_panel.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/groups/groups_state.h"
#include "app/state/people/people_state.h"
#include "toolkit/control_key.h"
#include "toolkit/navigator.h"
#include "toolkit/route.h"

namespace plimo {
namespace {

// The group requests screens started, kept by the state so that they run to their end.
struct GroupRequests {
  async::TaskGroup steps{"group"};
};

// Settles `outcome` as `request` ends.
async::Task<void> settle(async::Task<void> request, async::Deferred<void> outcome) {
  // Both ways out settle the outcome. If a failure were not passed on, the screen waiting for it
  // would stay busy for good; caught here, it is thrown again from the wait in _running.
  try {
    co_await std::move(request);
  } catch (...) {
    outcome.reject(std::current_exception());
    co_return;
  }
  outcome.resolve();
}

// A button with an icon glyph and a label, in one of the group styles.
Gtk::Button* iconButton(const char* icon, const std::string& text, const char* style, const std::string& key) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  line->set_halign(Gtk::ALIGN_CENTER);
  line->pack_start(*groupGlyph(icon), Gtk::PACK_SHRINK);
  line->pack_start(*Gtk::make_managed<Gtk::Label>(text), Gtk::PACK_SHRINK);
  button->add(*line);
  button->get_style_context()->add_class(style);
  // The button's child is a box with a glyph and a label, so the accessible name is given by hand.
  button->get_accessible()->set_name(text);
  toolkit::setControlKey(*button, key);
  return button;
}

}  // namespace

// An admin can manage members, see the id and leave, but neither edit the picture nor delete. An
// empty role gives only the right to leave. Exactly one of canDelete and canLeave holds, so a
// caller may test one of them to choose between the two actions.
GroupPowers groupPowers(const std::string& myRole) {
  const bool owner = myRole == "owner";
  const bool admin = myRole == "admin";
  return GroupPowers{.editPicture = owner,
                     .manage = owner || admin,
                     .showId = !myRole.empty(),
                     .canDelete = owner,
                     .canLeave = !owner};
}

// Any role not named here, the empty one included, reads as a plain member.
std::string groupRoleText(const std::string& role) {
  if (role == "owner") return std::string(tr("Chủ nhóm"));
  if (role == "admin") return std::string(tr("Quản trị viên"));
  if (role == "leader") return std::string(tr("Trưởng nhóm"));
  return std::string(tr("Thành viên"));
}

// Lists the menu entries in the order they are shown. Each is a key prefix that _memberMenu
// completes with the user name, so "remove-" becomes "remove-an" for the user name "an". An admin
// looking at a person with the role "member" gets make-admin-, remove-, report- and block-; for
// the lead bot the first entry is make-member- instead. The owner can be neither changed nor
// removed, so that row offers only report- and block-.
std::vector<std::string> memberMenuItems(const std::string& myRole, const Member& member, int64_t selfId) {
  std::vector<std::string> items;
  // Nobody manages, reports or blocks themselves; _memberRow gives this row no menu button either.
  if (member.id == selfId) return items;
  if (groupPowers(myRole).manage && member.role != "owner") {
    if (member.isBot && member.role != "leader") items.emplace_back("make-leader-");
    if (!member.isBot && member.role != "admin") items.emplace_back("make-admin-");
    if (member.role != "member") items.emplace_back("make-member-");
    items.emplace_back("remove-");
  }
  items.emplace_back("report-");
  items.emplace_back("block-");
  return items;
}

GroupInfoScreen::GroupInfoScreen(AppState& state, int64_t chatId, bool asPanel, AvatarSources avatars)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      _state(state),
      _chat(chatId),
      _asPanel(asPanel),
      _avatars(avatars),
      _guard(state.environment().clock()) {
  installGroupStyles();
  // The member menus look like the home screen's menus.
  useHomeListStyle();
  get_style_context()->add_class("group-screen");
  toolkit::setControlKey(*this, "group-info");
  const std::string title(tr("Thông tin nhóm"));
  get_accessible()->set_name(title);

  _close.add(*groupGlyph("close", "group-bar-icon"));
  _close.set_relief(Gtk::RELIEF_NONE);
  _close.get_style_context()->add_class("group-icon-button");
  _close.set_tooltip_text(std::string(tr("Đóng")));
  _close.get_accessible()->set_name(std::string(tr("Đóng")));
  toolkit::setControlKey(_close, "group-info-close");
  _close.signal_clicked().connect(_unlessMenu([this] {
    toolkit::Route* route = toolkit::Route::of(*this);
    if (route != nullptr && route->isCurrent() && route->navigator() != nullptr) route->navigator()->maybePop();
  }));
  _title.set_text(title);
  _title.set_xalign(0);
  _title.get_style_context()->add_class("group-bar-title");
  _bar.set_margin_top(8);
  _bar.set_margin_bottom(8);
  _bar.set_margin_start(8);
  _bar.set_margin_end(16);
  if (_asPanel) _bar.pack_start(_close, Gtk::PACK_SHRINK);
  _bar.pack_start(_title, Gtk::PACK_EXPAND_WIDGET);

  _body.set_margin_start(16);
  _body.set_margin_end(16);
  _body.set_margin_bottom(24);
  _scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroll.set_vexpand(true);
  _scroll.add(_body);
  // A control taking the focus (Tab, an assistive tool) scrolls into view.
  _body.set_focus_vadjustment(_scroll.get_vadjustment());
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  column->pack_start(_bar, Gtk::PACK_SHRINK);
  column->pack_start(_scroll, Gtk::PACK_EXPAND_WIDGET);
  // Escape and a pop close an open member menu first; a press outside one only closes it.
  pack_start(*_guard.keepsRoute(*_guard.escapeCloses(*_guard.covers(*column))), Gtk::PACK_EXPAND_WIDGET);
  show_all();

  auto changed = [this] { _changed(); };
  _stateChanged.watch(_state.coreChanges(), changed);
  _stateChanged.watch(_state.groups().changes(), changed);
  _stateChanged.watch(_state.people().changes(), changed);
  _goneSeen = _state.groups().chatGoneChanged().connect(sigc::mem_fun(*this, &GroupInfoScreen::_gone));
  // A group the state already holds is shown without a request; only an unknown one is fetched.
  if (_state.chatsState().bots().find(_chat) == nullptr) _loadGroup();
  _rebuild();
}

// The sources of calls into the screen are cut first: the watches, the signal for a vanished
// group, then the steps, so that no waiting step wakes up and rebuilds a body being taken down.
// Requests already handed to the state are not cancelled here and run on.
GroupInfoScreen::~GroupInfoScreen() {
  _stateChanged.stop();
  _goneSeen.disconnect();
  _steps.cancelAll();
  _guard.closeAll();
  // The anchors go before the menu controllers they point at.
  for (Gtk::Widget* child : _body.get_children()) delete child;
  // The guard must let go of each controller before _menus frees it.
  for (auto& [id, menu] : _menus) _guard.forget(*menu);
}

// Gathers what a rebuild is decided by. The group is copied rather than pointed at, so a record
// changed in place still differs from the snapshot kept in _built. Blocked members are listed
// separately because that knowledge sits with the people state, not in the group record. When the
// state does not know the group, shown.group stays empty and _rebuild takes the other branch.
GroupInfoScreen::Shown GroupInfoScreen::_inputs() const {
  Shown shown{.busy = _busy, .loading = _loadingGroup, .error = _error};
  if (const BotInfo* group = _state.chatsState().bots().find(_chat)) {
    shown.group = *group;
    for (const Member& member : group->members) {
      if (_state.people().isBlocked(member.id)) shown.blocked.push_back(member.id);
    }
  }
  return shown;
}

// The watched sources also report changes that have nothing to do with this group. Equal snapshots
// then leave the rows, the focus and an open menu alone. _wakes counts every call, whether or not
// it leads to a rebuild.
void GroupInfoScreen::_changed() {
  ++_wakes;
  if (_built && *_built == _inputs()) return;
  _rebuild();
}

// Menus are closed while their anchors still exist; only then are the widgets deleted. The new
// snapshot is stored before building, and the builders read from it, so what is on screen and what
// _changed compares against are the same data.
void GroupInfoScreen::_rebuild() {
  _guard.closeAll();
  // get_children returns a list of its own, so the loop is not disturbed when a deleted child
  // drops out of the body.
  for (Gtk::Widget* child : _body.get_children()) delete child;
  _built = _inputs();
  if (_built->group) {
    _buildGroup(*_built->group);
  } else {
    _buildEmpty(*_built);
  }
  _body.show_all();
}

// Stands in for the group in three cases: a spinner during a load, the text of the last failure,
// or "Không có" when there is neither, as when a load ends without error and the group is still
// not in the bot list. The last two come with the retry button.
void GroupInfoScreen::_buildEmpty(const Shown& shown) {
  auto* centre = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
  centre->set_valign(Gtk::ALIGN_CENTER);
  centre->set_halign(Gtk::ALIGN_CENTER);
  centre->set_margin_top(120);
  if (shown.loading) {
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->set_size_request(32, 32);
    spinner->start();
    toolkit::setControlKey(*spinner, "group-info-loading");
    centre->pack_start(*spinner, Gtk::PACK_SHRINK);
  } else {
    auto* text = Gtk::make_managed<Gtk::Label>(shown.error.value_or(std::string(tr("Không có"))));
    text->set_line_wrap(true);
    text->set_justify(Gtk::JUSTIFY_CENTER);
    text->get_style_context()->add_class("group-muted");
    toolkit::setControlKey(*text, "group-info-error");
    centre->pack_start(*text, Gtk::PACK_SHRINK);
    auto* retry = Gtk::make_managed<Gtk::Button>(std::string(tr("Thử lại")));
    retry->get_style_context()->add_class("group-outlined");
    retry->set_halign(Gtk::ALIGN_CENTER);
    toolkit::setControlKey(*retry, "group-info-retry");
    retry->signal_clicked().connect([this] { _loadGroup(); });
    centre->pack_start(*retry, Gtk::PACK_SHRINK);
  }
  _body.pack_start(*centre, Gtk::PACK_EXPAND_WIDGET);
}

// Everything added here is thrown away at the next rebuild, so no pointer to these widgets is kept
// in the screen.
void GroupInfoScreen::_buildGroup(const BotInfo& group) {
  const GroupPowers powers = groupPowers(group.myRole);

  auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 14);
  header->set_margin_top(8);
  header->set_margin_bottom(16);
  header->pack_start(*_picture(group), Gtk::PACK_SHRINK);
  auto* names = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  names->set_valign(Gtk::ALIGN_CENTER);
  Gtk::Label* name = groupLabel(group.name(), "group-name");
  toolkit::setControlKey(*name, "group-info-title");
  names->pack_start(*name, Gtk::PACK_SHRINK);
  names->pack_start(*groupLabel(trf("{n} thành viên", {{"n", static_cast<int64_t>(group.members.size())}}),
                                "group-muted"),
                    Gtk::PACK_SHRINK);
  header->pack_start(*names, Gtk::PACK_EXPAND_WIDGET);
  _body.pack_start(*header, Gtk::PACK_SHRINK);

  auto* section = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  section->pack_start(*groupLabel(std::string(tr("Thành viên")), "group-section"), Gtk::PACK_EXPAND_WIDGET);
  if (powers.manage) {
    Gtk::Button* add = iconButton("person_add", std::string(tr("Thêm")), "group-text", "group-add-member");
    // _busy is part of the snapshot, so each change of it rebuilds the button with the right
    // state; nothing has to switch it later.
    add->set_sensitive(!_busy);
    add->signal_clicked().connect(_unlessMenu([this] { _steps.add(_add()); }));
    section->pack_end(*add, Gtk::PACK_SHRINK);
  }
  section->set_size_request(-1, 36);
  _body.pack_start(*section, Gtk::PACK_SHRINK);

  if (group.members.empty()) {
    Gtk::Label* none = groupLabel(std::string(tr("Chưa có thành viên")), "group-muted");
    none->set_margin_top(8);
    none->set_margin_bottom(8);
    _body.pack_start(*none, Gtk::PACK_SHRINK);
  }
  for (const Member& member : group.members) _body.pack_start(*_memberRow(group, member), Gtk::PACK_SHRINK);

  _buildSharing(group);

  // An owner can delete but not leave and everyone else the reverse, so this one flag picks the
  // button, its key and, carried into the handler by value, the action.
  const bool remove = powers.canDelete;
  Gtk::Button* end = remove ? iconButton("delete", std::string(tr("Xoá nhóm")), "group-outlined", "group-delete")
                            : iconButton("logout", std::string(tr("Rời nhóm")), "group-outlined", "group-leave");
  end->get_style_context()->add_class("group-danger");
  end->set_margin_top(18);
  end->set_sensitive(!_busy);
  end->signal_clicked().connect(_unlessMenu([this, remove] { _steps.add(_leaveOrDelete(remove)); }));
  _body.pack_start(*end, Gtk::PACK_SHRINK);
}

// The owner gets a picture that opens the editor, all others a button that opens the viewer. Both
// handlers hold copies of the group's data, because they run long after this call and the
// reference points into a snapshot that the next rebuild overwrites.
Gtk::Widget* GroupInfoScreen::_picture(const BotInfo& group) {
  if (groupPowers(group.myRole).editPicture) {
    const BotInfo copy = group;
    auto* editable = Gtk::make_managed<EditableAvatar>(
        _avatars,
        Avatar::Inputs{.id = group.id, .name = group.name(), .avatar = group.avatar, .size = 52, .group = true},
        _unlessMenu([this, copy] {
          openAvatarEditor(*this, _state, _avatars, copy.id, copy.name(), copy.username,
                           AvatarEditorTarget{.avatar = copy.avatar, .groupChatId = copy.id});
        }));
    toolkit::setControlKey(*editable, "group-avatar-edit");
    editable->get_accessible()->set_name(group.name());
    editable->set_valign(Gtk::ALIGN_CENTER);
    return editable;
  }
  const std::string avatar = _state.people().avatarBook().of(group.id, group.avatar);
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->get_style_context()->add_class("group-flat");
  auto* face = Gtk::make_managed<Avatar>(
      _avatars, Avatar::Inputs{.id = group.id, .name = group.name(), .avatar = group.avatar, .size = 52, .group = true});
  face->set_size_request(52, 52);
  button->add(*face);
  button->set_valign(Gtk::ALIGN_CENTER);
  button->get_accessible()->set_name(group.name());
  toolkit::setControlKey(*button, "group-avatar");
  const int64_t id = group.id;
  const std::string name = group.name();
  button->signal_clicked().connect(_unlessMenu([this, avatar, id, name] {
    // A group without a picture has nothing to enlarge, so the click does nothing.
    if (!avatar.empty()) showAvatarViewer(*this, _avatars, avatar, id, name);
  }));
  return button;
}

Gtk::Widget* GroupInfoScreen::_memberRow(const BotInfo& group, const Member& member) {
  const Account* me = _state.user();
  // Without a signed-in user the id falls back to 0, the same value _memberMenu uses, so the row
  // and its menu agree on who the user is.
  const int64_t selfId = me != nullptr ? me->id : 0;
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  row->set_margin_top(6);
  row->set_margin_bottom(6);
  toolkit::setControlKey(*row, "member-" + member.username);
  row->get_accessible()->set_name(member.name);
  auto* face = Gtk::make_managed<Avatar>(
      _avatars, Avatar::Inputs{.id = member.id, .name = member.name, .avatar = member.avatar, .size = 40});
  face->set_size_request(40, 40);
  row->pack_start(*face, Gtk::PACK_SHRINK);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  texts->set_valign(Gtk::ALIGN_CENTER);
  texts->pack_start(*groupLabel(member.name, "group-title"), Gtk::PACK_SHRINK);
  std::string subtitle = "@" + member.username + " · " + groupRoleText(member.role);
  if (_state.people().isBlocked(member.id)) subtitle += " · " + std::string(tr("Đã chặn"));
  Gtk::Label* sub = groupLabel(subtitle, "group-muted");
  toolkit::setControlKey(*sub, "member-role-" + member.username);
  texts->pack_start(*sub, Gtk::PACK_SHRINK);
  row->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  // The user's own row ends here. memberMenuItems returns nothing for it, so a button would open
  // an empty menu.
  if (member.id == selfId) return row;

  // The controller is kept by member id and used again after a rebuild. The map holds it through a
  // pointer, so the raw pointer taken below stays valid when more members are added. Entries of
  // members who have left remain until the screen is destroyed.
  auto& slot = _menus[member.id];
  if (!slot) slot = std::make_unique<toolkit::MenuController>();
  toolkit::MenuController* controller = slot.get();
  auto* more = Gtk::make_managed<Gtk::Button>();
  more->add(*groupGlyph("more_vert", "group-icon"));
  more->set_relief(Gtk::RELIEF_NONE);
  more->get_style_context()->add_class("group-icon-button");
  more->set_valign(Gtk::ALIGN_CENTER);
  more->get_accessible()->set_name(member.name);
  toolkit::setControlKey(*more, "member-menu-" + member.username);
  more->signal_clicked().connect([this, controller] { _guard.toggle(*controller); });
  // The menu hangs from its button, right edges in line, so it opens over the row it belongs to.
  toolkit::MenuAnchor* anchor = _guard.anchor(*controller, _memberMenu(group, member, *controller), *more);
  anchor->setEndAligned(true);
  anchor->set_valign(Gtk::ALIGN_CENTER);
  row->pack_end(*anchor, Gtk::PACK_SHRINK);
  return row;
}

// Turns the prefixes from memberMenuItems into buttons, each with its icon, text and action. The
// role, the blocked state and the member are those at build time; a change in any of them alters
// the snapshot and leads to a new menu.
std::unique_ptr<Gtk::Widget> GroupInfoScreen::_memberMenu(const BotInfo& group, const Member& member,
                                                         toolkit::MenuController& controller) {
  auto menu = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  const Account* me = _state.user();
  const bool blocked = _state.people().isBlocked(member.id);
  toolkit::MenuController* menuController = &controller;
  // Captures by reference, which is fine only because it is called within this function; whatever
  // a click needs later is captured by value in the handler inside.
  auto entry = [&](const std::string& prefix, const char* icon, const std::string& text, bool danger,
                   std::function<void()> action) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    line->pack_start(*groupGlyph(icon), Gtk::PACK_SHRINK);
    line->pack_start(*groupLabel(text, nullptr, false), Gtk::PACK_EXPAND_WIDGET);
    button->add(*line);
    button->get_style_context()->add_class("tile-menu-entry");
    if (danger) button->get_style_context()->add_class("group-danger");
    button->get_accessible()->set_name(text);
    toolkit::setControlKey(*button, prefix + member.username);
    // track_obj ties the delayed call to the screen: if the screen is destroyed before the loop is
    // idle, the action is dropped instead of running on a screen that no longer exists.
    button->signal_clicked().connect([this, menuController, action] {
      menuController->close();
      // The action rebuilds the rows, this button's menu among them: it runs once this handler is over.
      Glib::signal_idle().connect_once(sigc::track_obj([action] { action(); }, *this));
    });
    menu->pack_start(*button, Gtk::PACK_SHRINK);
  };
  const int64_t id = member.id;
  const Member copy = member;
  for (const std::string& item : memberMenuItems(group.myRole, member, me != nullptr ? me->id : 0)) {
    if (item == "make-leader-" || item == "make-admin-" || item == "make-member-") {
      // The prefix decides the role sent: "make-admin-" asks for "admin", and what is neither
      // leader nor admin asks for "member".
      const std::string role = item == "make-leader-" ? "leader" : item == "make-admin-" ? "admin" : "member";
      const std::string text(item == "make-leader-"  ? tr("Đặt làm trưởng nhóm")
                             : item == "make-admin-" ? tr("Đặt làm quản trị viên")
                                                     : tr("Đặt làm thành viên"));
      const char* icon = item == "make-leader-" ? "star" : item == "make-admin-" ? "shield" : "person";
      entry(item, icon, text, false, [this, id, role] { _do([this, id, role] { return _state.groups().setRole(_chat, id, role); }); });
    } else if (item == "remove-") {
      entry(item, "person_remove", std::string(tr("Bỏ khỏi nhóm")), true,
            [this, id] { _do([this, id] { return _state.groups().removeMember(_chat, id); }); });
    } else if (item == "report-") {
      entry(item, "flag", std::string(tr("Báo cáo")), false, [this, copy] {
        // Reporting and blocking run as steps of the screen and not through _do, so they do not
        // set _busy here and they end when the screen does.
        _steps.add(reportFlow(*this, _state, copy.id, copy.name, trf("Báo cáo @{u}", {{"u", copy.username}}),
                              ReportTarget{.accountId = copy.id, .chatId = _chat}));
      });
    } else if (item == "block-") {
      // Label and icon follow the blocked state at build time. The snapshot lists blocked members,
      // so a successful toggle rebuilds the row with the opposite entry.
      entry(item, blocked ? "lock_open" : "block", std::string(blocked ? tr("Bỏ chặn") : tr("Chặn")), false,
            [this, copy] { _steps.add(toggleBlock(*this, _state, copy.id, copy.isBot, copy.name)); });
    }
  }
  menu->show_all();
  return menu;
}

void GroupInfoScreen::_do(std::function<async::Task<void>()> action, bool closeAfter) {
  // The request runs in the state's keeping: closing the screen cuts none of what the user asked
  // (members half added, a leave without its end). The screen only waits for the outcome.
  async::Deferred<void> outcome;
  // The outcome goes to both sides: settle completes it, _running waits on it. If the screen
  // closes first, the request still completes it, with nobody waiting.
  _state.attached<GroupRequests>().steps.add(settle(action(), outcome));
  _steps.add(_running(outcome, closeAfter));
}

async::Task<void> GroupInfoScreen::_running(async::Deferred<void> outcome, bool closeAfter) {
  // The steps end with the screen, so nothing below runs once it is gone.
  _busy = true;
  // The snapshot now differs in its busy flag, so this rebuilds the page with the add and the
  // leave or delete buttons disabled.
  _changed();
  bool done = false;
  try {
    co_await outcome.wait();
    done = true;
  } catch (const std::exception& e) {
    // Also an answer that cannot be read: the screen must not stay busy with every control disabled.
    toast(*this, groupFailureText(e));
  }
  _busy = false;
  _changed();
  // Comes last because the pop may destroy the screen. After a failure the page stays open under
  // the toast, so the user can try again.
  if (done && closeAfter) _closeSelf();
}

// Waits for a question put by this screen and counts it as open meanwhile, which tells _gone that
// popups above the page are its own. The count goes down on an exception too, or a later _gone
// would close popups that belong to someone else.
async::Task<bool> GroupInfoScreen::_dialog(async::Deferred<bool> asked) {
  ++_dialogs;
  bool answer = false;
  try {
    answer = co_await asked.wait();
  } catch (...) {
    --_dialogs;
    throw;
  }
  --_dialogs;
  co_return answer;
}

void GroupInfoScreen::_copy(const std::string& text, const std::string& notice) {
  copyText(text);
  toast(*this, notice);
}

void GroupInfoScreen::_loadGroup() {
  // One load at a time: a further call during a load is dropped, and the running one updates the
  // page when it ends.
  if (_loadingGroup) return;
  _steps.add(_loading());
}

async::Task<void> GroupInfoScreen::_loading() {
  _loadingGroup = true;
  _error.reset();
  _changed();
  try {
    // No result is taken from the call: the group is expected in the state's bot list, where
    // _inputs looks it up.
    co_await _state.owned(_state.groups().refreshGroup(_chat));
  } catch (const std::exception& e) {
    _error = groupFailureText(e);
  }
  // Reached after success and failure alike. If the flag stayed set, the spinner would never go
  // and _loadGroup would ignore every retry.
  _loadingGroup = false;
  _changed();
}

// Acts only on a loud removal of this very chat. The route has to be active but not on top, since
// the group can vanish while the user is on a page opened from here.
void GroupInfoScreen::_gone(const std::optional<ChatGone>& gone) {
  // A quiet removal is the user's own leave or delete from here: the runner closes the screen.
  if (!gone || gone->chatId != _chat || gone->quiet) return;
  toolkit::Route* route = toolkit::Route::of(*this);
  if (route == nullptr || route->navigator() == nullptr || !route->isActive()) return;
  toolkit::Navigator* navigator = route->navigator();
  // Without an open question of its own the screen pops nothing above it. With its add-members
  // dialog on top, the loop pops that one, finds its own route on top and stops, and the page
  // itself is removed below.
  if (_dialogs > 0) {
    // The screen's own dialogs go first, down to the screen or to the first page that is not a popup.
    while (navigator->top() != nullptr && navigator->top() != route && navigator->top()->isPopup() &&
           navigator->canPop()) {
      navigator->pop();
    }
  }
  // On top it pops; under another page it is taken out from beneath it: a page of a group that is
  // gone must not be there to come back to.
  navigator->remove(*route);
}

// If another page was opened meanwhile, or the route is already gone, nothing is popped; a blind
// pop would close the wrong page.
void GroupInfoScreen::_closeSelf() {
  toolkit::Route* route = toolkit::Route::of(*this);
  if (route == nullptr || route->navigator() == nullptr || !route->isCurrent()) return;
  route->navigator()->pop();
}

async::Task<void> GroupInfoScreen::_add() {
  // The record is read only before the dialog opens, since the state may have replaced it by the
  // time the answer comes.
  const BotInfo* group = _state.chatsState().bots().find(_chat);
  if (group == nullptr) co_return;
  std::set<int64_t> excluded;
  for (const Member& member : group->members) excluded.insert(member.id);
  // Shared by the dialog, which fills it, and the request, which reads it after the dialog is
  // gone.
  auto picked = std::make_shared<std::vector<Member>>();
  const bool confirmed = co_await _dialog(askAddMembers(*this, _state, picked, std::move(excluded), _avatars));
  if (!confirmed || picked->empty()) co_return;
  // Starts the request and returns at once; progress and failure are handled by _running.
  _do([this, picked] { return addMembersInOrder(_state, _chat, picked); });
}

// Asks first, with wording for the chosen action, and does nothing on a no. The question goes
// through _dialog, so if the group disappears while it is open, _gone closes it together with the
// page.
async::Task<void> GroupInfoScreen::_leaveOrDelete(bool remove) {
  const std::string title(remove ? tr("Xoá nhóm này?") : tr("Rời nhóm này?"));
  const std::string text(remove ? tr("Mọi tin trong nhóm sẽ mất với tất cả thành viên.")
                                : tr("Anh/chị sẽ không còn thấy tin của nhóm."));
  const std::string label(remove ? tr("Xoá nhóm") : tr("Rời nhóm"));
  const bool yes = co_await _dialog(confirmInApp(*this, title, text, label, ConfirmOptions{.danger = true}));
  if (!yes) co_return;
  if (remove) {
    // The true has _running close the page once the request succeeds; _gone leaves the user's own
    // quiet removal alone, so the page is not taken out twice.
    _do([this] { return _state.groups().deleteGroup(_chat); }, true);
  } else {
    _do([this] { return _state.groups().leaveGroup(_chat); }, true);
  }
}

async::Deferred<void> openGroupInfo(Gtk::Widget& context, AppState& state, int64_t chatId, AvatarSources avatars) {
  // The state is captured by reference and has to outlive the panel; the chat id is copied, so the
  // screen looks the group up itself and can open before the group is loaded.
  return showPanel(context, [&state, chatId, avatars](bool asPanel) -> std::unique_ptr<Gtk::Widget> {
    return std::make_unique<GroupInfoScreen>(state, chatId, asPanel, avatars);
  });
}

}  // namespace plimo
