#include "app/screens/storage/storage_screen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/api/storage_api.h"
#include "app/localisation/localisation.h"
#include "app/screens/storage/storage_figures.h"
#include "app/screens/storage/storage_files_view.h"
#include "app/state/app_state.h"
#include "toolkit/control_key.h"
#include "toolkit/navigator.h"
#include "toolkit/page_route.h"
#include "toolkit/screen_style.h"

namespace plimo::storage {
namespace {

constexpr const char* kStyle =
    "#storage-screen { background-color: @plimo_ink; }"
    ".storage-title { font-size: 16px; font-weight: 700; }"
    ".storage-row { background-image: none; background-color: transparent; border: none; min-height: 44px; }"
    ".storage-row.current { background-color: alpha(@plimo_teal, 0.08); }"
    ".storage-error { color: @plimo_rose; }";

std::string shareText(int64_t bytes, int64_t used) {
  // While a deletion is pending the used figure is already lowered and the kinds are not: held to 100.
  const double x = used == 0 ? 0 : std::min(100.0, static_cast<double>(bytes) * 100 / static_cast<double>(used));
  std::string text;
  if (x > 0 && x < 1) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%.1f", x);
    text = buffer;
    if (currentLanguage() == "vi") std::replace(text.begin(), text.end(), '.', ',');
  } else {
    text = std::to_string(std::llround(x));
  }
  return text + "%";
}

void keyed(Gtk::Widget& widget, const std::string& key) { toolkit::setControlKey(widget, key); }

}  // namespace

StorageScreen::StorageScreen(AppState& state, Inputs inputs)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _state(state), _inputs(std::move(inputs)) {
  toolkit::addScreenStyle(kStyle);
  keyed(*this, "storage-screen");
  _backButton.set_image_from_icon_name("go-previous-symbolic", Gtk::ICON_SIZE_BUTTON);
  _backButton.set_tooltip_text(std::string(tr("Quay lại")));
  _backButton.get_accessible()->set_name(std::string(tr("Quay lại")));
  keyed(_backButton, "storage-back");
  _backButton.signal_clicked().connect([this] { _back(); });
  _title.get_style_context()->add_class("storage-title");
  _title.set_xalign(0);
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
  _overviewScroll.add(_overview);
  if (_inputs.wide) _overviewScroll.set_size_request(380, -1);
  _panes.pack_start(_overviewScroll, _inputs.wide ? Gtk::PACK_SHRINK : Gtk::PACK_EXPAND_WIDGET);
  _panes.pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_VERTICAL), Gtk::PACK_SHRINK);
  _panes.pack_start(_right, Gtk::PACK_EXPAND_WIDGET);
  pack_start(_panes, Gtk::PACK_EXPAND_WIDGET);
  show_all();
  _rebuild();
  async::spawn(load(), "storage");
}

StorageScreen::~StorageScreen() {
  *_alive = false;
  _files.reset();
}

async::Task<bool> StorageScreen::load() {
  const uint64_t g = ++_loadGeneration;
  std::shared_ptr<bool> alive = _alive;
  try {
    StorageSummary summary = co_await StorageApi::summary(_state.api(), _olderThan);
    if (!*alive || g != _loadGeneration) co_return false;
    _pendingFreed -= _deferredFreed;
    _deferredFreed = 0;
    _summary = std::move(summary);
    _error.reset();
    _rebuild();
    co_return true;
  } catch (const std::exception&) {
  }
  if (!*alive || g != _loadGeneration) co_return false;
  _error = std::string(tr("Không kết nối được máy chủ."));
  _rebuild();
  co_return false;
}

std::optional<StorageSummary> StorageScreen::displayedSummary() const {
  if (!_summary) return std::nullopt;
  StorageSummary shown = *_summary;
  shown.used = std::clamp<int64_t>(_summary->used - _pendingFreed, 0, _summary->used);
  shown.free = std::clamp<int64_t>(shown.quota - shown.used, 0, shown.quota);
  shown.pct = shown.quota == 0 ? 0 : static_cast<double>(shown.used) * 100 / static_cast<double>(shown.quota);
  return shown;
}

void StorageScreen::_freed(int64_t delta) {
  if (delta < 1 && _reloadFailed) {
    // The summary on screen predates the deletion: the deduction stays until a load succeeds.
    _deferredFreed -= delta;
    _reloadFailed = false;
    return;
  }
  _pendingFreed += delta;
  _rebuild();
}

