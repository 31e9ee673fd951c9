#pragma once

// The list of the share links the signed-in user made, in two tabs (running, and turned off or run
// out), paged from the server newest first. It follows the share-link state: a live change of the
// links fetches again, from the top, as many pages as were loaded; a live alert patches its row. A
// short first page pulls further pages until the list can scroll, at most 9 times per reload.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/connection.h>

#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/controls/centered_column.h"
#include "app/records/share_link.h"

namespace plimo {

class SharedLinkThumb;

class AppState;

// "Không hết hạn", "Còn {n} ngày" (whole days left, rounded up) or "Hết hạn".
std::string sharedLinkExpiryText(const std::optional<ShareTime>& expiresAt, ShareTime now);
// Why a link of the ended tab ended.
std::string sharedLinkReasonText(const ShareLink& link);

class SharedLinksScreen : public Gtk::Box {
 public:
  static constexpr int kMaxFills = 9;

  // `onOpen` shows the share-link sheet for a row's link. `app` must outlive the screen.
  SharedLinksScreen(AppState& app, std::function<void(const ShareLink&)> onOpen);
  ~SharedLinksScreen() override;

  const std::vector<ShareLink>& links() const { return _links; }
  size_t pagesLoaded() const { return _pageStarts.size(); }
  bool loading() const { return _loading; }
  bool refreshing() const { return _refreshing; }
  bool hasMore() const { return _hasMore; }
  int fills() const { return _fills; }
  const std::optional<std::string>& error() const { return _error; }
  const std::string& tab() const { return _tab; }

 private:
  struct Owner {
    std::optional<int64_t> account;
    bool enabled = false;
    friend bool operator==(const Owner&, const Owner&) = default;
  };
  Owner _currentOwner() const;
  bool _current(int64_t gen, const Owner& owner) const { return !*_gone && gen == _gen && owner == _owner; }

  void _reload(bool refreshShares);
  void _loadPage(bool reconcile);
  async::Task<void> _runLoad(bool reconcile);
  async::Task<void> _refreshShares();
  void _queueSync();
  void _fillViewport();
  void _onScroll();
  void _onSharesChanged();
  void _onAccountChanged();
  void _switchTab(const std::string& tab);
  ShareLink _withCurrentAlert(ShareLink link) const;
  void _patchAlerts();

  void _render();
  Gtk::Widget* _row(const ShareLink& link);
  // Lets the thumbnails of the rows on screen fetch their pictures.
  void _askVisibleThumbs();
  Gtk::Widget* _footer();

  AppState& _app;
  std::function<void(const ShareLink&)> _onOpen;
  std::vector<ShareLink> _links;
  // The rows' thumbnails, in list order; they go with the rows.
  std::vector<SharedLinkThumb*> _thumbs;
  std::vector<std::optional<int64_t>> _pageStarts;
  std::string _tab = "active";
  std::optional<std::string> _error;
  std::optional<int64_t> _cursor;
  int64_t _gen = 0;
  int64_t _seenChanges = 0;
  int _fills = 0;
  bool _loading = false;
  bool _hasMore = true;
  bool _refreshing = false;
  bool _syncQueued = false;
  bool _lastErrorWasSync = false;
  Owner _owner;
  std::string _language;

  Gtk::Box _bar{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button _back;
  Gtk::Label _title;
  // The tabs and the list, in a column at most 900 wide, centred.
  CenteredColumn _column{900};
  Gtk::Box _tabs{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button _activeTab;
  Gtk::Button _endedTab;
  Gtk::ScrolledWindow _scroll;
  Gtk::Box _list{Gtk::ORIENTATION_VERTICAL, 0};
  sigc::connection _appChanged;
  sigc::connection _sharesChanged;
  std::shared_ptr<bool> _gone = std::make_shared<bool>(false);
  async::TaskGroup _tasks{"shared links"};
};

}  // namespace plimo
