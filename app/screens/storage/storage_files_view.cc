/*
 * Shows stored files as a list or grid that can be filtered, picked from and deleted from. The
 * controls pass the user's choice to the StorageFilesState model, whose change signal runs
 * _rebuild, and that sets bars, pills, chips and tiles from the model's values. The model reaches
 * back through callbacks for the confirmation sheet and for short messages. Tiles are made by
 * index into _shown, so that vector has to match the keys given to the list. Switching the layout
 * and fetching further rows wait for an idle call, because both change widgets that are being laid
 * out at that moment.
 */
#include "app/screens/storage/storage_files_view.h"

#include "app/async/task.h"
#include "app/localisation/localisation.h"
#include "app/screens/storage/storage_confirm.h"
#include "app/screens/storage/storage_figures.h"
#include "app/screens/storage/storage_styles.h"
#include "app/state/app_environment.h"
#include "app/state/app_state.h"
#include "app/selection/storage_open.h"
#include "toolkit/control_key.h"

namespace plimo::storage {
namespace {

constexpr int kPillReach = 48;

// The chips appear in this order, with "Tất cả" after them. Each string is both the category
// handed to the model and the tail of the chip's control key, by which _rebuild finds the selected
// chip.
const char* const kKinds[] = {"video", "photo", "file", "audio", "voice", "other"};

void keyed(Gtk::Widget& widget, const std::string& key) { toolkit::setControlKey(widget, key); }

}  // namespace

// The factory given to _files reads _shown, _shownGrid and _shownWide when a tile is made, so
// _fillTiles sets all three before it hands over new keys. A new tile gets its look right here,
// since _refreshTiles reaches just the cells that exist when it runs.
StorageFilesView::StorageFilesView(AppState& state, StorageFilesViewOptions options)
    : _state(state), _options(std::move(options)), _files([this](int index) -> Gtk::Widget* {
        const StorageItem& item = _shown.at(static_cast<size_t>(index));
        auto* tile = Gtk::make_managed<StorageTile>(_hooks, item, _shownGrid, _shownWide);
        tile->refresh(_lookOf(item));
        return tile;
      }),
      _snackTimer(state.environment().clock()) {
  addStorageStyles();
  StorageFilesState::Options o;
  o.category = _options.category;
  o.chat = _options.chat;
  o.olderThan = _options.olderThan;
  o.summary = _options.summary;
  o.onFreed = _options.onFreed;
  o.onDeleted = _options.onDeleted;
  // Through the weak pointer, confirm notices that the flag's owner is gone and answers false
  // without using `this`. Once the sheet is up, the coroutine waits on its own local answer and
  // needs nothing more from the view.
  std::weak_ptr<bool> alive = _alive;
  o.confirm = [this, alive](int64_t bytes, std::vector<std::string> chats, int64_t n,
                            std::optional<std::string> kind) -> async::Task<bool> {
    if (alive.expired()) co_return false;
    StorageConfirmOptions options;
    options.category = std::move(kind);
    async::Deferred<bool> answer = showStorageConfirm(*this, bytes, std::move(chats), n, std::move(options));
    co_return co_await answer.wait();
  };
  o.onSnack = [this](const std::string& text) { _snack(text); };
  o.deletes = &state.attached<StorageDeletes>();
  o.open = [&state](const StorageItem& item) { return openStorageFile(state, item); };
  _model = std::make_unique<StorageFilesState>(state.api(), state.environment().clock(), std::move(o));

  set_can_focus(true);
  add_events(Gdk::KEY_PRESS_MASK | Gdk::BUTTON_PRESS_MASK);
  _column.set_border_width(12);
  add(_backScope);

  _back.set_image_from_icon_name("go-previous-symbolic", Gtk::ICON_SIZE_BUTTON);
  styled(_back, {"storage-icon-button"});
  _back.set_tooltip_text(std::string(tr("Quay lại")));
  _back.get_accessible()->set_name(std::string(tr("Quay lại")));
  keyed(_back, "storage-files-back");
  _back.signal_clicked().connect(sigc::mem_fun(*this, &StorageFilesView::back));
  _title.get_style_context()->add_class("storage-page-title");
  _title.set_xalign(0);
  _title.set_ellipsize(Pango::ELLIPSIZE_END);
  keyed(_title, "storage-files-title");
  _appBar.pack_start(_back, Gtk::PACK_SHRINK);
  _appBar.pack_start(_title, Gtk::PACK_EXPAND_WIDGET);
  _column.pack_start(_appBar, Gtk::PACK_SHRINK);

  // Kind chips: the narrow layout only.
  _chipsScroll.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
  _chipsScroll.add(_chips);
  for (const char* kind : kKinds) {
    auto* chip = Gtk::make_managed<Gtk::Button>(storageName(kind));
    keyed(*chip, std::string("storage-kind-") + kind);
    chip->get_style_context()->add_class("storage-chip");
    chip->signal_clicked().connect([this, k = std::string(kind)] { _model->changeCategory(k); });
    _chips.pack_start(*chip, Gtk::PACK_SHRINK);
  }
  auto* all = Gtk::make_managed<Gtk::Button>(std::string(tr("Tất cả")));
  // The empty tail matches category().value_or("") in _rebuild, so this chip is the selected one
  // while no category is set.
  keyed(*all, "storage-kind-");
  all->get_style_context()->add_class("storage-chip");
  all->signal_clicked().connect([this] { _model->changeCategory(std::nullopt); });
  _chips.pack_start(*all, Gtk::PACK_SHRINK);
  _column.pack_start(_chipsScroll, Gtk::PACK_SHRINK);

  keyed(_chatPill, "storage-chat-filter");
  keyed(_agePill, "storage-age-filter");
  keyed(_sortPill, "storage-sort-filter");
  for (Gtk::ComboBoxText* pill : {&_chatPill, &_agePill, &_sortPill}) {
    pill->get_style_context()->add_class("storage-pill");
    _pills.pack_start(*pill, Gtk::PACK_SHRINK);
  }
  // A long chat name is cut at a modest width; the age and sort choices are never cut: the row
  // scrolls sideways where the pane is narrower than the pills.
  for (Gtk::CellRenderer* cell : _chatPill.get_cells()) {
    if (auto* text = dynamic_cast<Gtk::CellRendererText*>(cell)) {
      text->property_ellipsize() = Pango::ELLIPSIZE_END;
      text->property_width_chars() = 12;
      text->property_max_width_chars() = 24;
    }
  }
  keyed(_pillsScroll, "storage-pills-scroll");
  _pillsScroll.set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
  _pillsScroll.set_propagate_natural_width(true);
  _pillsScroll.add(_pills);
  // The ids are ages in seconds, 30, 90 and 365 days of 86400 each, with 0 for no limit.
  // _fillPills selects an entry by the same number written as text, so the two have to agree.
  _agePill.append("0", std::string(tr("Tất cả")));
  _agePill.append("2592000", std::string(tr("Cũ hơn 1 tháng")));
  _agePill.append("7776000", std::string(tr("Cũ hơn 3 tháng")));
  _agePill.append("31536000", std::string(tr("Cũ hơn 1 năm")));
  _sortPill.append("size", std::string(tr("Lớn nhất")));
  _sortPill.append("new", std::string(tr("Mới nhất")));
  _sortPill.append("old", std::string(tr("Cũ nhất")));
  _chatPill.signal_changed().connect([this] {
    // _fillPills empties and refills this box, which emits the signal too; without the check the
    // refill would reach the model as if the user had chosen a chat.
    if (_filling) return;
    // With no row active the id is empty, and std::stoll throws on an empty string, so it is read
    // as "0", the entry for all chats.
    _model->changeChat(std::stoll(_chatPill.get_active_id().empty() ? "0" : std::string(_chatPill.get_active_id())));
  });
  _agePill.signal_changed().connect([this] {
    if (_filling) return;
    const std::string id = _agePill.get_active_id();
    _model->changeAge(id.empty() ? 0 : std::stoll(id));
  });
  _sortPill.signal_changed().connect([this] {
    if (_filling) return;
    const std::string id = _sortPill.get_active_id();
    _model->changeSort(id == "new" ? StorageApi::Sort::newest : id == "old" ? StorageApi::Sort::oldest : StorageApi::Sort::size);
  });
  _column.pack_start(_pillsScroll, Gtk::PACK_SHRINK);

  _partial.set_label(std::string(tr("Chưa đủ số của máy châu Á — thử lại")));
  _partial.get_style_context()->add_class("storage-text");
  _partial.get_style_context()->add_class("warning");
  _partial.signal_clicked().connect([this] { async::spawn(_model->load(), "storage"); });
  _column.pack_start(_partial, Gtk::PACK_SHRINK);

  keyed(_totals, "storage-filter-totals");
  _totals.set_xalign(0);
  _totals.set_ellipsize(Pango::ELLIPSIZE_END);
  for (Gtk::Button* button : {&_select, &_selectAll, &_undo}) button->get_style_context()->add_class("storage-text");
  keyed(_select, "storage-select");
  _select.signal_clicked().connect([this] {
    if (_model->selecting()) {
      _model->clearSelection();
    } else {
      _model->startSelecting();
    }
  });
  _selectAll.set_label(std::string(tr("Chọn tất cả")));
  keyed(_selectAll, "storage-select-all");
  _selectAll.signal_clicked().connect([this] {
    // Puts the keyboard focus on the view itself, so that a following Delete, Backspace or Escape
    // goes straight to on_key_press_event. This works because the constructor made the event box
    // focusable.
    grab_focus();
    async::spawn(_model->selectAll(), "storage");
  });
  _totalsRow.pack_start(_totals, Gtk::PACK_EXPAND_WIDGET);
  _totalsRow.pack_start(_select, Gtk::PACK_SHRINK);
  _totalsRow.pack_start(_selectAll, Gtk::PACK_SHRINK);
  _column.pack_start(_totalsRow, Gtk::PACK_SHRINK);
  _column.pack_start(_progress, Gtk::PACK_SHRINK);

  _hooks.state = &_state;
  _hooks.open = [this](const StorageItem& item) { async::spawn(_model->openItem(item), "storage"); };
  _hooks.toggle = [this](const StorageItem& item) { _model->toggle(item); };
  _hooks.chatName = [this](int64_t chatId) { return _model->chatName(chatId); };
  _hooks.cachedThumb = [this](const std::string& id) {
    auto it = _thumbCache.find(id);
    return it == _thumbCache.end() ? Glib::RefPtr<Gdk::Pixbuf>() : it->second;
  };
  // _thumbOrder holds an id once, in order of first arrival, so a picture replaced under the same
  // id keeps its place. Beyond kThumbCacheSize the oldest arrival is dropped first, however
  // recently it was looked up.
  _hooks.keepThumb = [this](const std::string& id, Glib::RefPtr<Gdk::Pixbuf> picture) {
    if (_thumbCache.count(id) == 0) _thumbOrder.push_back(id);
    _thumbCache[id] = std::move(picture);
    while (_thumbCache.size() > kThumbCacheSize && !_thumbOrder.empty()) {
      _thumbCache.erase(_thumbOrder.front());
      _thumbOrder.erase(_thumbOrder.begin());
    }
  };
  keyed(_files, "storage-files-scroll");
  _files.setGap(5);
  _files.setEstimatedRowHeight(64);
  // Thumbnails are fetched for the tiles that come into view, and only for those.
  _files.signal_cell_visibility().connect([](const std::string&, Gtk::Widget& cell, bool visible) {
    if (auto* tile = dynamic_cast<StorageTile*>(&cell); tile != nullptr && visible) tile->startThumb();
  });
  // Checking after each layout lets the list fill itself: if the rows just added still leave too
  // little to scroll, the layout they cause asks for more, until there is enough or hasMore() is
  // false.
  _files.signal_laid_out().connect(sigc::mem_fun(*this, &StorageFilesView::_moreIfNeeded));
  _column.pack_start(_files, Gtk::PACK_EXPAND_WIDGET);

  _notice.set_xalign(0);
  _notice.set_line_wrap(true);
  keyed(_notice, "storage-notice");
  _undo.set_label(std::string(tr("Hoàn tác")));
  keyed(_undo, "storage-undo");
  _undo.signal_clicked().connect([this] { _model->undo(); });
  _noticeBar.pack_start(_notice, Gtk::PACK_EXPAND_WIDGET);
  _noticeBar.pack_start(_undo, Gtk::PACK_SHRINK);
  _column.pack_start(_noticeBar, Gtk::PACK_SHRINK);

  auto* pickedText = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  _picked.set_xalign(0);
  _pickedBytes.set_xalign(0);
  _pickedBytes.get_style_context()->add_class("storage-muted");
  pickedText->pack_start(_picked, Gtk::PACK_SHRINK);
  pickedText->pack_start(_pickedBytes, Gtk::PACK_SHRINK);
  _clear.set_label(std::string(tr("Bỏ chọn")));
  styled(_clear, {"storage-outlined", "compact"});
  keyed(_clear, "storage-clear-pick");
  _clear.signal_clicked().connect([this] { _model->clearSelection(); });
  _delete.set_label(std::string(tr("Xoá khỏi tài khoản")));
  _delete.set_image_from_icon_name("user-trash-symbolic", Gtk::ICON_SIZE_BUTTON);
  _delete.set_always_show_image(true);
  _delete.get_style_context()->add_class("storage-delete");
  keyed(_delete, "storage-delete");
  _delete.signal_clicked().connect([this] { async::spawn(_model->confirmDelete(), "storage"); });
  _selectionBar.pack_start(*pickedText, Gtk::PACK_EXPAND_WIDGET);
  _selectionBar.pack_start(_clear, Gtk::PACK_SHRINK);
  _selectionBar.pack_start(_delete, Gtk::PACK_SHRINK);
  _column.pack_start(_selectionBar, Gtk::PACK_SHRINK);
  _snackLabel.get_style_context()->add_class("storage-muted");
  keyed(_snackLabel, "storage-snack");
  _column.pack_start(_snackLabel, Gtk::PACK_SHRINK);

  // show_all also reveals the bars, the progress and the empty snack label, so _rebuild has to
  // follow it to hide what does not apply. The signal is connected before load() starts, so that
  // the changes it makes reach the view.
  show_all();
  _model->signalChanged().connect(sigc::mem_fun(*this, &StorageFilesView::_rebuild));
  _rebuild();
  async::spawn(_model->load(), "storage");
}

// Members are destroyed after this body, so the labels and callbacks the model may still use
// during close() exist until it returns.
StorageFilesView::~StorageFilesView() {
  *_alive = false;
  // Sends a delete still waiting for its undo time; the host's callbacks hear of its end.
  _model->close();
}

// While files are being picked, this ends the picking and stays on the page; the next call leaves
// through onBack, if one was given.
void StorageFilesView::back() {
  if (_model->selecting()) {
    _model->clearSelection();
  } else if (_options.onBack) {
    _options.onBack();
  }
}

// A widget has one parent at a time, so the button is taken out of its old row before it is packed
// into the other. If it already sits in the right row nothing happens, which keeps the repeated
// calls from _rebuild from disturbing the order of the children.
void StorageFilesView::_placeSelect(bool wide) {
  Gtk::Box& home = wide ? _totalsRow : _appBar;
  if (_select.get_parent() == &home) return;
  if (Gtk::Container* old = _select.get_parent()) old->remove(_select);
  home.pack_start(_select, Gtk::PACK_SHRINK);
  // After the totals text, before "Chọn tất cả"; at the end of the app bar.
  if (wide) home.reorder_child(_select, 1);
}

void StorageFilesView::_snack(const std::string& text) {
  _snackLabel.set_text(text);
  _snackLabel.show();
  _snackTimer.start(kSnackTime, [this] {
    _snackLabel.set_text("");
    _snackLabel.hide();
  });
}

bool StorageFilesView::_wide() const {
  // The window's width decides, not the browser's: beside the overview it is narrower than the window.
  const Gtk::Widget* window = get_toplevel();
  // Until the view is placed in a window, get_toplevel finds no real toplevel, and the view's own
  // width is used instead.
  const int width = window != nullptr && window->get_is_toplevel() ? window->get_allocated_width() : get_allocated_width();
  return _options.wide || width >= 640;
}

void StorageFilesView::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::EventBox::on_size_allocate(allocation);
  // Crossing the wide width switches the layout: made again once this allocation is over.
  const bool wide = _wide();
  // _allocatedWide is unset at first, and an unset optional equals neither true nor false, so the
  // first allocation gets past this line. Later, without the wide option, growing from 600 to 630
  // stops here, while 600 to 700 goes on.
  if (_allocatedWide == wide) return;
  const bool first = !_allocatedWide.has_value();
  _allocatedWide = wide;
  // With the option set, _wide() was already true when the constructor ran _rebuild, so the first
  // allocation changes nothing.
  if (first && _options.wide) return;
  // track_obj ties the queued call to the view: if the view is destroyed first, the slot is
  // emptied and `this` is not touched.
  Glib::signal_idle().connect_once(sigc::track_obj([this] { _rebuild(); }, *this));
}

