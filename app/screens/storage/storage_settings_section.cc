#include "app/screens/storage/storage_settings_section.h"

#include "app/localisation/localisation.h"
#include "app/screens/settings/settings_rows.h"
#include "app/screens/storage/storage_figures.h"
#include "app/screens/storage/storage_screen.h"
#include "app/state/app_state.h"

namespace plimo::storage {

StorageSettingsSection::StorageSettingsSection(AppState& state)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), _state(state) {
  pack_start(*Gtk::make_managed<SettingsHeading>(std::string(tr("Dữ liệu và bộ nhớ"))), Gtk::PACK_SHRINK);
  _account = Gtk::make_managed<SettingsLink>("set-storage-account", "insert_chart", std::string(tr("Dung lượng tài khoản")),
                                             std::string(tr("Đang tải…")), [this] { openAccountStorage(*this, _state); });
  pack_start(*_account, Gtk::PACK_SHRINK);
  _state.signalChanged().connect(sigc::mem_fun(*this, &StorageSettingsSection::_refresh));
  show_all();
  _refresh();
  // The row's figures come from the state's summary; asking once more makes them current.
  auto* self = this;
  async::spawn([](AppState& state, std::shared_ptr<bool> alive, StorageSettingsSection* self) -> async::Task<void> {
    co_await state.loadStorage();
    if (!*alive) co_return;
    self->_loading = false;
    self->_refresh();
  }(_state, _alive, self), "settings");
}

std::string StorageSettingsSection::accountSubtitle() const { return _account->subtitle(); }

void StorageSettingsSection::_refresh() {
  const std::optional<StorageSummary>& s = _state.storageSummary();
  if (!s) {
    _account->setSubtitle(_loading ? std::string(tr("Đang tải…")) : "—");
    return;
  }
  std::string text = trf("{used} / {quota} · còn {free}",
                         {{"used", gbText(s->used)}, {"quota", gbText(s->quota)}, {"free", gbText(s->free)}});
  if (s->pct >= 90) text += "\n● " + std::string(tr("Sắp đầy"));
  _account->setSubtitle(text);
}

}  // namespace plimo::storage
