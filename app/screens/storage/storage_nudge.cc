/*
 * Keeps a one-line button in step with the account's storage summary. Core and storage changes
 * both land in _changed, which withdraws a hint whose summary is missing or under 90 percent, then
 * lets _claim try for the hint again and refresh the amount. A click withdraws it before the
 * storage screen opens.
 */
#include "app/screens/storage/storage_nudge.h"

#include "app/localisation/localisation.h"
#include "app/screens/storage/storage_figures.h"
#include "app/screens/storage/storage_screen.h"
#include "app/screens/storage/storage_styles.h"
#include "app/state/app_state.h"
#include "app/state/storage/storage_state.h"
#include "toolkit/control_key.h"

namespace plimo::storage {

StorageNudge::StorageNudge(AppState& state, AvatarSources avatars) : _state(state), _avatars(avatars) {
  addStorageStyles();
  toolkit::setControlKey(*this, "storage-nudge");
  styled(*this, {"storage-nudge"});
  _text.set_xalign(0);
  _text.set_ellipsize(Pango::ELLIPSIZE_END);
  add(_text);
  // A show_all from a parent would reveal a hint that was not claimed, so _claim and on_clicked
  // alone set the visibility.
  set_no_show_all(true);
  _text.show();
  _listening.watch(_state.coreChanges(), [this] { _changed(); });
  _listening.watch(_state.storage().changes(), [this] { _changed(); });
  _claim();
}

StorageNudge::~StorageNudge() { _listening.stop(); }

void StorageNudge::_claim() {
  if (!_visible && _state.storage().claimStorageNudge()) _visible = true;
  const std::optional<StorageSummary>& summary = _state.storage().storageSummary();
  _text.set_text(trf("Tài khoản còn {free} — Xem dữ liệu", {{"free", gbText(summary ? summary->free : 0)}}));
  set_visible(_visible);
}

void StorageNudge::_changed() {
  const std::optional<StorageSummary>& summary = _state.storage().storageSummary();
  if (!summary || summary->pct < 90) _visible = false;
  _claim();
}

void StorageNudge::on_clicked() {
  _visible = false;
  set_visible(false);
  openAccountStorage(*this, _state, _avatars);
}

}  // namespace plimo::storage