void StorageScreen::files(std::optional<std::string> category, std::optional<int64_t> chat) {
  _category = std::move(category);
  _chat = chat;
  _filesOpen = true;
  _rebuild();
}

void StorageScreen::_back() {
  if (_filesOpen) {
    _filesOpen = false;
    _rebuild();
    return;
  }
  if (_inputs.close) {
    _inputs.close();
  } else if (toolkit::Navigator* nav = toolkit::Navigator::near(*this)) {
    nav->maybePop();
  }
}

Gtk::Widget& StorageScreen::_categoryRow(const StorageCategory& c, int64_t used) {
  auto* row = Gtk::make_managed<Gtk::Button>();
  keyed(*row, "storage-category-" + c.key);
  row->get_style_context()->add_class("storage-row");
  if (_filesOpen && _category == c.key && !_chat) row->get_style_context()->add_class("current");
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  auto* swatch = Gtk::make_managed<Gtk::DrawingArea>();
  swatch->set_size_request(12, 12);
  swatch->set_valign(Gtk::ALIGN_CENTER);
  swatch->signal_draw().connect([key = c.key](const Cairo::RefPtr<Cairo::Context>& cr) {
    Rgba colour = toRgba(storageKindColor(key));
    cr->set_source_rgba(colour.red, colour.green, colour.blue, colour.alpha);
    cr->rectangle(0, 0, 12, 12);
    cr->fill();
    return true;
  });
  box->pack_start(*swatch, Gtk::PACK_SHRINK);
  auto* name = Gtk::make_managed<Gtk::Label>(storageName(c.key));
  name->set_xalign(0);
  box->pack_start(*name, Gtk::PACK_EXPAND_WIDGET);
  box->pack_start(*Gtk::make_managed<Gtk::Label>(std::to_string(c.count)), Gtk::PACK_SHRINK);
  box->pack_start(*Gtk::make_managed<Gtk::Label>(gbText(c.bytes)), Gtk::PACK_SHRINK);
  box->pack_start(*Gtk::make_managed<Gtk::Label>(shareText(c.bytes, used)), Gtk::PACK_SHRINK);
  row->add(*box);
  row->get_accessible()->set_name(storageName(c.key));
  row->signal_clicked().connect([this, key = c.key] { files(key, std::nullopt); });
  return *row;
}

Gtk::Widget& StorageScreen::_chatRow(const StorageChat& c) {
  auto* row = Gtk::make_managed<Gtk::Button>();
  keyed(*row, "storage-chat-" + std::to_string(c.chatId));
  row->get_style_context()->add_class("storage-row");
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  const std::string title = c.type == "saved" ? std::string(tr("Tin nhắn lưu trữ")) : c.title;
  auto* name = Gtk::make_managed<Gtk::Label>(title);
  name->set_xalign(0);
  name->set_ellipsize(Pango::ELLIPSIZE_END);
  box->pack_start(*name, Gtk::PACK_EXPAND_WIDGET);
  box->pack_start(*Gtk::make_managed<Gtk::Label>(gbText(c.bytes)), Gtk::PACK_SHRINK);
  row->add(*box);
  row->get_accessible()->set_name(title);
  row->signal_clicked().connect([this, id = c.chatId] { files(std::nullopt, id); });
  return *row;
}

