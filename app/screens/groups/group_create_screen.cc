/*
 * Collects a title, members and an optional lead bot and sends them as one createGroup request.
 * The picker reports through _pickedChanged, which drops a lead bot that is no longer picked and
 * refills the combo box from _picked. The close button, the mouse's Back, the drag and a refused
 * pop all meet in close(), whose step asks about unsaved input. That step and _create run on
 * _steps, held apart by _busy and _asking, and both end in _leave, which sets _leaving so that
 * canPop lets the screen go although its input is still there.
 */
#include "app/screens/groups/group_create_screen.h"

#include <gtkmm/adjustment.h>

#include <algorithm>
#include <exception>
#include <utility>

#include "app/controls/confirm_in_app.h"
#include "app/controls/rune_limit.h"
#include "app/controls/toast.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/screens/groups/group_failure.h"
#include "app/screens/groups/group_styles.h"
#include "app/screens/settings/show_panel.h"
#include "app/state/app_state.h"
#include "app/state/groups/groups_state.h"
#include "toolkit/control_key.h"
#include "toolkit/navigator.h"

namespace plimo {

bool DirtyBackDrag::start() {
  _sum = 0;
  return _accepts();
}

// With a width of 400, a drag that ends at 201 closes, one that ends at 200 closes only when
// faster than 400 per second to the right, and one that ends left of its start does not close at
// any speed. The lower bound of 1 keeps the thresholds above zero for a widget without a width
// yet. The sum is cleared before _close runs, so the next drag starts from nothing.
void DirtyBackDrag::end(double velocityX) {
  const double width = std::max(1, _width());
  const double sum = _sum;
  _sum = 0;
  if (sum > width / 2 || (sum > 0 && velocityX > width)) _close();
}

GroupCreateScreen::GroupCreateScreen(AppState& state, bool asPanel, Created created, AvatarSources avatars)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      _state(state),
      _asPanel(asPanel),
      _created(std::move(created)),
      _title(AppTextFieldOptions{
          .key = "group-title",
          .hint = std::string(tr("Tên nhóm")),
          .autofocus = true,
          .onChanged = [this](const std::string&) { _refresh(); },
          .inputFormatters = {std::make_shared<RuneLimit>(kGroupTitleRunes)}}),
      _picker(state, _picked, [this] { _pickedChanged(); }, {}, avatars),
      _drag([this] { return dirty() && !_busy; }, [this] { return get_allocated_width(); }, [this] { close(); }) {
  installGroupStyles();
  get_style_context()->add_class("group-screen");
  toolkit::setControlKey(*this, "group-create-screen");
  const std::string heading(tr("Tạo nhóm"));
  get_accessible()->set_name(heading);

  _close.add(*groupGlyph(_asPanel ? "close" : "arrow_back", "group-bar-icon"));
  _close.set_relief(Gtk::RELIEF_NONE);
  _close.get_style_context()->add_class("group-icon-button");
  const std::string closeName = _asPanel ? std::string(tr("Đóng")) : std::string(tr("Quay lại"));
  _close.set_tooltip_text(closeName);
  _close.get_accessible()->set_name(closeName);
  toolkit::setControlKey(_close, "group-create-close");
  _close.signal_clicked().connect([this] { close(); });
  _heading.set_text(heading);
  _heading.set_xalign(0);
  _heading.get_style_context()->add_class("group-bar-title");
  const std::string create(tr("Tạo"));
  _createButton.set_label(create);
  _createButton.get_accessible()->set_name(create);
  _createButton.get_style_context()->add_class("group-filled");
  _createButton.set_valign(Gtk::ALIGN_CENTER);
  toolkit::setControlKey(_createButton, "group-create");
  _createButton.signal_clicked().connect([this] { _steps.add(_create()); });
  _bar.set_margin_top(8);
  _bar.set_margin_bottom(8);
  _bar.set_margin_start(8);
  _bar.set_margin_end(16);
  _bar.pack_start(_close, Gtk::PACK_SHRINK);
  _bar.pack_start(_heading, Gtk::PACK_EXPAND_WIDGET);
  _bar.pack_end(_createButton, Gtk::PACK_SHRINK);
  _column.pack_start(_bar, Gtk::PACK_SHRINK);

  _list.set_margin_start(16);
  _list.set_margin_end(16);
  _list.set_margin_bottom(24);
  _list.pack_start(_title, Gtk::PACK_SHRINK);
  _list.pack_start(_picker, Gtk::PACK_SHRINK);
  _leaderBox.pack_start(*groupLabel(std::string(tr("Bot trưởng nhóm")), "group-section"), Gtk::PACK_SHRINK);
  toolkit::setControlKey(_leaders, "group-leader");
  _leaders.get_accessible()->set_name(std::string(tr("Bot trưởng nhóm")));
  _leaders.set_hexpand(true);
  _leaders.signal_changed().connect([this] {
    // Refilling the list can fire this signal too. Without the guard _rebuildLeaders would clear
    // _leader while it still needs it to find the active row.
    if (_fillingLeaders) return;
    const int row = _leaders.get_active_row_number();
    // Row 0 is the "Không có" entry and -1 means no row, so both stand for no lead bot. The bots
    // start at row 1: row 2 is _leaderIds[1].
    if (row <= 0 || static_cast<size_t>(row) > _leaderIds.size()) {
      _leader.reset();
    } else {
      _leader = _leaderIds[static_cast<size_t>(row - 1)];
    }
    _refresh();
  });
  _leaderBox.pack_start(_leaders, Gtk::PACK_SHRINK);
  Gtk::Label* hint = groupLabel(
      std::string(tr("Trưởng nhóm là bot nhận việc của anh/chị rồi @ các bot khác để giao tiếp.")), "group-hint", false);
  hint->set_line_wrap(true);
  _leaderBox.pack_start(*hint, Gtk::PACK_SHRINK);
  // Shown only with a bot picked, whatever shows the screen.
  _leaderBox.show_all();
  _leaderBox.set_no_show_all(true);
  _list.pack_start(_leaderBox, Gtk::PACK_SHRINK);
  _scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _scroll.set_vexpand(true);
  _scroll.add(_list);
  // Moving the focus to a control outside the visible part scrolls it into view.
  _list.set_focus_vadjustment(_scroll.get_vadjustment());
  _column.pack_start(_scroll, Gtk::PACK_EXPAND_WIDGET);
  // The screen's own window, so the presses over it (the mouse's Back, a touch drag) reach it.
  _events.add(_column);
  _events.add_events(Gdk::BUTTON_PRESS_MASK);
  _events.signal_button_press_event().connect(sigc::mem_fun(*this, &GroupCreateScreen::_pressed));
  pack_start(_events, Gtk::PACK_EXPAND_WIDGET);
  _dragHelper = std::make_unique<toolkit::DragHelper>(
      _events, toolkit::DragPointers::TouchAndPen,
      toolkit::DragHelper::Handlers{
          .start = [this](double, double) { return _drag.start(); },
          .update = [this](double dx, double) { _drag.update(dx); },
          .end = [this](toolkit::VelocityTracker::Velocity velocity) { _drag.end(velocity.x); },
          .cancel = [this] { _drag.cancel(); },
      });
  signal_hierarchy_changed().connect(sigc::hide(sigc::mem_fun(*this, &GroupCreateScreen::_followRoute)));
  show_all();
  // The leader box is still visible from its own show_all; with no bot picked yet, this call hides
  // it.
  _rebuildLeaders();
  _refresh();
}

// The drag helper goes first, while _events, which it was given, and _drag, which its handlers
// call, still exist.
GroupCreateScreen::~GroupCreateScreen() {
  _dragHelper.reset();
}

// The title counts untrimmed, so a single space already makes the screen ask before closing,
// although _create would turn it down as an empty name.
bool GroupCreateScreen::dirty() const { return !_title.text().empty() || !_picked.empty() || _leader.has_value(); }

// _leaving comes first because the fields keep their input after a successful create or an agreed
// discard: dirty() would still hold and refuse the screen's own pop.
bool GroupCreateScreen::canPop() const { return _leaving || (!dirty() && !_busy); }

// A refused pop turns into the question. When another page lies on top, nothing is asked from
// beneath it.
void GroupCreateScreen::popInvoked(bool didPop) {
  if (!didPop && _current()) close();
}

void GroupCreateScreen::_followRoute() {
  followRouteOf(*this);
}

// A screen without a route counts as current, so it can still ask; _leave then finds nothing to
// pop. The cast is there because Route::of takes a widget that is not const.
bool GroupCreateScreen::_current() const {
  toolkit::Route* route = toolkit::Route::of(const_cast<GroupCreateScreen&>(*this));
  return route == nullptr || route->isCurrent();
}

bool GroupCreateScreen::_pressed(GdkEventButton* event) {
  // X numbers the mouse's Back button 8; over this screen it is this screen's way out.
  constexpr guint kMouseBack = 8;
  if (event->type != GDK_BUTTON_PRESS || event->button != kMouseBack) return false;
  close();
  return true;
}

// Locks the input for the length of the request. The create button does not depend on the title:
// an empty one is answered by the toast in _create.
void GroupCreateScreen::_refresh() {
  _close.set_sensitive(!_busy);
  _createButton.set_sensitive(!_busy);
  _title.set_sensitive(!_busy);
  _picker.set_sensitive(!_busy);
  _leaders.set_sensitive(!_busy);
}

// The lead bot must be one of the picked bots, or the request would name a leader missing from its
// own member list. It is dropped before the refill, which selects the row by _leader.
void GroupCreateScreen::_pickedChanged() {
  if (_leader && std::none_of(_picked.begin(), _picked.end(),
                              [&](const Member& m) { return m.isBot && m.id == *_leader; })) {
    _leader.reset();
  }
  _rebuildLeaders();
  _refresh();
}

// Keeps _leaderIds in step with the rows after the first. With a person, bot 7 and bot 9 picked
// and _leader at 9, the ids become {7, 9} and the active row is 2, the size of the list just after
// 9 went in. Without a match row 0 stays active.
void GroupCreateScreen::_rebuildLeaders() {
  _fillingLeaders = true;
  _leaders.remove_all();
  _leaderIds.clear();
  _leaders.append(std::string(tr("Không có")));
  int active = 0;
  for (const Member& member : _picked) {
    if (!member.isBot) continue;
    _leaderIds.push_back(member.id);
    _leaders.append(member.name + " (@" + member.username + ")");
    if (_leader && *_leader == member.id) active = static_cast<int>(_leaderIds.size());
  }
  _leaders.set_active(active);
  _fillingLeaders = false;
  _leaderBox.set_visible(!_leaderIds.empty());
}

async::Task<void> GroupCreateScreen::_create() {
  if (_busy) co_return;
  const std::string title(kit::trim(_title.text()));
  if (title.empty()) {
    toast(*this, std::string(tr("Nhóm cần có tên.")));
    co_return;
  }
  // Set before the first wait, so a second click on the button returns at the top and makes no
  // second group.
  _busy = true;
  _refresh();
  std::vector<int64_t> members;
  for (const Member& member : _picked) members.push_back(member.id);
  std::optional<BotInfo> made;
  try {
    made = co_await _state.owned(_state.groups().createGroup(title, _leader, std::move(members)));
  } catch (const std::exception& e) {
    // Also an answer that cannot be read: the input stays and the screen must not stay busy.
    toast(*this, groupFailureText(e));
  }
  _busy = false;
  _refresh();
  if (!made) co_return;
  // The callback may open the chat, which pushes routes: the screen leaves first.
  Created created = _created;
  // From here on only locals are used: the pop may take the screen away, and _created with it.
  _leave();
  if (created) created(*made);
}

void GroupCreateScreen::close() {
  if (_busy || _asking) return;
  _steps.add(_closeStep());
}

async::Task<void> GroupCreateScreen::_closeStep() {
  if (_busy || _asking || !_current()) co_return;
  if (dirty()) {
    // Keeps a second way out from opening a second question while this one is on screen. It is
    // cleared on an exception as well, or close() would do nothing from then on.
    _asking = true;
    bool discard = false;
    try {
      discard = co_await confirmInApp(*this, std::string(tr("Bỏ thay đổi?")),
                                      std::string(tr("Những gì vừa sửa sẽ không được lưu.")), std::string(tr("Bỏ")),
                                      ConfirmOptions{.cancel = std::string(tr("Tiếp tục")), .danger = true})
                    .wait();
    } catch (...) {
      _asking = false;
      throw;
    }
    _asking = false;
    // Busy is tested again because the answer may come long after the question was put.
    if (!discard || _busy) co_return;
  }
  _leave();
}

// _leaving is set only once the pop is certain to be called, because from then on canPop allows a
// pop whatever has been typed.
void GroupCreateScreen::_leave() {
  toolkit::Route* route = toolkit::Route::of(*this);
  if (route == nullptr || route->navigator() == nullptr || !route->isCurrent()) return;
  _leaving = true;
  route->navigator()->pop();
}

async::Deferred<void> openGroupCreate(Gtk::Widget& context, AppState& state, GroupCreateScreen::Created created,
                                      AvatarSources avatars) {
  // The state is captured by reference and must outlive the panel; the callback is copied into the
  // screen.
  return showPanel(context, [&state, created = std::move(created), avatars](bool asPanel) -> std::unique_ptr<Gtk::Widget> {
    return std::make_unique<GroupCreateScreen>(state, asPanel, created, avatars);
  });
}

}  // namespace plimo
