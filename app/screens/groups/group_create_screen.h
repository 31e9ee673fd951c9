#pragma once

// The group creation screen: a title, the members picked with the member picker and, when a bot is
// among them, the lead bot. Once the server made the group the screen closes and hands the group to
// its opener. While anything is typed, picked or chosen, every way out (the close button, Escape, a
// pop of its route, the touch drag back, the mouse's Back button) first asks "Bỏ thay đổi?".

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/comboboxtext.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/controls/app_text_field.h"
#include "app/controls/avatar_view.h"
#include "app/records/bot_info.h"
#include "app/records/member.h"
#include "app/screens/groups/member_picker.h"
#include "toolkit/gesture_drag.h"
#include "toolkit/route.h"

namespace plimo {

class AppState;

inline constexpr size_t kGroupTitleRunes = 64;

// The drag back over a screen with unsaved input: it takes a touch or pen drag only while `accepts`
// holds, adds up the horizontal movement, and at the release runs `close` when the drag went past
// half the width, or went right at more than one width per second.
class DirtyBackDrag {
 public:
  DirtyBackDrag(std::function<bool()> accepts, std::function<int()> width, std::function<void()> close)
      : _accepts(std::move(accepts)), _width(std::move(width)), _close(std::move(close)) {}
  bool start();
  void update(double dx) { _sum += dx; }
  void end(double velocityX);
  void cancel() { _sum = 0; }

 private:
  std::function<bool()> _accepts;
  std::function<int()> _width;
  std::function<void()> _close;
  double _sum = 0;
};

class GroupCreateScreen : public Gtk::Box, private toolkit::PopEntry {
 public:
  using Created = std::function<void(const BotInfo& group)>;

  GroupCreateScreen(AppState& state, bool asPanel, Created created, AvatarSources avatars = {});
  ~GroupCreateScreen() override;

  // Typed (before trimming), picked or chosen.
  bool dirty() const;
  bool busy() const { return _busy; }
  std::optional<int64_t> leader() const { return _leader; }
  const std::vector<Member>& picked() const { return _picked; }
  AppTextField& titleField() { return _title; }
  MemberPicker& picker() { return _picker; }
  DirtyBackDrag& backDrag() { return _drag; }
  // The close button's way out: asks first when dirty.
  void close();

 private:
  bool canPop() const override;
  void popInvoked(bool didPop) override;
  void _followRoute();
  bool _current() const;
  bool _pressed(GdkEventButton* event);
  void _refresh();
  void _pickedChanged();
  void _rebuildLeaders();
  async::Task<void> _create();
  async::Task<void> _closeStep();
  void _leave();

  AppState& _state;
  bool _asPanel;
  Created _created;
  std::vector<Member> _picked;
  std::optional<int64_t> _leader;
  bool _busy = false;
  bool _asking = false;
  bool _leaving = false;
  bool _fillingLeaders = false;

  Gtk::EventBox _events;
  Gtk::Box _column{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box _bar{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button _close;
  Gtk::Label _heading;
  Gtk::Button _createButton;
  Gtk::ScrolledWindow _scroll;
  Gtk::Box _list{Gtk::ORIENTATION_VERTICAL, 12};
  AppTextField _title;
  MemberPicker _picker;
  Gtk::Box _leaderBox{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::ComboBoxText _leaders;
  std::vector<int64_t> _leaderIds;
  DirtyBackDrag _drag;
  std::unique_ptr<toolkit::DragHelper> _dragHelper;
  async::TaskGroup _steps{"groups"};
};

// Opens the creation screen through showPanel near `context`; `created` gets the new group.
async::Deferred<void> openGroupCreate(Gtk::Widget& context, AppState& state, GroupCreateScreen::Created created,
                                      AvatarSources avatars = {});

}  // namespace plimo
