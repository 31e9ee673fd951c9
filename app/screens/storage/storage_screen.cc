/*
 * Fills one widget tree from a few fields: the loaded summary, the bytes freed since, the age
 * filter, and the kind or chat being browsed. `_rebuild` turns those fields into widgets: it
 * refills the overview's rows, keeps the ring, and remakes the browser inside the screen only when
 * its filters change. `load` is a coroutine and the browser's callbacks can arrive late, so both
 * check a shared alive flag before touching the screen, and loads also carry a generation number.
 * A browser pushed as its own page is followed through raw pointers, which that page's destructor
 * clears.
 */
#include "app/screens/storage/storage_screen.h"

#include <algorithm>
#include <cmath>

#include "app/api/storage_api.h"
#include "app/localisation/localisation.h"
#include "app/localisation/size_text.h"
#include "app/screens/storage/storage_figures.h"
#include "app/screens/storage/storage_files_view.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/storage/storage_state.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"
#include "toolkit/navigator.h"
#include "toolkit/page_route.h"
#include "app/screens/storage/storage_styles.h"

namespace plimo::storage {
namespace {

constexpr size_t kChatsShown = 5;

// The percentage is computed from the lowered `used` figure, so the result is not capped. With
// nothing in use the share is 0, which also avoids dividing by zero.
std::string shareText(int64_t bytes, int64_t used) {
  // While a deletion is pending the used figure is already lowered and the kinds are not: a share may
  // then pass 100.
  const double x = used == 0 ? 0 : static_cast<double>(bytes) * 100 / static_cast<double>(used);
  std::string text;
  // A share strictly between 0 and 1 keeps one decimal, so a small kind does not round away: 5 of
  // 1000 bytes is 0.5. From 1 up it is rounded to a whole number: 996 of 1000 is 99.6, shown as
  // 100.
  if (x > 0 && x < 1) {
    text = shownFixed(x, 1);
  } else {
    text = std::to_string(std::llround(x));
  }
  return text + "%";
}

void keyed(Gtk::Widget& widget, const std::string& key) { toolkit::setControlKey(widget, key); }

// Rows in a rounded card, thin rules between them.
Gtk::Box& card(const std::vector<Gtk::Widget*>& rows) {
  // The box is managed, so the caller must pack the returned reference into a container, which
  // then owns it. The rows are expected to be managed widgets too.
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  styled(*box, {"storage-card"});
  for (size_t i = 0; i < rows.size(); ++i) {
    // The rule goes before each row but the first, so a card of one row has none and an empty list
    // gives an empty card.
    if (i > 0) box->pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL), Gtk::PACK_SHRINK);
    box->pack_start(*rows[i], Gtk::PACK_SHRINK);
  }
  return *box;
}

// The browser's own page on a narrow window. It tells the screen when it goes, however it goes (Back,
// a swipe, the whole stack replaced), before the browser in it is closed. While files are picked the
// page's drag back gives way to an edge swipe, which ends the picking as the back arrow does.
class FilesPage : public Gtk::Box {
 public:
  FilesPage(std::unique_ptr<StorageFilesView> view, std::function<void()> gone)
      : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _view(std::move(view)), _gone(std::move(gone)) {
    keyed(*this, "storage-files-page");
    pack_start(*_view, Gtk::PACK_EXPAND_WIDGET);
    show_all();
  }
  ~FilesPage() override {
    // A destructor's body runs before the members are destroyed, so `_view` still exists while the
    // callback runs.
    if (_gone) _gone();
  }

 private:
  // Declared before `_edgeBack`, whose handler uses it: members are destroyed in reverse order, so
  // the handler goes first.
  std::unique_ptr<StorageFilesView> _view;
  std::function<void()> _gone;
  StorageEdgeBack _edgeBack{*this,
                            [this] {
                              toolkit::Route* route = toolkit::Route::of(*this);
                              return route != nullptr && route->hasLocalHistory();
                            },
                            [this] { _view->back(); }};
};

}  // namespace