void StorageFilesView::_moreIfNeeded() {
  if (_moreQueued || !_model->hasMore() || _model->loading() || _model->busy()) return;
  // A height of 1 or less means the list has no real size yet. After that the distance left to
  // scroll decides: maxOffset 1000 with offset 800 leaves 200 and stops, offset 801 leaves 199 and
  // goes on. Both at 0, with nothing to scroll, goes on as well.
  if (_files.viewportHeight() <= 1 || _files.maxOffset() - _files.offset() >= 200) return;
  // Not from inside the list's layout: the page it brings changes the rows.
  _moreQueued = true;
  Glib::signal_idle().connect_once(sigc::track_obj(
      [this] {
        // Cleared before more() starts, so that a later layout can queue the next fetch; while it
        // is set, repeated layouts share one queued call.
        _moreQueued = false;
        async::spawn(_model->more(), "storage");
      },
      *this));
}

// Runs in full whenever the model signals a change, so it has to be repeatable: each part is set
// both ways, shown or hidden, on or off, and must not rely on what the last run left.
void StorageFilesView::_rebuild() {
  _backScope.setActive(_model->selecting());
  const bool wide = _wide();
  _appBar.set_visible(!wide);
  _placeSelect(wide);
  _title.set_text(_model->selecting() ? std::string(tr("Chọn tệp")) : storageName(_model->category().value_or("file")));
  _chipsScroll.set_visible(!wide);
  const bool busy = _model->busy();
  for (Gtk::Widget* chip : _chips.get_children()) {
    chip->set_sensitive(!busy);
    const std::string key = toolkit::controlKey(*chip);
    const bool on = key == "storage-kind-" + _model->category().value_or("");
    auto style = chip->get_style_context();
    if (on) {
      style->add_class("selected");
    } else {
      style->remove_class("selected");
    }
  }
  _fillPills();
  _partial.set_visible(!_model->partial().empty());
  const StorageFilesState::Totals filter = _model->filterTotals();
  const std::string kind = _model->category() ? storageName(*_model->category()) : std::string(tr("Tệp"));
  // Glib::ustring changes case by Unicode character, which a bytewise toupper could not do for
  // these names: 12 items of kind "Ảnh" read "12 ẢNH · " and then the size.
  _totals.set_text(std::to_string(filter.count) + " " + Glib::ustring(kind).uppercase() + " · " + gbText(filter.bytes));
  _select.set_label(std::string(_model->selecting() ? tr("Xong") : tr("Chọn")));
  _select.set_sensitive(!busy);
  // Beside the overview the selection bar's "Bỏ chọn" ends the picking once something is picked; the
  // narrow page keeps its select button on the bar and has no "Bỏ chọn".
  const bool picked = _model->selecting() && _model->totals().count > 0;
  _select.set_visible(!(wide && picked));
  _clear.set_visible(wide);
  _selectAll.set_sensitive(!busy);
  _progress.set_visible(_model->loading());
  if (_model->loading()) _progress.pulse();
  _fillTiles();
  _updateBars();
}