void StorageScreen::_rebuild() {
  std::string title(tr("Dữ liệu và bộ nhớ"));
  if (_inputs.wide && _filesOpen && _category) title += " › " + storageName(*_category);
  _title.set_text(title);
  _closeButton.set_visible(_inputs.wide);
  const std::optional<StorageSummary> shown = displayedSummary();

  // The overview's rows are made again; the ring and the bar keep their widgets (and animations).
  for (Gtk::Widget* child : _overview.get_children()) {
    if (child != _ring.get() && child != _quota.get()) _overview.remove(*child);
  }
  if (shown) {
    if (!_ring) {
      _ring = std::make_unique<StorageRing>(shown->categories, shown->used,
                                            [this](const std::string& key) { files(key, std::nullopt); },
                                            quotaText(shown->pct));
      _quota = std::make_unique<StorageQuotaBar>(*shown, true);
      _overview.pack_start(*_ring, Gtk::PACK_SHRINK);
      _overview.pack_start(*_quota, Gtk::PACK_SHRINK);
      _ring->show_all();
      _quota->show_all();
    } else {
      _ring->update(shown->categories, shown->used, quotaText(shown->pct));
      _quota->update(*shown);
    }
  }
  if (_error) {
    auto* error = Gtk::make_managed<Gtk::Label>(*_error);
    error->get_style_context()->add_class("storage-error");
    _overview.pack_start(*error, Gtk::PACK_SHRINK);
  }
  auto* ages = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  const std::pair<int64_t, const char*> choices[] = {
      {0, "Tất cả"}, {2592000, "Cũ hơn 1 tháng"}, {7776000, "Cũ hơn 3 tháng"}, {31536000, "Cũ hơn 1 năm"}};
  for (const auto& [seconds, text] : choices) {
    auto* chip = Gtk::make_managed<Gtk::ToggleButton>(std::string(tr(text)));
    keyed(*chip, "storage-filter-" + std::to_string(seconds));
    chip->set_active(_olderThan == seconds);
    chip->signal_clicked().connect([this, s = seconds] {
      if (_olderThan == s) return;
      _olderThan = s;
      async::spawn(load(), "storage");
      Glib::signal_idle().connect_once(sigc::track_obj([this] { _rebuild(); }, *this));
    });
    ages->pack_start(*chip, Gtk::PACK_SHRINK);
  }
  _overview.pack_start(*ages, Gtk::PACK_SHRINK);
  if (shown) {
    for (const StorageCategory& c : shown->categories) _overview.pack_start(_categoryRow(c, shown->used), Gtk::PACK_SHRINK);
    for (const StorageChat& c : shown->chats) _overview.pack_start(_chatRow(c), Gtk::PACK_SHRINK);
  }
  _overview.show_all();

  // The browser is made anew whenever its filters change; changes made inside it keep it.
  const std::string key = _category.value_or("null") + ":" + (_chat ? std::to_string(*_chat) : "null") + ":" +
                          std::to_string(_olderThan);
  if (!_filesOpen) {
    if (_files) {
      _right.remove(*_files);
      _files.reset();
      _filesKey.clear();
    }
  } else if (!_files || key != _filesKey) {
    if (_files) _right.remove(*_files);
    StorageFilesViewOptions options;
    options.category = _category;
    options.chat = _chat;
    options.olderThan = _olderThan;
    options.summary = _summary;
    options.wide = _inputs.wide;
    std::weak_ptr<bool> alive = _alive;
    options.onFreed = [this, alive](int64_t delta) {
      if (!alive.expired()) _freed(delta);
    };
    options.onDeleted = [this, alive]() -> async::Task<void> {
      if (alive.expired()) co_return;
      async::spawn(_state.loadStorage(), "storage");
      const bool loaded = co_await load();
      if (!alive.expired()) _reloadFailed = !loaded;
    };
    options.onBack = [this] { _back(); };
    _files = std::make_unique<StorageFilesView>(_state, std::move(options));
    _filesKey = key;
    _right.pack_start(*_files, Gtk::PACK_EXPAND_WIDGET);
    _files->show();
  }
  _right.set_visible(_inputs.wide || _filesOpen);
  _overviewScroll.set_visible(_inputs.wide || !_filesOpen);
}

void openAccountStorage(Gtk::Widget& context, AppState& state) {
  bool inPanel = false;
  for (Gtk::Widget* w = &context; w != nullptr; w = w->get_parent()) inPanel = inPanel || dynamic_cast<PanelFrame*>(w);
  auto* window = dynamic_cast<Gtk::Window*>(context.get_toplevel());
  const bool wide = window != nullptr && window->get_allocated_width() >= kPanelDialogWidth;
  if (inPanel) {
    // The settings panel has its own navigator: the screen opens in place and Back returns to it.
    if (toolkit::Navigator* nav = toolkit::Navigator::near(context)) {
      nav->push(std::make_unique<toolkit::PageRoute>(std::make_unique<StorageScreen>(state, StorageScreen::Inputs{wide, {}}),
                                                     /*swipeBack=*/true));
    }
    return;
  }
  AppState* s = &state;
  showPanel(context, [s, wide](bool) -> std::unique_ptr<Gtk::Widget> {
    return std::make_unique<StorageScreen>(*s, StorageScreen::Inputs{wide, {}});
  });
}

}  // namespace plimo::storage
