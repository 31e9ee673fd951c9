#pragma once

// The bots the user owns, and the one place to manage them: create one (its token shown once),
// rename it, give it a new token, delete it with its chats and files, open its chat, change its
// picture, copy its @username or id. Server failures read as the server's text: in place of the list
// for a failed load, in the notice strip for a failed delete or new token, in the form otherwise.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/revealer.h>
#include <gtkmm/scrolledwindow.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/clock.h"
#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/controls/avatar_view.h"
#include "app/controls/menu_guard.h"
#include "app/records/bot_info.h"

namespace plimo {

class AppState;

class MyBotsScreen : public Gtk::Box {
 public:
  static constexpr async::Millis kNoticeFor{2600};
  static constexpr int kMaxWidth = 720;

  MyBotsScreen(AppState& state, bool panel, AvatarSources avatars = {});
  ~MyBotsScreen() override;

  // The notice on show, "" for none.
  std::string notice() const;

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  // How every row of one layout lays out, from the list's width.
  struct Fit {
    bool actionsInMenu = false;
    bool withAvatar = true;
    bool chipsStacked = false;
    friend bool operator==(const Fit&, const Fit&) = default;
  };
  struct Row;

  Fit _fitFor(int width) const;
  async::Task<void> _load();
  void _rebuild();
  void _say(const std::string& text);
  void _openChat(const BotInfo& bot);
  void _changeAvatar(const BotInfo& bot);
  async::Task<void> _create();
  async::Task<void> _rename(BotInfo bot);
  async::Task<void> _rotate(BotInfo bot);
  async::Task<void> _delete(BotInfo bot);
  std::unique_ptr<Row> _buildRow(const BotInfo& bot);

  AppState& _state;
  bool _panel;
  AvatarSources _avatars;
  MenuGuard _guard;
  std::optional<std::vector<BotInfo>> _bots;
  std::optional<std::string> _loadError;
  async::Timer _noticeTimer;
  int _width = 0;
  Fit _fit;
  std::map<int64_t, std::unique_ptr<Row>> _rows;

  Gtk::Box _content{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box _bar{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button _close;
  Gtk::Label _title;
  Gtk::Revealer _strip;
  Gtk::Box _stripLine{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label _noticeText;
  Gtk::Overlay _stage;
  Gtk::ScrolledWindow _scroll;
  Gtk::Box _list{Gtk::ORIENTATION_VERTICAL, 10};
  Gtk::Button _createButton;
  async::TaskGroup _steps{"bots"};
};

// The account menu's "Bot của tôi": the screen through showPanel.
async::Deferred<void> openMyBots(Gtk::Widget& context, AppState& state, AvatarSources avatars = {});

}  // namespace plimo