// Builds the frame once: bar, scrollers and empty slots. Later changes only fill the slots and
// switch visibility in `_rebuild`, so a new part needs a place in both.
StorageScreen::StorageScreen(AppState& state, Inputs inputs)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _state(state), _inputs(std::move(inputs)) {
  addStorageStyles();
  keyed(*this, "storage-screen");
  _backButton.set_image_from_icon_name("go-previous-symbolic", Gtk::ICON_SIZE_BUTTON);
  styled(_backButton, {"storage-icon-button"});
  styled(_closeButton, {"storage-icon-button"});
  _backButton.set_tooltip_text(std::string(tr("Quay lại")));
  _backButton.get_accessible()->set_name(std::string(tr("Quay lại")));
  keyed(_backButton, "storage-back");
  _backButton.signal_clicked().connect([this] { _back(); });
  _title.get_style_context()->add_class("storage-title");
  _title.set_xalign(0);
  keyed(_title, "storage-screen-title");
  _closeButton.set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_BUTTON);
  _closeButton.set_tooltip_text(std::string(tr("Đóng")));
  _closeButton.get_accessible()->set_name(std::string(tr("Đóng")));
  keyed(_closeButton, "storage-close");
  _closeButton.signal_clicked().connect([this] {
    if (toolkit::Navigator* nav = toolkit::Navigator::near(*this)) nav->maybePop();
  });
  _bar.set_border_width(8);
  _bar.pack_start(_backButton, Gtk::PACK_SHRINK);
  _bar.pack_start(_title, Gtk::PACK_EXPAND_WIDGET);
  _bar.pack_start(_closeButton, Gtk::PACK_SHRINK);
  pack_start(_bar, Gtk::PACK_SHRINK);

  keyed(_overviewScroll, "storage-overview-scroll");
  _overviewScroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _overview.set_border_width(16);
  _overview.pack_start(_warningSlot, Gtk::PACK_SHRINK);
  _overview.pack_start(_usage, Gtk::PACK_SHRINK);
  _overview.pack_start(_rest, Gtk::PACK_EXPAND_WIDGET);
  _overviewScroll.add(_overview);
  // On a wide window the overview is a column at least 380 wide that does not grow, and the right
  // pane takes the remaining width; -1 leaves the height to the content.
  if (_inputs.wide) _overviewScroll.set_size_request(380, -1);
  _panes.pack_start(_overviewScroll, _inputs.wide ? Gtk::PACK_SHRINK : Gtk::PACK_EXPAND_WIDGET);
  _panes.pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_VERTICAL), Gtk::PACK_SHRINK);
  _panes.pack_start(_right, Gtk::PACK_EXPAND_WIDGET);
  keyed(_chatsScroll, "storage-chats-scroll");
  _chatsScroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  _chats.set_border_width(16);
  _chatsScroll.add(_chats);
  _right.pack_start(_chatsScroll, Gtk::PACK_EXPAND_WIDGET);
  // `_panes` was handed to the scope when that member was built, so the scope is packed here in
  // its place.
  pack_start(_filesScope, Gtk::PACK_EXPAND_WIDGET);
  show_all();
  // Comes after `show_all`, which would otherwise reveal the parts that `_rebuild` hides for the
  // current layout. No summary exists yet, so this first pass shows the spinner.
  _rebuild();
  async::spawn(load(), "storage");
}

// The flag goes down first: a load still waiting, or a callback of a browser page that outlives
// this screen, then sees it and leaves the members alone. The inner browser is closed next, while
// the other members still exist.
StorageScreen::~StorageScreen() {
  *_alive = false;
  _files.reset();
}

// Returns true only when this call's own summary reached the screen; a failure, a newer load or a
// closed screen gives false. Example: two quick taps on age chips start loads 1 and 2; if the
// reply to 1 comes last, 1 differs from `_loadGeneration` and the reply is dropped.
async::Task<bool> StorageScreen::load() {
  const uint64_t g = ++_loadGeneration;
  // The coroutine keeps its own share of the flag, because `this` may be gone when it resumes.
  std::shared_ptr<bool> alive = _alive;
  try {
    StorageSummary summary = co_await StorageApi::summary(_state.api(), _olderThan);
    // The order matters: `_loadGeneration` is a member and may be read only once `*alive` has
    // shown that the screen still exists.
    if (!*alive || g != _loadGeneration) co_return false;
    // Settles the corrections that `_freed` put aside while the old summary was showing. With 300
    // pending and 300 deferred, the new summary is shown with nothing deducted.
    _pendingFreed -= _deferredFreed;
    _deferredFreed = 0;
    _summary = std::move(summary);
    _error.reset();
    _rebuild();
    co_return true;
  } catch (const std::exception&) {
  }
  if (!*alive || g != _loadGeneration) co_return false;
  // `_summary` is left as it is, so after a failed reload the old figures stay on screen;
  // `_fillOverview` shows the error only when no summary was ever loaded.
  _error = std::string(tr("Không kết nối được máy chủ."));
  _rebuild();
  co_return false;
}

