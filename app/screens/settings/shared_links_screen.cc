/*
 * Builds a paged list of share links and keeps it current. Scrolling, an unfilled viewport and the
 * retry button ask _loadPage for more, while a change of tab or account and a pull past the top go
 * through _reload, which empties the list first. Both lead to _runLoad, which fetches, merges the
 * answer into _links and has _render rebuild the rows from the fields. _gen, _owner and _gone tie
 * asynchronous work to the list it was begun for, so a late answer is dropped. A change of the
 * links that arrives during a load waits in _syncQueued until that load ends.
 */
#include "app/screens/settings/shared_links_screen.h"

#include <glibmm/main.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/spinner.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <utility>

#include "app/api/api_exception.h"
#include "app/localisation/localisation.h"
#include "app/screens/people/people_rows.h"
#include "app/screens/settings/shared_link_thumb.h"
#include "app/screens/search/share_sheet_rules.h"
#include "app/selection/share_actions.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/state/search/share_links_state.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"
#include "toolkit/navigator.h"
#include "toolkit/screen_style.h"

namespace plimo {
namespace {

constexpr const char* kStyle =
    ".shared-link-row { padding: 8px 16px; border-bottom: 1px solid @plimo_line; }"
    ".shared-link-title { color: @plimo_text; font-weight: 600; }"
    ".shared-link-muted { color: @plimo_muted; font-size: 9.5pt; }"
    ".shared-link-danger { color: @plimo_danger; font-size: 9.5pt; }"
    ".shared-link-alert { background-color: alpha(@plimo_danger, 0.12); border-radius: 8px; padding: 8px 10px;"
    " margin: 0 16px 8px 16px; color: @plimo_text; }";

// The date a link was made: day and month in local time.
std::string dayMonth(ShareTime time) {
  const std::string text = shareTimeText(time, /*date=*/true);  // "DD/MM HH:MM"
  // "05/03 14:20" gives "05/03"; a text without a space comes back whole, since find then returns
  // npos.
  return text.substr(0, text.find(' '));
}

Gtk::Label* label(const std::string& text, const char* style = nullptr) {
  auto* made = Gtk::manage(new Gtk::Label(text));
  // Link titles pass through here, so an ampersand or angle bracket in one has to show literally
  // instead of being parsed by Pango.
  made->set_use_markup(false);
  made->set_xalign(0);
  if (style != nullptr) made->get_style_context()->add_class(style);
  return made;
}

// A failed page: the share table's text for a known code, else (a rate refusal included, whose code
// the list has no use for) the server counts as unreachable.
std::string listErrorText(std::exception_ptr failure) {
  try {
    // Rethrowing lets the catch clauses sort the failure by type. The pointer must not be null;
    // _runLoad calls this only after it has caught something.
    std::rethrow_exception(failure);
  } catch (const ApiException& e) {
    if (e.status != 429) {
      if (std::optional<std::string> text = selection::shareCodeText(e.code)) return *text;
    }
  } catch (...) {
  }
  return std::string(tr("Không kết nối được máy chủ."));
}

// An icon of the icon font before a muted text.
Gtk::Box* iconText(const char* icon, const std::string& text) {
  auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 4));
  auto* glyph = Gtk::manage(new Gtk::Label(icon));
  glyph->get_style_context()->add_class("plimo-icon");
  glyph->get_style_context()->add_class("shared-link-muted");
  // The glyph's label holds an icon name such as "lock" as its text, so it is marked redundant to
  // keep assistive technology from reading that name beside the real text.
  glyph->get_accessible()->set_role(Atk::ROLE_REDUNDANT_OBJECT);
  box->pack_start(*glyph, Gtk::PACK_SHRINK);
  box->pack_start(*label(text, "shared-link-muted"), Gtk::PACK_SHRINK);
  return box;
}

}  // namespace

std::string sharedLinkExpiryText(const std::optional<ShareTime>& expiresAt, ShareTime now) {
  if (!expiresAt) return std::string(tr("Không hết hạn"));
  if (*expiresAt <= now) return std::string(tr("Hết hạn"));
  // The cast drops the fraction of a second and the division below rounds up: 86400 s gives 1 day
  // and 86401 s gives 2. With 400 ms left the cast yields 0 s and the division 0 days, which the
  // max lifts to 1.
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(*expiresAt - now).count();
  // Part of a second left still counts as one day, not as none.
  const int64_t days = std::max<int64_t>(1, (seconds + 86399) / 86400);
  return trf("Còn {n} ngày", {{"n", std::to_string(days)}});
}

