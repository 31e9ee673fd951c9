#pragma once

// The full board of a bot's plan in one chat: the headline counts, how long ago the bot last changed
// the plan, the progress bar and legend, and the entries in sections (the jobs under no item, one
// section per group, the items finished more than a day ago). Under a tile its action row turns a
// button into an ordinary message to the bot; the options menu hides the plan from the pin bar or
// shows it again, collapses or expands every section and copies the plan as text. The panel keeps no
// plan of its own: it reads the app state on every change and applies the plan rules.

#include <cstdint>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/popover.h>
#include <gtkmm/scrolledwindow.h>

#include "app/async/change_watch.h"
#include "app/appearance/plimo_palette.h"
#include "app/async/clock.h"
#include "app/controls/shown_ticker.h"
#include "app/async/task.h"
#include "app/records/plan_rules.h"
#include "app/records/work_job.h"
#include "app/screens/chat/panel/chat_panel.h"
#include "app/screens/chat/bot/plan_item_tile.h"
#include "toolkit/implicit_animation.h"
#include "toolkit/tick_source.h"

namespace plimo {
class AppState;
}

namespace plimo::chat {

class PlanPanel : public Gtk::Box {
 public:
  struct Hooks {
    std::function<void()> onClose;
    // The ask action: a prefix to finish in the composer.
    std::function<void(const std::string& text)> onAsk;
    // Opens a job's detail beside `link`; none: job ids are plain text.
    std::function<void(const PlanJob& job, const std::string& title, Gtk::Widget& link)> onJob;
  };
  static constexpr int64_t kDoneStep = 50;
  static constexpr async::Millis kHoverDelay{300};
  // Rows built at once; the rest in batches of kBatchRows on idle turns.
  static constexpr int kEagerRows = 40;
  static constexpr int kBatchRows = 40;

  // `state` outlives the panel; `now` gives the plan clock (seconds since the epoch).
  PlanPanel(AppState& state, int64_t chatId, PanelForm form, Hooks hooks, std::function<double()> now);
  ~PlanPanel() override;
  // How many state changes reached the panel.
  int64_t wakes() const { return _wakes; }  // test seam

  PanelForm form() const { return _form; }
  // How many builds of the body ran (a rebuild that found nothing changed does not count).
  int64_t builds() const { return _builds; }
  // Rows still waiting for their idle turn.
  size_t pendingRows() const { return _deferred.size(); }
  // The minute clock's tick, also for tests and benchmarks.
  void minuteChanged();

  // The time counts a minute tick compares: failed, done and cancelled of the summary, and the
  // entries that turned a day old.
  using TimeCounts = std::tuple<int64_t, int64_t, int64_t, int64_t>;
  static TimeCounts timeCounts(const ChatPlan& plan, double now);
  // The meta line: "{bot} · vừa cập nhật · {k} nhóm", ... without the leading separator when the
  // bot has no name.
  static std::string metaText(const std::string& bot, PlanSeconds updated, double now, int64_t groups);

