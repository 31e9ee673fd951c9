/*
 * Builds a row for the account's server storage and, where there is a device cache, one for its
 * size, and keeps their texts current. The figures arrive by coroutine or change signal; each
 * arrival ends in _refresh(), which turns the fields and the state's summary into subtitles, bar
 * and retry button. Without a cache the second row's pointer stays null. Work that can finish
 * after the section has gone holds a copy of _alive and tests it first.
 */
#include "app/screens/storage/storage_settings_section.h"

#include <algorithm>

#include "app/localisation/localisation.h"
#include "app/screens/settings/settings_rows.h"
#include "app/screens/settings/show_panel.h"
#include "app/screens/storage/device_cache_screen.h"
#include "app/screens/storage/storage_figures.h"
#include "app/screens/storage/storage_screen.h"
#include "app/screens/storage/storage_styles.h"
#include "app/state/app_state.h"
#include "app/state/chats/chats_state.h"
#include "app/state/storage/storage_state.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"

namespace plimo::storage {

StorageSettingsSection::StorageSettingsSection(AppState& state, AvatarSources avatars)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _state(state), _avatars(avatars) {
  addStorageStyles();
  toolkit::setControlKey(*this, "set-storage-section");
  pack_start(*Gtk::make_managed<SettingsHeading>(std::string(tr("Dữ liệu và bộ nhớ"))), Gtk::PACK_SHRINK);
  _account = Gtk::make_managed<SettingsLink>("set-storage-account", "insert_chart", std::string(tr("Dung lượng tài khoản")),
                                             std::string(tr("Đang tải…")), [this] {
                                               AccountStorageOptions options;
                                               options.cacheBytes = _cacheBytes;
                                               // In the settings dialog the storage screen takes this
                                               // section's page out of the dialog: its device row opens
                                               // the screen from the dialog found now.
                                               Gtk::Widget* scope = panelFrameOf(*this);
                                               if (_hasCache()) {
                                                 options.onDeviceCache = [this, scope] { openCache(scope); };
                                               }
                                               openAccountStorage(*this, _state, _avatars, std::move(options));
                                             });
  pack_start(*_account, Gtk::PACK_SHRINK);
  _account->texts().pack_start(_barSlot, Gtk::PACK_SHRINK);
  if (_hasCache()) {
    _device = Gtk::make_managed<SettingsLink>("set-storage-device", "devices", std::string(tr("Bộ nhớ trên máy này")),
                                              std::string(tr("Đang tải…")), [this] { openCache(); });
    _retry.set_label(std::string(tr("Thử lại")));
    _retry.get_style_context()->add_class("storage-text");
    toolkit::setControlKey(_retry, "storage-cache-retry");
    _retry.set_valign(Gtk::ALIGN_CENTER);
    _retry.signal_clicked().connect([this] { async::spawn(loadCache(), "settings"); });
    _device->trailing().pack_start(_retry, Gtk::PACK_SHRINK);
    pack_start(*_device, Gtk::PACK_SHRINK);
    // The cache may give no signal; the figure is then read again on a retry or after the cache
    // screen, not by itself.
    if (sigc::signal<void()>* changed = _state.storage().deviceCache().signalChanged()) {
      _following = changed->connect([this] { async::spawn(loadCache(), "settings"); });
    }
  }
  _stateChanged.watch(_state.coreChanges(), [this] { _refresh(); });
  _stateChanged.watch(_state.storage().changes(), [this] { _refresh(); });
  show_all();
  // Comes after show_all(), which makes the retry button visible too: _refresh() hides it again,
  // as no read has failed yet.
  _refresh();
  // The row's figures come from the state's summary; asking once more makes them current.
  auto* self = this;
  // The coroutine takes its values as parameters, which its frame keeps; captures would die with
  // the temporary lambda while it is suspended. `self` is touched only after `alive` says the
  // section still exists.
  async::spawn([](AppState& state, std::shared_ptr<bool> alive, StorageSettingsSection* self) -> async::Task<void> {
    co_await state.owned(state.storage().loadStorage());
    if (!*alive) co_return;
    self->_loading = false;
    self->_refresh();
  }(_state, _alive, self), "settings");
  async::spawn(loadCache(), "settings");
}

StorageSettingsSection::~StorageSettingsSection() {
  *_alive = false;
  // The connected lambdas hold a bare `this`, so both sources must stop calling before the members
  // go.
  _following.disconnect();
  _stateChanged.stop();
}

// The cache is an object either way; a machine without one has a NoDeviceCache in its place, so
// the type tells. Const is cast away just to call storage().
bool StorageSettingsSection::_hasCache() const {
  return dynamic_cast<NoDeviceCache*>(&const_cast<AppState&>(_state).storage().deviceCache()) == nullptr;
}

std::string StorageSettingsSection::accountSubtitle() const { return _account->subtitle(); }

std::string StorageSettingsSection::deviceSubtitle() const { return _device ? _device->subtitle() : ""; }

// Reads the size of the stored messages and lets only the newest call write it. If a change signal
// starts read 2 while read 1 waits, _cacheGeneration is 2 when read 1 returns with g = 1, so its
// answer or failure is dropped and read 2 does the final refresh.
async::Task<void> StorageSettingsSection::loadCache() {
  if (!_hasCache()) co_return;
  std::shared_ptr<bool> alive = _alive;
  const uint64_t g = ++_cacheGeneration;
  _cacheFailed = false;
  _refresh();
  try {
    const int64_t bytes = co_await _state.owned(_state.storage().deviceCache().messagesBytes());
    if (!*alive || g != _cacheGeneration) co_return;
    _cacheBytes = bytes;
  } catch (const std::exception&) {
    if (!*alive || g != _cacheGeneration) co_return;
    // The last figure stays for the account screen; the row tells of the failure.
    _cacheFailed = true;
  }
  _refresh();
}

// `reread` goes to the cache screen and also runs when `gone` completes. If both start a read,
// loadCache() keeps the later one, and the _alive copy makes it do nothing once the section is
// destroyed.
void StorageSettingsSection::openCache(Gtk::Widget* context) {
  std::shared_ptr<bool> alive = _alive;
  const int64_t me = _state.user() != nullptr ? _state.user()->id : 0;
  std::optional<int64_t> saved;
  if (me != 0) saved = me;
  AppState* state = &_state;
  auto reread = [this, alive] {
    if (*alive) async::spawn(loadCache(), "settings");
  };
  Gtk::Widget& from = context != nullptr ? *context : *this;
  async::Deferred<void> gone = openDeviceCache(
      from, _state.storage().deviceCache(), [state](int64_t chat) { return state->chatsState().bots().find(chat); }, saved, _avatars, reread);
  async::spawn([](async::Deferred<void> gone, std::function<void()> reread) -> async::Task<void> {
    co_await gone.wait();
    reread();
  }(std::move(gone), reread), "settings");
}

void StorageSettingsSection::_refresh() {
  const std::optional<StorageSummary>& s = _state.storage().storageSummary();
  toolkit::dropChildren(_barSlot);
  const bool full = s && s->pct >= 90;
  if (full) {
    _account->icon().get_style_context()->add_class("storage-almost-full");
  } else {
    _account->icon().get_style_context()->remove_class("storage-almost-full");
  }
  if (!s) {
    _account->setSubtitle(_loading ? std::string(tr("Đang tải…")) : "—");
  } else {
    _account->setSubtitle(trf("{used} / {quota} · còn {free}",
                              {{"used", gbText(s->used)}, {"quota", gbText(s->quota)}, {"free", gbText(s->free)}}));
    // pct is in hundredths: 93 fills 0.93 of the bar in amber with the mark below, 89.5 fills
    // 0.895 in teal without it, and 104 is held at a full bar.
    Gtk::DrawingArea& bar = storageFillBar(std::clamp(s->pct / 100, 0.0, 1.0), full, 4);
    toolkit::setControlKey(bar, "storage-account-bar");
    bar.set_margin_top(4);
    _barSlot.pack_start(bar, Gtk::PACK_SHRINK);
    if (full) {
      Gtk::Label& mark = storageLabel("● " + std::string(tr("Sắp đầy")), {"storage-almost-full-text"});
      toolkit::setControlKey(mark, "storage-almost-full");
      _barSlot.pack_start(mark, Gtk::PACK_SHRINK);
    }
    _barSlot.show_all();
  }
  if (_device == nullptr) return;
  _retry.set_visible(_cacheFailed);
  // Failure is tested before the figure, as _cacheBytes may still hold an earlier size that the
  // row must not pass off as current.
  if (_cacheFailed) {
    _device->setSubtitle(std::string(tr("Không đọc được bộ nhớ đệm.")));
  } else if (!_cacheBytes) {
    _device->setSubtitle(std::string(tr("Đang tải…")));
  } else {
    _device->setSubtitle(trf("Tin nhắn đã lưu {bytes}", {{"bytes", gbText(*_cacheBytes)}}));
  }
}

}  // namespace plimo::storage