// The reason is matched before the status, so a link turned off by "admin" keeps that text even if
// its status is expired. A reason not listed here falls through to the plain "turned off" text.
std::string sharedLinkReasonText(const ShareLink& link) {
  const std::string& reason = link.offReason;
  if (reason == "admin" || reason == "banned") return std::string(tr("Đã bị tắt do vi phạm"));
  if (reason == "gone") return std::string(tr("Tệp đã bị xoá hoặc thu hồi"));
  if (reason == "account_locked") return std::string(tr("Tài khoản đã bị khoá"));
  if (reason == "expired" || link.status == ShareStatus::expired) return std::string(tr("Hết hạn"));
  return std::string(tr("Đã tắt"));
}

SharedLinksScreen::SharedLinksScreen(AppState& app, std::function<void(const ShareLink&)> onOpen)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), _app(app), _onOpen(std::move(onOpen)) {
  toolkit::addScreenStyle(kStyle);
  toolkit::setControlKey(*this, "shared-links");
  buildPeopleBar(_bar, _back, _title, "arrow_back", "shared-links-back", std::string(tr("Liên kết đã chia sẻ")));
  _back.signal_clicked().connect([this] {
    // Looked up at the click, because the screen has no parent yet while its constructor runs.
    if (toolkit::Navigator* navigator = toolkit::Navigator::near(*this)) navigator->maybePop();
  });
  pack_start(_bar, Gtk::PACK_SHRINK);

  _activeTab.set_label(std::string(tr("Đang chạy")));
  _endedTab.set_label(std::string(tr("Đã tắt hoặc hết hạn")));
  toolkit::setControlKey(_activeTab, "shared-links-tab-active");
  toolkit::setControlKey(_endedTab, "shared-links-tab-ended");
  _activeTab.signal_clicked().connect([this] { _switchTab("active"); });
  _endedTab.signal_clicked().connect([this] { _switchTab("ended"); });
  _tabs.set_margin_start(16);
  _tabs.set_margin_end(16);
  _tabs.set_margin_bottom(8);
  _tabs.pack_start(_activeTab, Gtk::PACK_SHRINK);
  _tabs.pack_start(_endedTab, Gtk::PACK_SHRINK);
  toolkit::setControlKey(_column, "shared-links-column");
  _column.pack_start(_tabs, Gtk::PACK_SHRINK);

  _scroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  toolkit::setControlKey(_scroll, "shared-links-scroll");
  _list.set_halign(Gtk::ALIGN_FILL);
  _scroll.add(_list);
  _column.pack_start(_scroll, Gtk::PACK_EXPAND_WIDGET);
  pack_start(_column, Gtk::PACK_EXPAND_WIDGET);
  _scroll.get_vadjustment()->signal_value_changed().connect([this] {
    _onScroll();
    _askVisibleThumbs();
  });
  // Pulling the list down past its top reloads it with a full refresh of the share links.
  _scroll.signal_edge_overshot().connect([this](Gtk::PositionType edge) {
    if (edge == Gtk::POS_TOP && !_loading && !_refreshing) _reload(/*refreshShares=*/true);
  });
  // The adjustment reports here when its upper bound or page size changes, that is after rows were
  // laid out or the window was resized. Either can leave the list too short to scroll or bring
  // thumbnails into view without any scrolling.
  _scroll.get_vadjustment()->signal_changed().connect([this] {
    _fillViewport();
    _askVisibleThumbs();
  });

  // The owner, language and link version are recorded before the signals are connected and before
  // the first _reload: the handlers compare against them, and _reload fetches nothing unless
  // _owner is enabled.
  _owner = _currentOwner();
  _language = std::string(currentLanguage());
  _seenChanges = _app.shares().linksVersion();
  _appChanged = _app.signalChanged().connect([this] { _onAccountChanged(); });
  _sharesChanged = _app.shares().signalChanged().connect([this] { _onSharesChanged(); });
  show_all();
  _reload(/*refreshShares=*/true);
}

// Coroutines and idle callbacks hold their own reference to the _gone flag, so they can still read
// it once the screen is destroyed and stop before touching a member. The signal handlers capture a
// bare `this`, which sigc cannot track, so both connections are cut by hand.
SharedLinksScreen::~SharedLinksScreen() {
  *_gone = true;
  ++_gen;
  _appChanged.disconnect();
  _sharesChanged.disconnect();
}