 private:
  struct Inputs {
    std::optional<std::optional<ChatPlan>> plan;
    bool hidden = false;
    bool failed = false;
    std::string bot;
    std::vector<WorkJob> jobs;
    std::map<std::string, std::optional<bool>> marks;
    double hiddenAt = 0;
    bool operator==(const Inputs&) const = default;
  };
  Inputs _inputs() const;
  void _changed();
  void _rebuild(bool force = false);
  void _seekCurrent(const std::string& ref, int attempt);
  void _openJob(const std::string& tile, const PlanJob& job, const std::string& title, Gtk::Widget& link);
  void _closeGoneDetails(const ChatPlan* plan);
  void _clear(Gtk::Box& box);
  void _buildHeader(bool hasPlan);
  void _buildLoading();
  void _buildError();
  void _buildEmpty();
  void _buildPlan(const ChatPlan& plan);
  Gtk::Widget* _summaryBlock(const ChatPlan& plan, const PlanSummary& summary, size_t groups, double now);
  Gtk::Widget* _sectionHeader(const std::string& key, const std::string& title, Argb colour,
                              const std::string& counts, bool collapsed, bool tag);
  Gtk::Widget* _itemTile(const PlanItem& item, const std::string& group, bool chip, bool current);
  Gtk::Widget* _unfiledTile(const UnfiledJob& job, bool current);
  // Gives a tile the panel's clock, hover, tap and job hooks and keeps it by its id.
  Gtk::Widget* _placeTile(const std::string& id, bool current, PlanItemTile::Input in);
  void _addRow(Gtk::Box& rows, std::function<Gtk::Widget*()> make);
  void _scheduleFill();
  bool _collapsed(const std::string& key, const std::optional<PlanCurrent>& current) const;
  void _setCollapsed(const std::string& key, bool collapsed);
  std::optional<std::string> _step(const std::string& jobId) const;
  std::optional<WorkJob> _liveJob(const std::string& jobId) const;
  bool _key(GdkEventKey* event);
  // The section key of the header that holds the keyboard focus, if one does.
  std::optional<std::string> _focusedHeader() const;
  // Gives the focus back to the rebuilt header that had it, once that header is in the panel.
  void _restoreHeaderFocus();
  void _close();

  // Action row and options menu (plan_panel_actions.cc).
  Gtk::Widget* _actions(bool show, bool current, const PlanItem* item, const UnfiledJob* unfiled);
  void _toggle(const std::string& id, bool current);
  void _hovered(const std::string& id, bool entering);
  bool _isOpen(const std::string& id, bool current) const;
  async::Task<void> _confirmThen(std::string title, std::string body, std::string confirmLabel, std::string text);
  async::Task<void> _post(std::string text);
  Gtk::Widget* _menuButton(const ChatPlan& plan);
  async::Task<void> _menu(std::string value);
  bool _hidden(const ChatPlan& plan) const;
  static std::vector<std::string> _visibleKeys(const PlanSections& sections);

  AppState& _state;
  const int64_t _chat;
  const PanelForm _form;
  Hooks _hooks;
  std::function<double()> _now;

  std::optional<Inputs> _last;
  int64_t _builds = 0;
  int64_t _doneLimit = kDoneStep;
  bool _sought = false;
  std::optional<std::string> _openId;
  bool _toggled = false;
  std::optional<std::string> _hoverId;
  std::optional<std::string> _pendingHover;
  async::Timer _hoverTimer;
  ShownTicker _minutes;  // the shared minute ticker, while shown
  std::optional<TimeCounts> _lastCounts;
  struct DeferredRow {
    Gtk::Box* rows;
    std::function<Gtk::Widget*()> make;
  };
  std::deque<DeferredRow> _deferred;
  int _eagerRows = 0;
  int64_t _fillGeneration = 0;
  std::map<std::string, PlanItemTile*> _tiles;
  // Close functions of the job details the tiles opened, by tile: a tile's next opening or its end
  // (its entry gone from the plan, or the panel closed) closes the detail it opened.
  std::map<std::string, std::function<void()>> _jobDetails;
  std::vector<PlanItemTile*> _liveTiles;
  Gtk::Label* _meta = nullptr;
  std::string _metaBot;
  PlanSeconds _metaTime;
  int64_t _metaGroups = 0;
  std::string _currentRef;
  // A rebuild replaces the section headers; the one that had the focus takes it back.
  std::optional<std::string> _refocusKey;
  Gtk::Widget* _refocusHeader = nullptr;
  // The chevrons' turns by section key, kept across the headers' builds, on the panel's frames.
  toolkit::FrameClockTicks _frames;
  std::map<std::string, std::unique_ptr<toolkit::ImplicitAnimation>> _chevronTurns;

  Gtk::Box _header{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::ScrolledWindow _scroller;
  Gtk::Box _body{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box _footer{Gtk::ORIENTATION_VERTICAL, 0};
  // The core of the state and the chat's pins: no other area wakes the panel.
  async::ChangeWatch _stateChanged;
  int64_t _wakes = 0;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace plimo::chat