// Works on a copy, so `_summary` keeps the loaded figures and the deduction is never applied
// twice. Example: quota 1000, used 900, 300 pending gives used 600, free 400, 60 percent. Only
// these three figures change; the kinds and chats stay as loaded.
std::optional<StorageSummary> StorageScreen::displayedSummary() const {
  if (!_summary) return std::nullopt;
  StorageSummary shown = *_summary;
  // Held between 0 and the loaded use, so a deduction larger than the use shows 0 and a negative
  // one cannot raise the figure.
  shown.used = std::clamp<int64_t>(_summary->used - _pendingFreed, 0, _summary->used);
  // An account over its quota has 0 free rather than a negative amount, while the percentage below
  // may pass 100: 1200 of 1000 gives 120. A zero quota gives 0 percent.
  shown.free = std::clamp<int64_t>(shown.quota - shown.used, 0, shown.quota);
  shown.pct = shown.quota == 0 ? 0 : static_cast<double>(shown.used) * 100 / static_cast<double>(shown.quota);
  return shown;
}

// A positive delta lowers the use on screen at once, and a negative one takes that deduction back.
// Example: with 900 loaded, `_freed(300)` shows 600; a following `_freed(-300)` brings the pending
// amount back to 0.
void StorageScreen::_freed(int64_t delta) {
  if (delta < 1 && _reloadFailed) {
    // The summary on screen predates the deletion: the deduction stays until a load succeeds.
    _deferredFreed -= delta;
    // The flag covers a single call; the next delta is applied directly again unless another
    // reload fails. `_pendingFreed` has not changed, so nothing needs redrawing.
    _reloadFailed = false;
    return;
  }
  _pendingFreed += delta;
  _rebuild();
}

// Sets both filters together, so a chat chosen earlier does not linger when a kind is opened. With
// neither given, the browser has no kind or chat filter, which is what the warning's button asks
// for.
void StorageScreen::files(std::optional<std::string> category, std::optional<int64_t> chat) {
  _category = std::move(category);
  _chat = chat;
  if (_pushesFiles()) {
    _pushFiles();
    return;
  }
  // Marks only a browser inside this screen. A pushed page leaves it false and is tracked by
  // `_filesRoute`, so the overview below keeps its layout.
  _filesOpen = true;
  _rebuild();
}

bool StorageScreen::_pushesFiles() {
  if (_inputs.wide || panelFrameOf(*this) != nullptr) return false;
  toolkit::Route* own = toolkit::Route::of(*this);
  // The cast of a null route is null too, so `own->navigator()` is reached only when there is a
  // route.
  return dynamic_cast<toolkit::PageRoute*>(own) != nullptr && own->navigator() != nullptr;
}

void StorageScreen::_pushFiles() {
  // Neither pointer is checked here because `_pushesFiles` has just found both; call this only
  // after it returned true.
  toolkit::Navigator* nav = toolkit::Route::of(*this)->navigator();
  std::unique_ptr<StorageFilesView> view = _makeFiles();
  StorageFilesView* shown = view.get();
  // Tells a page that is leaving from the one that replaced it. If page 1 is destroyed after page
  // 2 was pushed, its callback holds 1 while the counter is 2, so the pointers to page 2 are kept.
  const uint64_t generation = ++_filesPageGeneration;
  std::shared_ptr<bool> alive = _alive;
  auto page = std::make_unique<FilesPage>(std::move(view), [this, alive, generation] {
    if (!*alive || generation != _filesPageGeneration) return;
    _filesRoute = nullptr;
    _filesPage = nullptr;
  });
  // The navigator takes ownership of the route, and the route of the page with the browser in it.
  // The screen keeps plain pointers, valid until the page's callback clears them.
  _filesRoute = &nav->push(std::make_unique<toolkit::PageRoute>(std::move(page), /*swipeBack=*/true));
  _filesPage = shown;
}

void StorageScreen::_back() {
  // A browser on its own page: that page's Back (which first ends picking there).
  if (_filesRoute != nullptr) {
    // Nothing more while that page is already on its way out: this screen is not what goes.
    if (toolkit::Navigator* nav = _filesRoute->navigator(); nav != nullptr && _filesRoute->isActive()) nav->maybePop();
    return;
  }
  // Back first ends selecting, then closes the browser, then the screen.
  if (_filesOpen && _files && _files->model().selecting()) {
    _files->model().clearSelection();
    return;
  }
  if (_filesOpen) {
    _closeFiles();
    return;
  }
  if (_inputs.close) {
    _inputs.close();
  } else if (toolkit::Navigator* nav = toolkit::Navigator::near(*this)) {
    nav->maybePop();
  }
}