void StorageFilesView::_fillPills() {
  // Stays set for the whole refill, as remove_all and set_active_id both emit the changed signal.
  // It has to be cleared on every way out, or the pills would ignore the user from then on.
  _filling = true;
  const bool busy = _model->busy();
  _chatPill.remove_all();
  const std::optional<StorageSummary>& summary = _model->summary();
  _chatPill.set_visible(summary.has_value());
  if (summary) {
    _chatPill.append("0", std::string(tr("Mọi cuộc trò chuyện")));
    const std::optional<int64_t> chat = _model->chat();
    bool listed = false;
    for (const StorageChat& c : summary->chats) listed = listed || (chat && c.chatId == *chat);
    // The chat in force may be absent from the summary's list. It then gets an entry of its own,
    // since set_active_id would otherwise find no match and leave the pill blank.
    if (chat && !listed) _chatPill.append(std::to_string(*chat), _model->chatName(*chat));
    for (const StorageChat& c : summary->chats) _chatPill.append(std::to_string(c.chatId), _model->chatName(c.chatId));
    _chatPill.set_active_id(std::to_string(chat.value_or(0)));
  }
  _agePill.set_active_id(std::to_string(_model->olderThan()));
  const StorageApi::Sort sort = _model->sort();
  _sortPill.set_active_id(sort == StorageApi::Sort::newest ? "new" : sort == StorageApi::Sort::oldest ? "old" : "size");
  for (Gtk::ComboBoxText* pill : {&_chatPill, &_agePill, &_sortPill}) pill->set_sensitive(!busy);
  // Only the age pill shows a narrowing choice in the accent; the chat and sort pills never do.
  if (_model->olderThan() > 0) {
    _agePill.get_style_context()->add_class("active");
  } else {
    _agePill.get_style_context()->remove_class("active");
  }
  _filling = false;
}

