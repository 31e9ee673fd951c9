#pragma once

// A bot's info page: its profile, the quota of the AI provider account it runs on, and the report
// and block actions. The usage card loads once when it starts and again only from its refresh
// button; a 30 s tick moves its ages, staleness and countdowns on.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <gtkmm/box.h>

#include "app/async/change_watch.h"
#include "app/async/clock.h"
#include "app/controls/avatar_view.h"
#include "app/controls/palette_follower.h"
#include "app/controls/shown_ticker.h"
#include "app/async/task.h"
#include "app/records/usage_report.h"

namespace plimo {
class AppState;
}

namespace plimo::chat {

class BotUsageCard : public Gtk::Box {
 public:
  static constexpr int64_t kStaleSeconds = 1800;
  // `state` outlives the card.
  BotUsageCard(AppState& state, int64_t chatId);
  ~BotUsageCard() override;

  const std::optional<UsageReport>& report() const { return _report; }
  bool loading() const { return _loading; }
  // The 30 s tick, also for tests.
  void tick();

 private:
  async::Task<void> _load();
  void _draw();

  AppState& _state;
  const int64_t _chat;
  std::optional<UsageReport> _report;
  bool _loading = false;
  ShownTicker _ticker;  // the shared minute ticker, while shown
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  // Drawn again in a new palette from the report it holds.
  PaletteFollower _palette{*this, [this] { _draw(); }};
};

class BotInfoScreen : public Gtk::Box {
 public:
  // `onClose` closes the page (none: no close button).
  // Without a picture loader in `avatars` the bot's avatar is its letter tile.
  BotInfoScreen(AppState& state, int64_t chatId, std::function<void()> onClose, AvatarSources avatars = {});
  ~BotInfoScreen() override;
  int64_t wakes() const { return _wakes; }  // test seam

 private:
  void _changed();
  void _build();

  AppState& _state;
  const int64_t _chat;
  std::function<void()> _onClose;
  AvatarSources _avatars;
  std::optional<bool> _builtBlocked;
  bool _builtLoaded = false;
  // Kept across the page's builds, so that it loads once.
  std::unique_ptr<BotUsageCard> _usage;
  // The core of the state (the bot's profile) and the people (blocked or not): no other area wakes the page.
  async::ChangeWatch _stateChanged;
  int64_t _wakes = 0;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  // The page's colours are built in from the palette: built again for a new one.
  PaletteFollower _palette{*this, [this] { _build(); }};
};

// Opens the page of the bot chat `chatId` over `context`: a dialog on a wide window, a page on a
// narrow one.
void openBotInfo(Gtk::Widget& context, AppState& state, int64_t chatId, AvatarSources avatars = {});

}  // namespace plimo::chat