// Does nothing when already closed. `_category` and `_chat` keep their last values, so code that
// reads them must also look at `_filesOpen`, as `_categoryRow` and `_updateTitle` do.
void StorageScreen::_closeFiles() {
  if (!_filesOpen) return;
  _filesOpen = false;
  _rebuild();
}

Gtk::Widget& StorageScreen::_warningCard(const StorageSummary& shown) {
  // The card appears from 90 percent, so 95 gets the "almost full" wording and 100 or more the
  // "full" one with its extra style.
  const bool full = shown.pct >= 100;
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  styled(*box, {"storage-warning"});
  if (full) styled(*box, {"full"});
  keyed(*box, "storage-warning");
  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  Gtk::Label& mark = storageIcon("warning");
  mark.set_valign(Gtk::ALIGN_START);
  line->pack_start(mark, Gtk::PACK_SHRINK);
  auto& text = storageLabel("", {}, true);
  const std::string bold(full ? tr("Đã hết dung lượng") : tr("Tài khoản sắp hết dung lượng."));
  const std::string rest(tr("Khi hết, ảnh và tệp mới (cả tệp bot gửi) sẽ không lưu được. Tin chữ vẫn gửi bình thường."));
  // `set_markup` parses its input, so the translated texts are escaped: a stray `&` or `<` in a
  // translation would otherwise make the markup invalid.
  text.set_markup("<b>" + Glib::Markup::escape_text(bold) + "</b> " + Glib::Markup::escape_text(rest));
  line->pack_start(text, Gtk::PACK_EXPAND_WIDGET);
  box->pack_start(*line, Gtk::PACK_SHRINK);
  auto* largest = Gtk::make_managed<Gtk::Button>(std::string(tr("Xem tệp lớn nhất")));
  styled(*largest, {"storage-outlined", "warning"});
  keyed(*largest, "storage-largest");
  largest->set_halign(Gtk::ALIGN_START);
  largest->signal_clicked().connect([this] { files(std::nullopt, std::nullopt); });
  box->pack_start(*largest, Gtk::PACK_SHRINK);
  return *box;
}

Gtk::Widget& StorageScreen::_ageFilter() {
  // The chips wrap onto a second line in a narrow column rather than being cut at its edge.
  auto* ages = Gtk::make_managed<Gtk::FlowBox>();
  ages->set_selection_mode(Gtk::SELECTION_NONE);
  ages->set_homogeneous(false);
  ages->set_column_spacing(6);
  ages->set_row_spacing(6);
  ages->set_min_children_per_line(1);
  ages->set_max_children_per_line(4);
  keyed(*ages, "storage-age-chips");
  // The cutoffs are in seconds, counting months as 30 days and the year as 365: 30 × 86400 is
  // 2592000. Zero means no age limit and is the initial value of `_olderThan`.
  const std::pair<int64_t, const char*> choices[] = {
      {0, "Tất cả"}, {2592000, "Cũ hơn 1 tháng"}, {7776000, "Cũ hơn 3 tháng"}, {31536000, "Cũ hơn 1 năm"}};
  for (const auto& [seconds, text] : choices) {
    auto* chip = Gtk::make_managed<Gtk::ToggleButton>(std::string(tr(text)));
    keyed(*chip, "storage-filter-" + std::to_string(seconds));
    styled(*chip, {"storage-chip"});
    // Must come before the handler is connected: in GTK 3 `set_active` emits `clicked` when it
    // changes the state, so the other order would start a load and another rebuild each time the
    // chips are made.
    chip->set_active(_olderThan == seconds);
    // The chosen chip reloads too; the chips are made again on the next turn, so none is destroyed
    // inside its own handler.
    chip->signal_clicked().connect([this, s = seconds] {
      _olderThan = s;
      async::spawn(load(), "storage");
      // `track_obj` ties the idle call to the screen, so it does nothing if the screen is
      // destroyed before its turn comes.
      Glib::signal_idle().connect_once(sigc::track_obj([this] { _rebuild(); }, *this));
    });
    ages->add(*chip);
    // The flow box wraps each chip in a cell of its own that can take the focus; turning that off
    // leaves one keyboard stop per chip.
    if (Gtk::Widget* cell = chip->get_parent()) cell->set_can_focus(false);
  }
  return *ages;
}