void StorageFilesView::_fillTiles() {
  const bool grid = _model->category() == "photo" || _model->category() == "video";
  const bool wide = _wide();
  std::vector<StorageItem> rows = _model->rows();
  std::vector<std::string> keys;
  keys.reserve(rows.size());
  for (const StorageItem& item : rows) keys.push_back(item.fileId);
  const int columns = grid ? (wide ? 6 : 3) : 1;
  // A tile is laid out for its grid and layout, and shows its file as loaded: another layout, or the
  // same files read again with other figures, makes the tiles anew.
  const bool shape = grid != _shownGrid || (grid && wide != _shownWide) || (keys == _files.itemKeys() && rows != _shown);
  // Has to come before setItems: the factory looks files up in _shown by index, so new keys over
  // old rows would show the wrong file or make at() throw.
  _shown = std::move(rows);
  _shownGrid = grid;
  _shownWide = wide;
  // Emptying the list first discards the old tiles, so that the keys set below, even if they are
  // the same ones, get new tiles.
  if (shape) _files.setItems({}, columns);
  _files.setSquareCells(grid);
  if (shape || keys != _files.itemKeys() || columns != _files.columns()) _files.setItems(std::move(keys), columns);
  _refreshTiles();
}

StorageTileLook StorageFilesView::_lookOf(const StorageItem& item) const {
  return {_model->selected(item), _model->selecting() || _wide(), _model->busy()};
}