SharedLinksScreen::Owner SharedLinksScreen::_currentOwner() const {
  const Account* user = _app.user();
  // With nobody signed in the owner is left disabled, which makes _reload stop after clearing the
  // list.
  if (user == nullptr) return Owner{};
  return Owner{user->id, _app.shares().enabled()};
}

// Starts the list again from nothing. Raising _gen makes a running load or refresh return without
// touching the flags, which is why _loading and _refreshing are cleared here; left set, they would
// block the new load or hold back later syncs.
void SharedLinksScreen::_reload(bool refreshShares) {
  ++_gen;
  _syncQueued = false;
  _lastErrorWasSync = false;
  _fills = 0;
  // The pages about to be fetched already reflect changes up to this version, so only later ones
  // should cause a sync.
  _seenChanges = _app.shares().linksVersion();
  _refreshing = false;
  _links.clear();
  _pageStarts.clear();
  _cursor.reset();
  _hasMore = true;
  _loading = false;
  _error.reset();
  _render();
  _scroll.get_vadjustment()->set_value(0);
  if (!_owner.enabled) return;
  if (refreshShares) _tasks.add(_refreshShares());
  _loadPage(false);
}

// Starts the next older page, or with `reconcile` a new fetch of the pages already loaded. One
// load runs at a time. A reconcile ignores _hasMore, since the end of the list says nothing about
// changes further up.
void SharedLinksScreen::_loadPage(bool reconcile) {
  if (_loading) return;
  if (!reconcile && !_hasMore) return;
  if (!_owner.enabled) return;
  _tasks.add(_runLoad(reconcile));
}