Gtk::Widget& StorageScreen::_categoryRow(const StorageCategory& c, int64_t used) {
  auto* row = Gtk::make_managed<Gtk::Button>();
  keyed(*row, "storage-category-" + c.key);
  styled(*row, {"storage-row"});
  // Marked only while the browser inside this screen shows this kind across all chats; with a
  // pushed page `_filesOpen` is false and no row is marked.
  if (_filesOpen && _category == c.key && !_chat) styled(*row, {"current"});
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  auto* swatch = Gtk::make_managed<Gtk::DrawingArea>();
  swatch->set_size_request(12, 12);
  swatch->set_valign(Gtk::ALIGN_CENTER);
  // The key is copied because drawing happens later, when the temporary summary that `c` belongs
  // to is gone. The colour is looked up at each draw.
  swatch->signal_draw().connect([key = c.key](const Cairo::RefPtr<Cairo::Context>& cr) {
    Rgba colour = toRgba(storageKindColor(key));
    cr->set_source_rgba(colour.red, colour.green, colour.blue, colour.alpha);
    cr->rectangle(0, 0, 12, 12);
    cr->fill();
    return true;
  });
  box->pack_start(*swatch, Gtk::PACK_SHRINK);
  box->pack_start(storageLabel(storageName(c.key)), Gtk::PACK_EXPAND_WIDGET);
  box->pack_start(storageLabel(std::to_string(c.count), {"storage-muted"}), Gtk::PACK_SHRINK);
  box->pack_start(storageLabel(gbText(c.bytes)), Gtk::PACK_SHRINK);
  box->pack_start(storageLabel(shareText(c.bytes, used), {"storage-muted"}), Gtk::PACK_SHRINK);
  box->pack_start(storageIcon("chevron_right"), Gtk::PACK_SHRINK);
  // Picks up the chevron as the last child of the box, so nothing may be packed between the line
  // above and this one.
  styled(*static_cast<Gtk::Widget*>(box->get_children().back()), {"storage-chevron"});
  row->add(*box);
  row->get_accessible()->set_name(storageName(c.key));
  row->signal_clicked().connect([this, key = c.key] { files(key, std::nullopt); });
  return *row;
}

Gtk::Widget& StorageScreen::_chatRow(const StorageChat& c) {
  auto* row = Gtk::make_managed<Gtk::Button>();
  keyed(*row, "storage-chat-" + std::to_string(c.chatId));
  styled(*row, {"storage-row"});
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  box->set_margin_top(6);
  box->set_margin_bottom(6);
  // May be null for a chat the bot list does not hold; the avatar then uses the title and type
  // that came with the summary.
  const BotInfo* profile = _state.chatsState().bots().find(c.chatId);
  const bool saved = c.type == "saved";
  if (saved) {
    Gtk::Label& mark = storageIcon("bookmark");
    styled(mark, {"storage-saved-mark"});
    mark.set_size_request(40, 40);
    box->pack_start(mark, Gtk::PACK_SHRINK);
  } else {
    Avatar::Inputs in;
    in.id = c.chatId;
    in.name = profile ? profile->name() : c.title;
    in.avatar = profile ? profile->avatar : "";
    in.group = profile ? profile->isGroup : c.type == "group";
    auto* avatar = Gtk::make_managed<Avatar>(_inputs.avatars, std::move(in));
    avatar->set_valign(Gtk::ALIGN_CENTER);
    box->pack_start(*avatar, Gtk::PACK_SHRINK);
  }
  // The summary's title is the default. A profile's name replaces it only when both the summary
  // and the profile say the chat is a person, so a bot or group row can show a title that differs
  // from the name given to its avatar.
  std::string title = c.title;
  if (saved) {
    title = std::string(tr("Tin nhắn lưu trữ"));
  } else if (c.isPerson() && profile && profile->isPerson) {
    title = profile->name();
  }
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  texts->set_valign(Gtk::ALIGN_CENTER);
  Gtk::Label& name = storageLabel(title);
  name.set_ellipsize(Pango::ELLIPSIZE_END);
  texts->pack_start(name, Gtk::PACK_SHRINK);
  const std::string subtitle =
      c.isPerson() ? trf("{n} tệp · bạn gửi {me}", {{"n", c.count}, {"me", gbText(c.byMe)}})
                   : trf("{n} tệp · bạn gửi {me} · bot gửi {bot}",
                         {{"n", c.count}, {"me", gbText(c.byMe)}, {"bot", gbText(c.byBot)}});
  Gtk::Label& sub = storageLabel(subtitle, {"storage-muted"});
  sub.set_ellipsize(Pango::ELLIPSIZE_END);
  texts->pack_start(sub, Gtk::PACK_SHRINK);
  box->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  Gtk::Label& bytes = storageLabel("");
  bytes.set_markup("<span weight=\"600\">" + Glib::Markup::escape_text(gbText(c.bytes)) + "</span>");
  box->pack_start(bytes, Gtk::PACK_SHRINK);
  row->add(*box);
  row->get_accessible()->set_name(title);
  row->signal_clicked().connect([this, id = c.chatId] { files(std::nullopt, id); });
  return *row;
}