// Picking or unpicking changes no key, so the list is not refilled for it; the existing tiles are
// given their new look here.
void StorageFilesView::_refreshTiles() {
  _files.forEachCell([&](const std::string&, Gtk::Widget& cell) {
    if (auto* tile = dynamic_cast<StorageTile*>(&cell)) tile->refresh(_lookOf(tile->item()));
  });
}

void StorageFilesView::_updateBars() {
  const std::optional<std::string>& notice = _model->notice();
  _noticeBar.set_visible(notice.has_value());
  _notice.set_text(notice.value_or(""));
  _undo.set_visible(_model->pending());
  const StorageFilesState::Totals totals = _model->totals();
  const bool bar = _model->selecting() && totals.count > 0;
  _selectionBar.set_visible(bar);
  if (bar) {
    const std::optional<std::string> kind = _model->selectionCategory();
    _picked.set_text(trf("Đã chọn {n} {kind}", {{"n", totals.count},
                                                {"kind", std::string(Glib::ustring(storageName(kind.value_or("file"))).lowercase())}}));
    std::string bytes = gbText(totals.bytes);
    // The number of chats is left out in one case: everything the filter matches is picked, a
    // category is set and no single chat is. All videos across the chats show the size alone; the
    // same pick within one chat adds the number.
    if (!(_model->allByFilter() && _model->category() && !_model->chat())) {
      bytes += " · " + trf("từ {n} cuộc trò chuyện", {{"n", static_cast<int64_t>(_model->selectionChats().size())}});
    }
    _pickedBytes.set_text(bytes);
  }
  // The constructor's show_all reveals the label while it is still empty. A message on screen has
  // text, so a rebuild leaves it for its timer to remove.
  if (_snackLabel.get_text().empty()) _snackLabel.hide();
}