// The fields may change, or the screen may go, at each co_await, so the generation, owner, cursor
// and tab are copied first and compared or used afterwards. A failure is kept in `failure` until
// the checks have shown that the result still concerns this list.
async::Task<void> SharedLinksScreen::_runLoad(bool reconcile) {
  const std::shared_ptr<bool> gone = _gone;
  const int64_t gen = _gen;
  const Owner owner = _owner;
  const std::optional<int64_t> oldCursor = _cursor;
  // With three pages loaded a reconcile asks for up to three, from the top; with none loaded it
  // still asks for one.
  const size_t pages = reconcile ? std::max<size_t>(1, _pageStarts.size()) : 1;
  const std::string tab = _tab;
  // Cleared before the fetch, not after it, so that a change arriving meanwhile sets it again and
  // leads to another sync.
  if (reconcile) _syncQueued = false;
  _loading = true;
  _error.reset();
  _render();

  std::vector<ShareLink> fetched;
  bool more = false;
  std::exception_ptr failure;
  bool dropped = false;
  try {
    std::optional<int64_t> before = reconcile ? std::nullopt : oldCursor;
    for (size_t page = 0; page < pages; ++page) {
      auto [links, pageMore] = co_await _app.shares().client().shareLinks(tab, before);
      // `*gone` is tested first because _current reads members, which no longer exist once the
      // screen is destroyed.
      if (*gone || !_current(gen, owner)) {
        dropped = true;
        break;
      }
      fetched.insert(fetched.end(), links.begin(), links.end());
      more = pageMore;
      if (page + 1 >= pages || !pageMore || links.empty()) break;
      const int64_t oldest = links.back().id;
      // Ids must fall from page to page. If the page asked for before 40 ends at 40 or higher,
      // going on would fetch the same links again.
      if (before && oldest >= *before) break;
      before = oldest;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // When a newer _reload has taken over, _loading and the list belong to it, so nothing is written
  // here.
  if (*gone || gen != _gen) co_return;
  if (!dropped && owner == _owner) {
    if (failure) {
      _error = listErrorText(failure);
      _lastErrorWasSync = reconcile;
    } else {
      std::optional<int64_t> last;
      for (const ShareLink& link : fetched) {
        if (!last || link.id < *last) last = link.id;
      }
      if (!reconcile) {
        for (const ShareLink& link : fetched) {
          // Pages can overlap, so a link already in the list is not added a second time.
          const bool shown =
              std::any_of(_links.begin(), _links.end(), [&](const ShareLink& s) { return s.id == link.id; });
          if (!shown) _links.push_back(_withCurrentAlert(link));
        }
        // Each start is recorded once, none standing for the first page; the number of starts
        // tells a later reconcile how many pages to fetch.
        if (std::find(_pageStarts.begin(), _pageStarts.end(), oldCursor) == _pageStarts.end()) {
          _pageStarts.push_back(oldCursor);
        }
        // More is expected only if this page moved the cursor down. With an old cursor of 40 and a
        // lowest id of 40 the list counts as finished, or scrolling would request that page again
        // and again.
        _hasMore = more && last && (!oldCursor || *last < *oldCursor);
        if (last) _cursor = last;
      } else {
        // Merges the new fetch with the rows shown. Say 9, 8, 7, 5, 3 are shown and 10, 9, 7 come
        // back with more to follow: 9 and 7 are replaced, 8 is dropped as it lies in the fetched
        // range but is missing, 5 and 3 stay as they lie below 7, and 10 is left in `fresh` to be
        // added. Sorting gives 10, 9, 7, 5, 3. Had the server reported no more, 5 and 3 would go
        // too.
        std::map<int64_t, ShareLink> fresh;
        for (const ShareLink& link : fetched) fresh.emplace(link.id, _withCurrentAlert(link));
        std::vector<ShareLink> kept;
        for (const ShareLink& link : _links) {
          auto found = fresh.find(link.id);
          if (found != fresh.end()) {
            kept.push_back(found->second);
            fresh.erase(found);
          } else if (more && last && link.id < *last) {
            kept.push_back(link);  // older than what was fetched again: still true as far as we know
          }
        }
        for (auto& [id, link] : fresh) kept.push_back(link);
        std::sort(kept.begin(), kept.end(), [](const ShareLink& a, const ShareLink& b) { return a.id > b.id; });
        _links = std::move(kept);
        _hasMore = more && last.has_value();
        // The cursor only moves down here. If it stood at 3 and the new fetch ended at 7, it stays
        // at 3, so the next page continues below the older rows that were kept.
        if (last && (!oldCursor || *last < *oldCursor)) _cursor = last;
      }
    }
  }
  // Must be cleared before _queueSync, which starts nothing while a load is running.
  _loading = false;
  _render();
  if (_syncQueued && !_refreshing) _queueSync();
  _fillViewport();
}

async::Task<void> SharedLinksScreen::_refreshShares() {
  const std::shared_ptr<bool> gone = _gone;
  const int64_t gen = _gen;
  _refreshing = true;
  try {
    co_await _app.owned(_app.shares().refresh());
  } catch (...) {
    // A failed refresh leaves the state as it was; the list still follows its count below.
  }
  // A newer _reload has already reset _refreshing and may have begun a refresh of its own, so an
  // outdated one leaves the flag alone.
  if (*gone || gen != _gen) co_return;
  _refreshing = false;
  // _onSharesChanged ignores signals while a refresh runs. Comparing the versions here catches up
  // on them, with one sync however many there were.
  const int64_t previous = _seenChanges;
  _seenChanges = _app.shares().linksVersion();
  _patchAlerts();
  if (_seenChanges != previous || _syncQueued) _queueSync();
}

void SharedLinksScreen::_queueSync() {
  // If a load or refresh is running, the flag stays set and whichever ends picks it up; otherwise
  // the sync starts now.
  _syncQueued = true;
  if (!_loading && !_refreshing) _loadPage(true);
}

void SharedLinksScreen::_fillViewport() {
  const std::shared_ptr<bool> gone = _gone;
  const int64_t gen = _gen;
  // Waits for an idle turn so that new rows can be laid out before the height is read. The
  // generation is checked again then, since a reload may have come in between.
  Glib::signal_idle().connect_once([this, gone, gen] {
    if (*gone || gen != _gen || !_scroll.get_mapped()) return;
    // An error stops the filling, or a failing server would be asked again after each failed try.
    if (_loading || _error || !_hasMore || _fills >= kMaxFills) return;
    const auto adjustment = _scroll.get_vadjustment();
    // A list 760 high in a viewport of 600 can scroll, so it needs no more; when both are 600,
    // another page is loaded.
    if (adjustment->get_upper() - adjustment->get_page_size() > 0) return;
    ++_fills;
    _loadPage(false);
  });
}

void SharedLinksScreen::_onScroll() {
  const auto adjustment = _scroll.get_vadjustment();
  const double below = adjustment->get_upper() - adjustment->get_page_size() - adjustment->get_value();
  // With an upper bound of 2000, a page of 600 and a position of 1250, 150 lie below, so the next
  // page is fetched before the end is reached. While an error shows, scrolling does not repeat the
  // request; the retry button does.
  if (below < 160 && !_error) _loadPage(false);
}

void SharedLinksScreen::_onSharesChanged() {
  // Whether sharing is enabled is part of the owner, so switching it on or off reloads the list
  // instead of syncing it.
  if (_currentOwner() != _owner) {
    _onAccountChanged();
    return;
  }
  if (_refreshing) return;
  _patchAlerts();
  const int64_t changes = _app.shares().linksVersion();
  if (changes != _seenChanges) {
    _seenChanges = changes;
    _queueSync();
  }
}

void SharedLinksScreen::_onAccountChanged() {
  const Owner owner = _currentOwner();
  // The application's signal also arrives when the owner is unchanged. Loaded links are then kept,
  // and the rows are rebuilt only if the language differs.
  if (owner == _owner) {
    if (currentLanguage() != _language) {
      _language = std::string(currentLanguage());
      _render();
    }
    return;
  }
  _language = std::string(currentLanguage());
  // Set before _reload, which decides by the new owner whether to fetch.
  _owner = owner;
  _reload(false);
}

void SharedLinksScreen::_switchTab(const std::string& tab) {
  if (tab == _tab) return;
  _tab = tab;
  // The new generation also discards a page still on its way for the tab just left.
  _reload(false);
}

// Overlays the alert held in the share state on a link. Without one there, the link keeps the
// alert it came with.
ShareLink SharedLinksScreen::_withCurrentAlert(ShareLink link) const {
  const std::optional<std::string> alert = _app.shares().alertFor(link.id);
  if (alert && *alert != link.alert) link.alert = *alert;
  return link;
}

void SharedLinksScreen::_patchAlerts() {
  bool changed = false;
  for (ShareLink& link : _links) {
    ShareLink patched = _withCurrentAlert(link);
    if (patched.alert != link.alert) {
      link = std::move(patched);
      changed = true;
    }
  }
  // Rendering rebuilds all rows, so it is skipped when no alert differs.
  if (changed) _render();
}

void SharedLinksScreen::_render() {
  // These are bare pointers to widgets inside the rows, so they are forgotten before the rows are
  // dropped.
  _thumbs.clear();
  toolkit::dropChildren(_list);
  const bool active = _tab == "active";
  for (Gtk::Button* button : {&_activeTab, &_endedTab}) {
    // True for the first button when the active tab is shown and for the second when it is not, so
    // exactly one is marked.
    const bool selected = (button == &_activeTab) == active;
    auto style = button->get_style_context();
    if (selected) {
      style->add_class("suggested-action");
      button->set_state_flags(Gtk::STATE_FLAG_CHECKED, false);
    } else {
      style->remove_class("suggested-action");
      button->unset_state_flags(Gtk::STATE_FLAG_CHECKED);
    }
  }
  for (const ShareLink& link : _links) _list.pack_start(*Gtk::manage(_row(link)), Gtk::PACK_SHRINK);
  if (Gtk::Widget* footer = _footer()) _list.pack_start(*Gtk::manage(footer), Gtk::PACK_SHRINK);
  _list.show_all();
}

void SharedLinksScreen::_askVisibleThumbs() {
  const int height = _scroll.get_allocated_height();
  // GTK reports a size of 1 for a widget not yet allocated, which gives no viewport to judge by.
  if (height <= 1) return;
  for (SharedLinkThumb* thumb : _thumbs) {
    int top = 0;
    int left = 0;
    // A row not laid out yet has no place to judge by; the layout's change of the list asks again.
    if (!thumb->get_mapped() || thumb->get_allocated_height() < SharedLinkThumb::kSize) continue;
    if (!thumb->translate_coordinates(_scroll, 0, 0, left, top)) continue;
    // Tests for overlap with the viewport. A thumbnail 50 high at -40 still reaches down to 10 and
    // asks; at -60 it ends at -10 and does not.
    if (top + thumb->get_allocated_height() >= 0 && top <= height) thumb->ask();
  }
}

Gtk::Widget* SharedLinksScreen::_row(const ShareLink& link) {
  // The alert goes into this holder below the button, so clicking it does not open the link.
  auto* holder = new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4);
  auto* button = Gtk::manage(new Gtk::Button());
  button->set_relief(Gtk::RELIEF_NONE);
  button->get_style_context()->add_class("shared-link-row");
  toolkit::setControlKey(*button, "shared-link-" + std::to_string(link.id));
  auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
  auto* thumb = Gtk::manage(new SharedLinkThumb(_app, link));
  toolkit::setControlKey(*thumb, "shared-link-thumb-" + std::to_string(link.id));
  line->pack_start(*thumb, Gtk::PACK_SHRINK);
  _thumbs.push_back(thumb);
  auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  Gtk::Label* title = label(link.title, "shared-link-title");
  title->set_ellipsize(Pango::ELLIPSIZE_END);
  texts->pack_start(*title, Gtk::PACK_SHRINK);
  texts->pack_start(*iconText(link.isProtected ? "lock" : "public",
                              link.isProtected ? std::string(tr("Có mật khẩu")) : std::string(tr("Công khai"))),
                    Gtk::PACK_SHRINK);
  const std::string created = trf("Tạo {date}", {{"date", dayMonth(link.createdAt)}});
  if (_tab == "ended") {
    const bool danger = link.offReason == "admin" || link.offReason == "banned";
    texts->pack_start(*label(sharedLinkReasonText(link), danger ? "shared-link-danger" : "shared-link-muted"), Gtk::PACK_SHRINK);
    texts->pack_start(*label("· " + created, "shared-link-muted"), Gtk::PACK_SHRINK);
  } else {
    const ShareTime now{std::chrono::milliseconds(_app.environment().clock().wallMs())};
    texts->pack_start(*label(sharedLinkExpiryText(link.expiresAt, now) + " · " + created, "shared-link-muted"),
                      Gtk::PACK_SHRINK);
  }
  line->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  auto* counts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
  counts->set_valign(Gtk::ALIGN_CENTER);
  counts->pack_start(*iconText("visibility", std::to_string(link.views)), Gtk::PACK_SHRINK);
  counts->pack_start(*iconText("download", std::to_string(link.downloads)), Gtk::PACK_SHRINK);
  // Names the two bare numbers together, so that assistive technology can tell views from
  // downloads.
  counts->get_accessible()->set_name(trf("{n} lượt xem · {downloads} lượt tải",
                                                 {{"n", std::to_string(link.views)},
                                                  {"downloads", std::to_string(link.downloads)}}));
  line->pack_end(*counts, Gtk::PACK_SHRINK);
  button->add(*line);
  // The link is captured by value because _links is replaced by a reconcile while the old rows
  // still exist.
  button->signal_clicked().connect([this, link] { _onOpen(link); });
  holder->pack_start(*button, Gtk::PACK_SHRINK);
  if (std::optional<std::string> alert = alertText(link)) {
    Gtk::Label* box = label(*alert, "shared-link-alert");
    box->set_line_wrap(true);
    toolkit::setControlKey(*box, "shared-link-alert-" + std::to_string(link.id));
    holder->pack_start(*box, Gtk::PACK_SHRINK);
  }
  return holder;
}

// Picks the one widget below the rows: a spinner goes before an error, an error before the empty
// text, and a filled, idle list gets none. With a disabled owner the list is empty and not
// loading, so the empty text shows.
Gtk::Widget* SharedLinksScreen::_footer() {
  if (_loading) {
    auto* spinner = new Gtk::Spinner();
    spinner->start();
    return spinner;
  }
  if (_error) {
    auto* box = new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8);
    box->pack_start(*label(*_error, "shared-link-danger"), Gtk::PACK_SHRINK);
    auto* retry = Gtk::manage(new Gtk::Button(std::string(tr("Thử lại"))));
    toolkit::setControlKey(*retry, "shared-links-retry");
    // Repeats the kind of load that failed: a sync fetches from the top again, otherwise the next
    // page is asked for from the unchanged cursor.
    retry->signal_clicked().connect([this] { _loadPage(_lastErrorWasSync); });
    box->pack_start(*retry, Gtk::PACK_SHRINK);
    return box;
  }
  if (_links.empty()) {
    Gtk::Label* empty = label(std::string(
        tr("Chưa chia sẻ tệp nào. Nhấn giữ một ảnh, video hay tệp trong chat → Chia sẻ liên kết.")));
    empty->set_line_wrap(true);
    toolkit::setControlKey(*empty, "shared-links-empty");
    return empty;
  }
  return nullptr;
}

}  // namespace plimo