Gtk::Widget& StorageScreen::_deviceCard() {
  auto* row = Gtk::make_managed<Gtk::Button>();
  keyed(*row, "storage-device-cache");
  styled(*row, {"storage-row"});
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  box->pack_start(storageIcon("smartphone"), Gtk::PACK_SHRINK);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  texts->set_valign(Gtk::ALIGN_CENTER);
  texts->pack_start(storageLabel(std::string(tr("Bộ nhớ trên máy này"))), Gtk::PACK_SHRINK);
  const std::string size = _inputs.cacheBytes ? trf("Bộ nhớ đệm {bytes}", {{"bytes", gbText(*_inputs.cacheBytes)}})
                                              : std::string(tr("Đang tải…"));
  texts->pack_start(storageLabel(size, {"storage-muted"}), Gtk::PACK_SHRINK);
  box->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  Gtk::Label& chevron = storageIcon("chevron_right");
  styled(chevron, {"storage-chevron"});
  box->pack_start(chevron, Gtk::PACK_SHRINK);
  row->add(*box);
  row->get_accessible()->set_name(std::string(tr("Bộ nhớ trên máy này")));
  row->signal_clicked().connect([this] {
    if (_inputs.onDeviceCache) _inputs.onDeviceCache();
  });
  return card({row});
}

void StorageScreen::_fillChats(Gtk::Box& into, const StorageSummary& shown) {
  into.pack_start(storageHeading(std::string(tr("Theo cuộc trò chuyện"))), Gtk::PACK_SHRINK);
  std::vector<Gtk::Widget*> rows;
  // With 8 chats the card has 5 rows and a button that says 8; with 5 or fewer there is no button.
  const size_t n = _showAllChats ? shown.chats.size() : std::min(kChatsShown, shown.chats.size());
  for (size_t i = 0; i < n; ++i) rows.push_back(&_chatRow(shown.chats[i]));
  if (n < shown.chats.size()) {
    auto* all = Gtk::make_managed<Gtk::Button>(
        trf("Xem tất cả ({n})", {{"n", static_cast<int64_t>(shown.chats.size())}}));
    styled(*all, {"storage-text"});
    keyed(*all, "storage-chats-all");
    all->set_margin_top(4);
    all->set_margin_bottom(4);
    all->signal_clicked().connect([this] {
      // Nothing sets this back, so the full list survives reloads for as long as the screen lives.
      // The rebuild waits for an idle turn because it drops this very button.
      _showAllChats = true;
      Glib::signal_idle().connect_once(sigc::track_obj([this] { _rebuild(); }, *this));
    });
    rows.push_back(all);
  }
  Gtk::Box& chats = card(rows);
  keyed(chats, "storage-chats");
  into.pack_start(chats, Gtk::PACK_SHRINK);
  if (_inputs.onDeviceCache) into.pack_start(_deviceCard(), Gtk::PACK_SHRINK);
  Gtk::Label& note = storageLabel(std::string(tr("Tính cả tệp bot gửi cho bạn. Ảnh đại diện và bộ nhớ đệm trên máy không tính.")),
                           {"storage-muted"}, true);
  into.pack_start(note, Gtk::PACK_SHRINK);
}