bool StorageFilesView::on_key_press_event(GdkEventKey* event) {
  const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
  // Both key values are tested because Shift or Caps Lock turns the a into A.
  if ((event->keyval == GDK_KEY_a || event->keyval == GDK_KEY_A) && (mods & (GDK_CONTROL_MASK | GDK_META_MASK))) {
    async::spawn(_model->selectAll(), "storage");
    return true;
  }
  // With nothing picked the key is not used up but handed to the base class, and no sheet is asked
  // for.
  if ((event->keyval == GDK_KEY_Delete || event->keyval == GDK_KEY_BackSpace) && _model->totals().count > 0) {
    async::spawn(_model->confirmDelete(), "storage");
    return true;
  }
  // Escape is used up only while picking; otherwise it is passed on, so a widget further up can
  // act on it.
  if (event->keyval == GDK_KEY_Escape && _model->selecting()) {
    _model->clearSelection();
    return true;
  }
  return Gtk::EventBox::on_key_press_event(event);
}

bool StorageFilesView::on_button_press_event(GdkEventButton* event) {
  if (event->button != 1 || _model->busy()) return false;
  // Only presses that no clickable child took reach here; one within reach of a pill opens it.
  for (Gtk::ComboBoxText* pill : {&_chatPill, &_agePill, &_sortPill}) {
    if (!pill->get_visible() || !pill->get_sensitive()) continue;
    int x = 0;
    int y = 0;
    if (!pill->translate_coordinates(*this, 0, 0, x, y)) continue;
    const Gtk::Allocation a = pill->get_allocation();
    // Half of what the pill lacks to kPillReach is added on each side. A pill 100 wide and 32 high
    // gets 0 at the sides and 8 above and below, which makes 48 in height; max keeps a larger pill
    // from shrinking. Where two padded areas overlap, the earlier pill in the loop opens.
    const int padX = std::max(0, (kPillReach - a.get_width()) / 2);
    const int padY = std::max(0, (kPillReach - a.get_height()) / 2);
    if (event->x >= x - padX && event->x <= x + a.get_width() + padX && event->y >= y - padY &&
        event->y <= y + a.get_height() + padY) {
      pill->popup();
      return true;
    }
  }
  return false;
}

}  // namespace plimo::storage