// Refills everything but `_usage`, whose ring and bar live on between calls. They are made with
// the first summary, and `_summary` is never emptied afterwards, so the spinner and the retry
// button never appear beside them.
void StorageScreen::_fillOverview(const std::optional<StorageSummary>& shown) {
  toolkit::dropChildren(_warningSlot);
  toolkit::dropChildren(_rest);
  toolkit::dropChildren(_chats);
  if (!shown) {
    // Nothing to show yet: a spinner, or the failure as a button that tries again.
    if (_error) {
      auto* retry = Gtk::make_managed<Gtk::Button>(*_error);
      styled(*retry, {"storage-text"});
      keyed(*retry, "storage-retry");
      retry->signal_clicked().connect([this] { async::spawn(load(), "storage"); });
      retry->set_valign(Gtk::ALIGN_CENTER);
      retry->set_halign(Gtk::ALIGN_CENTER);
      retry->set_vexpand(true);
      _rest.pack_start(*retry, Gtk::PACK_EXPAND_WIDGET);
    } else {
      auto* spinner = Gtk::make_managed<Gtk::Spinner>();
      spinner->start();
      spinner->set_size_request(28, 28);
      spinner->set_valign(Gtk::ALIGN_CENTER);
      spinner->set_vexpand(true);
      _rest.pack_start(*spinner, Gtk::PACK_EXPAND_WIDGET);
    }
    return;
  }
  // Judged on the displayed figures, with pending deletions taken off: 920 of 1000 warns, and
  // freeing 50 brings it to 87 percent, so the card goes.
  if (shown->pct >= 90) _warningSlot.pack_start(_warningCard(*shown), Gtk::PACK_SHRINK);
  _warningSlot.set_visible(shown->pct >= 90);
  // Beside the open files the usage shrinks to one line: a small ring, the bar's texts stacked.
  const bool compact = _inputs.wide && _filesOpen;
  if (!_ring) {
    _ring = std::make_unique<StorageRing>(shown->categories, shown->used,
                                          [this](const std::string& key) { files(key, std::nullopt); },
                                          quotaText(shown->pct));
    _usage.pack_start(*_ring, Gtk::PACK_SHRINK);
    _ring->show_all();
  } else {
    // Updating instead of remaking lets the number count on from its present value and keeps the
    // opening sweep from playing again.
    _ring->update(shown->categories, shown->used, quotaText(shown->pct));
  }
  _ring->setSide(compact ? kCompactRingSize : kRingSize);
  _usage.set_orientation(compact ? Gtk::ORIENTATION_HORIZONTAL : Gtk::ORIENTATION_VERTICAL);
  _usage.set_spacing(compact ? 16 : 10);
  // The bar's layout is fixed when it is made, so a change between compact and full replaces it.
  // The old bar leaves the box before it is destroyed, and the new one is appended after the ring,
  // which keeps their order.
  if (!_quota || _quota->stacked() != compact) {
    if (_quota) _usage.remove(*_quota);
    _quota = std::make_unique<StorageQuotaBar>(*shown, compact);
    _quota->set_valign(Gtk::ALIGN_CENTER);
    _usage.pack_start(*_quota, Gtk::PACK_EXPAND_WIDGET);
    _quota->show_all();
  } else {
    _quota->update(*shown);
  }
  if (!(_inputs.wide && _filesOpen)) _rest.pack_start(_ageFilter(), Gtk::PACK_SHRINK);
  if (!shown->partial.empty()) {
    auto* partial = Gtk::make_managed<Gtk::Button>(std::string(tr("Chưa đủ số của máy châu Á — thử lại")));
    styled(*partial, {"storage-text", "warning"});
    keyed(*partial, "storage-partial");
    partial->set_halign(Gtk::ALIGN_START);
    partial->signal_clicked().connect([this] { async::spawn(load(), "storage"); });
    _rest.pack_start(*partial, Gtk::PACK_SHRINK);
  }
  _rest.pack_start(storageHeading(std::string(tr("Theo loại"))), Gtk::PACK_SHRINK);
  std::vector<Gtk::Widget*> rows;
  for (const StorageCategory& c : shown->categories) {
    // The ring is given every kind; the list leaves out those without files.
    if (c.count > 0) rows.push_back(&_categoryRow(c, shown->used));
  }
  _rest.pack_start(card(rows), Gtk::PACK_SHRINK);
  if (_inputs.wide && _filesOpen) {
    Gtk::Label& hint = storageLabel(std::string(tr("Ctrl/⌘+A chọn tất cả · Delete xoá · Esc bỏ chọn")), {"storage-muted"}, true);
    _rest.pack_start(hint, Gtk::PACK_SHRINK);
  }
  // On a wide window the chats have the right pane to themselves and are filled even while the
  // browser hides them; on a narrow one they follow the kinds in the same scroller.
  _fillChats(_inputs.wide ? _chats : _rest, *shown);
}

// The filters are handed over once, at creation; that is why `_rebuild` compares a key and makes a
// new browser when one of them differs. The summary passed along is the loaded one, without
// pending deductions.
std::unique_ptr<StorageFilesView> StorageScreen::_makeFiles() {
  StorageFilesViewOptions options;
  options.category = _category;
  options.chat = _chat;
  options.olderThan = _olderThan;
  options.summary = _summary;
  options.wide = _inputs.wide;
  // A delete may end after this screen closed: the account's summary is read again all the same,
  // and only a screen still open hears of it.
  std::shared_ptr<bool> alive = _alive;
  options.onFreed = [this, alive](int64_t delta) {
    if (*alive) _freed(delta);
  };
  // `state` is captured apart from `this`, so the account's reload can start even when the screen
  // no longer exists.
  options.onDeleted = [this, alive, state = &_state]() -> async::Task<void> {
    async::spawn(state->owned(state->storage().loadStorage()), "storage");
    if (!*alive) co_return;
    const bool loaded = co_await load();
    // Read by the next `_freed` call with a delta below 1, which then holds its correction back.
    if (*alive) _reloadFailed = !loaded;
  };
  // Its back arrow: this screen's Back, or, on a page that outlived the screen, that page's own.
  auto made = std::make_shared<Gtk::Widget*>(nullptr);
  // The view does not exist yet, so the callback shares an empty slot that is filled as soon as
  // the view has been made.
  options.onBack = [this, alive, made] {
    if (*alive) {
      _back();
    } else if (toolkit::Navigator* nav = *made != nullptr ? toolkit::Navigator::of(**made) : nullptr) {
      nav->maybePop();
    }
  };
  auto view = std::make_unique<StorageFilesView>(_state, std::move(options));
  *made = view.get();
  return view;
}

void StorageScreen::_rebuild() {
  _closeButton.set_visible(_inputs.wide);
  // The narrow browser inside the screen has its own app bar.
  _bar.set_visible(_inputs.wide || !_filesOpen);
  _fillOverview(displayedSummary());
  _overview.show_all();
  _chats.show_all();

  // The browser is made anew whenever its filters change; changes made inside it keep it.
  const std::string key = _category.value_or("null") + ":" + (_chat ? std::to_string(*_chat) : "null") + ":" +
                          std::to_string(_olderThan);
  // The key joins the three filters: category `x`, no chat and 2592000 give `x:null:2592000`. It
  // is compared only while the browser is open.
  if (!_filesOpen) {
    if (_files) {
      // The browser is owned by `_files`, not by the box, so it is taken out of the box before it
      // is destroyed.
      _right.remove(*_files);
      _files.reset();
      _filesKey.clear();
    }
  } else if (!_files || key != _filesKey) {
    if (_files) _right.remove(*_files);
    _files = _makeFiles();
    _filesKey = key;
    _right.pack_start(*_files, Gtk::PACK_EXPAND_WIDGET);
    _files->show();
  }
  // Set on every rebuild rather than where the flag changes, so the route's Back step follows
  // `_filesOpen` whichever way the browser was opened or closed.
  _filesScope.setActive(_filesOpen);
  _updateTitle();
  // The outcomes: wide and closed shows overview and chats, wide and open shows overview and
  // browser, narrow and closed only the overview, narrow and open only the browser.
  _chatsScroll.set_visible(_inputs.wide && !_filesOpen);
  _right.set_visible(_inputs.wide || _filesOpen);
  _overviewScroll.set_visible(_inputs.wide || !_filesOpen);
}

void StorageScreen::_updateTitle() {
  std::string title(tr("Dữ liệu và bộ nhớ"));
  // Only a kind is named in the title; for a single chat, or for all files, `_category` is empty
  // and the plain title stays.
  if (_inputs.wide && _filesOpen && _category) title += " › " + storageName(*_category);
  _title.set_text(title);
}

void openAccountStorage(Gtk::Widget& context, AppState& state, AvatarSources avatars, AccountStorageOptions options) {
  auto* window = dynamic_cast<Gtk::Window*>(context.get_toplevel());
  // Measured once at opening, so the layout does not change if the window is resized later. A
  // context that is not in a window counts as narrow.
  const bool wide = window != nullptr && window->get_allocated_width() >= kPanelDialogWidth;
  // `state` is held by reference and must outlive the builder; the other values are copies, so
  // they remain valid after this function returns.
  auto build = [&state, wide, avatars, options]() {
    // The values follow the order of the fields in `Inputs`. The empty second one is `close`, so
    // Back on the overview goes to the nearest navigator.
    return std::make_unique<StorageScreen>(
        state, StorageScreen::Inputs{wide, {}, avatars, options.cacheBytes, options.onDeviceCache});
  };
  if (PanelFrame* frame = panelFrameOf(context)) {
    // From the settings dialog: the screen takes the settings page's place, the dialog grown, and
    // Back (or Escape) brings the settings page back.
    frame->openInPlace(build());
    return;
  }
  // The builder ignores the flag that `showPanel` passes and keeps the width decision made above.
  showPanel(context, [build](bool) -> std::unique_ptr<Gtk::Widget> { return build(); });
}

}  // namespace plimo::storage
