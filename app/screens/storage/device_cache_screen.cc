/*
 * Shows how much this device's message cache holds, in total and per chat, and lets the user limit
 * it, delete from it or rebuild its store. _load reads the figures into _bytes and _sizes, and
 * _redraw builds the whole body anew from them and from the busy, failed and wide flags; the
 * widgets hold no state of their own. Changes of the cache, the end of a cleaning and finished
 * actions lead back to _load. Deleting and rebuilding refuse to start while busy() holds, and
 * their coroutines check the shared _alive flag after a wait before they use the screen.
 * openDeviceCache places the screen inside an open settings panel or gives it a panel of its own.
 */
#include "app/screens/storage/device_cache_screen.h"

#include <algorithm>

#include "app/async/task.h"
#include "app/localisation/localisation.h"
#include "app/screens/settings/show_panel.h"
#include "app/screens/storage/storage_confirm.h"
#include "app/screens/storage/storage_figures.h"
#include "app/screens/storage/storage_screen.h"
#include "app/screens/storage/storage_styles.h"
#include "app/screens/voice_chat/overlay_mouse_back.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"
#include "toolkit/navigator.h"
#include "toolkit/page_route.h"

namespace plimo::storage {
namespace {

// At exactly 720 the left column takes its 380 and leaves about 340 for the chats; below that all
// sections share one scrolled column.
constexpr int kTwoColumns = 720;
constexpr int kLeftColumn = 380;

void keyed(Gtk::Widget& widget, const std::string& key) { toolkit::setControlKey(widget, key); }

// Digits grouped by three: "." between groups in Vietnamese, "," otherwise.
std::string grouped(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  const char separator = currentLanguage() == "vi" ? '.' : ',';
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<size_t>(i), 1, separator);
  return (n < 0 ? "-" : "") + digits;
}

std::string sizeText(const StoreChatSize& size) {
  // A count of one has a key of its own, so that a language with a singular can word it
  // differently.
  const char* key = size.count == 1 ? "{bytes} · {n} tin|one" : "{bytes} · {n} tin";
  return trf(key, {{"bytes", gbText(size.bytes)}, {"n", grouped(size.count)}});
}

}  // namespace

DeviceCacheScreen::DeviceCacheScreen(Inputs inputs) : _inputs(std::move(inputs)) {
  addStorageStyles();
  keyed(*this, "device-cache-screen");
  // Key presses go to the focused widget, so the screen must be focusable and take the focus when
  // it is mapped; otherwise Escape would not reach on_key_press_event.
  set_can_focus(true);
  add_events(Gdk::KEY_PRESS_MASK | Gdk::BUTTON_PRESS_MASK);

  _backButton.set_image_from_icon_name("go-previous-symbolic", Gtk::ICON_SIZE_BUTTON);
  _backButton.set_tooltip_text(std::string(tr("Quay lại")));
  _backButton.get_accessible()->set_name(std::string(tr("Quay lại")));
  styled(_backButton, {"storage-icon-button"});
  keyed(_backButton, "device-cache-back");
  _backButton.signal_clicked().connect([this] { _back(); });
  _title.set_text(std::string(tr("Bộ nhớ trên máy này")));
  _title.set_xalign(0);
  styled(_title, {"storage-title"});
  _closeButton.set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_BUTTON);
  _closeButton.set_tooltip_text(std::string(tr("Đóng")));
  _closeButton.get_accessible()->set_name(std::string(tr("Đóng")));
  styled(_closeButton, {"storage-icon-button"});
  keyed(_closeButton, "device-cache-close");
  // Close leaves the route without the back action: inside the settings panel the panel's entry
  // goes first, back to its previous content.
  _closeButton.signal_clicked().connect([this] {
    if (toolkit::Navigator* nav = toolkit::Navigator::near(*this)) nav->maybePop();
  });
  _bar.set_border_width(8);
  _bar.pack_start(_backButton, Gtk::PACK_SHRINK);
  _bar.pack_start(_title, Gtk::PACK_EXPAND_WIDGET);
  if (_inputs.panel) _bar.pack_start(_closeButton, Gtk::PACK_SHRINK);
  _column.pack_start(_bar, Gtk::PACK_SHRINK);
  if (_inputs.panel) _column.pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL), Gtk::PACK_SHRINK);
  _column.pack_start(_body, Gtk::PACK_EXPAND_WIDGET);
  add(_column);
  show_all();
  signal_map().connect([this] { grab_focus(); });

  // Listening starts before the first load, so a change during that load starts a new one. The
  // redraw in between fills the body with placeholders until the figures come.
  _listen();
  _redraw();
  async::spawn(_load(), "device cache");
}

DeviceCacheScreen::~DeviceCacheScreen() {
  *_alive = false;
  for (sigc::connection& c : _following) c.disconnect();
}

// Two sources lead to a reload: the cache's own change signal, if it has one, and the cleaning
// state of a store-backed cache. Each cleaning step redraws its progress bar, and the sizes are
// read again once the state is empty.
void DeviceCacheScreen::_listen() {
  if (sigc::signal<void()>* changed = _inputs.cache->signalChanged()) {
    _following.push_back(changed->connect([this] { async::spawn(_load(), "device cache"); }));
  }
  if (StoreDeviceCache* store = _storeCache()) {
    _following.push_back(store->store().cleaning().changed().connect([this](const StoreCleaning& value) {
      _queueRedraw();
      // The eviction ended: the sizes changed under the screen.
      if (!value) async::spawn(_load(), "device cache");
    }));
  }
}

bool DeviceCacheScreen::_cleaning() const {
  StoreDeviceCache* store = _storeCache();
  return store != nullptr && store->store().cleaning().value().has_value();
}

// True while a confirmation is open, a deletion or a rebuild runs, or the store is evicting. The
// same test disables the buttons and makes _delete and _rebuildStore return, so two of these
// actions do not overlap.
bool DeviceCacheScreen::busy() const { return _confirming || _working || _cleaning(); }

async::Task<void> DeviceCacheScreen::reload() { co_await _load(); }

async::Task<void> DeviceCacheScreen::_load() {
  // Each load takes a new number, and only the newest may write its result: when a second load
  // starts while the first still waits, the first drops its figures, or its failure, on return.
  const uint64_t g = ++_generation;
  std::shared_ptr<bool> alive = _alive;
  // Takes the error off the card while the new attempt runs; the earlier figures are shown again,
  // or the calculating text if there were none.
  if (_failed) {
    _failed = false;
    _queueRedraw();
  }
  try {
    co_await _inputs.cache->ready();
    if (!*alive) co_return;
    async::Task<int64_t> bytes = _inputs.cache->messagesBytes();
    async::Task<std::vector<StoreChatSize>> sizes = _inputs.cache->chatSizes();
    const int64_t total = co_await std::move(bytes);
    std::vector<StoreChatSize> chats = co_await std::move(sizes);
    // The flag is read first because _generation is a member and must not be touched once the
    // screen is gone.
    if (!*alive || g != _generation) co_return;
    // Largest first. Chats of equal size keep the order in which the cache gave them, so they do
    // not change places among themselves here.
    std::stable_sort(chats.begin(), chats.end(), [](const StoreChatSize& a, const StoreChatSize& b) { return a.bytes > b.bytes; });
    // Both figures are set together after both waits succeeded, so the total and the rows come
    // from the same load.
    _bytes = total;
    _sizes = std::move(chats);
    _queueRedraw();
    co_return;
  } catch (const std::exception&) {
  }
  // Figures already shown stay; the card offers a retry.
  if (!*alive || g != _generation) co_return;
  _failed = true;
  _queueRedraw();
}

// Deletes one chat's messages, or the whole cache when `chat` is empty, after a confirmation. It
// needs a loaded total, which is the size named in the question for the whole cache. _confirming
// and then _working keep busy() true from the question to the final reload.
async::Task<void> DeviceCacheScreen::_delete(std::optional<StoreChatSize> chat) {
  if (busy() || !_bytes) co_return;
  std::shared_ptr<bool> alive = _alive;
  // Remembered so that the answer is applied to the cache the question was about; if the screen
  // has another one by then, nothing is deleted.
  DeviceCache* shown = _inputs.cache;
  _confirming = true;
  _redraw();
  const int64_t size = chat ? chat->bytes : *_bytes;
  std::vector<std::string> lines;
  if (chat) lines.push_back(chatName(chat->chat) + " · " + sizeText(*chat));
  StorageConfirmOptions options;
  options.title = std::string(chat ? tr("Xoá tin đã lưu của chat này trên máy này?") : tr("Xoá tất cả tin đã lưu trên máy này?"));
  options.body = std::string(chat ? tr("Tin vẫn còn trên máy chủ.") : tr("Tin vẫn còn trên máy chủ. Mở chat sẽ tải lại."));
  options.action = trf("Xoá {bytes}", {{"bytes", gbText(size)}});
  if (chat) options.chatAvatar = &_picture(chat->chat, 22);
  options.irreversible = false;
  try {
    const bool confirmed = co_await showStorageConfirm(*this, size, std::move(lines), chat ? chat->count : 0,
                                                       std::move(options)).wait();
    if (confirmed && *alive && _inputs.cache == shown) {
      _confirming = false;
      _working = true;
      _redraw();
      if (chat) {
        co_await shown->clearChat(chat->chat);
      } else {
        co_await shown->clear();
      }
      // Still inside the busy phase, so the buttons stay disabled until the new sizes are in.
      if (*alive) co_await _load();
    }
  } catch (const std::exception&) {
    if (*alive) _failed = true;
  }
  // Reached after a confirmed, declined or failed deletion alike, so the flags are cleared on each
  // of these ways while the screen lives.
  if (!*alive) co_return;
  _confirming = false;
  _working = false;
  _queueRedraw();
}

// Offered on the card when the store cannot be opened. The result of an earlier attempt is cleared
// first, so its message does not stand beside a running one.
async::Task<void> DeviceCacheScreen::_rebuildStore() {
  if (busy()) co_return;
  std::shared_ptr<bool> alive = _alive;
  _working = true;
  _rebuildFailed = false;
  _redraw();
  try {
    co_await _inputs.cache->rebuild();
    if (*alive) {
      StoreDeviceCache* store = _storeCache();
      // A rebuild can return without an exception and still leave the store closed, so success is
      // read from the store's state. This is kept apart from _failed, which stands for an
      // exception or for unread figures.
      _rebuildFailed = store != nullptr && store->store().state().value() == StoreState::unavailable;
      co_await _load();
    }
  } catch (const std::exception&) {
    if (*alive) _failed = true;
  }
  if (!*alive) co_return;
  _working = false;
  _queueRedraw();
}

// The saved-messages chat is tested first and has a fixed title of its own, then comes the lookup.
// The lookup may be missing or know nothing of the chat, and then the number itself is shown.
std::string DeviceCacheScreen::chatName(int64_t chatId) const {
  if (_inputs.savedChatId && chatId == *_inputs.savedChatId) return std::string(tr("Tin nhắn lưu trữ"));
  if (_inputs.chatLookup) {
    if (const BotInfo* profile = _inputs.chatLookup(chatId)) return profile->name();
  }
  return trf("Cuộc trò chuyện {id}", {{"id", chatId}});
}

// Returns a managed widget, which the caller has to place in a container that then owns it. The
// saved-messages chat gets a bookmark instead of an avatar.
Gtk::Widget& DeviceCacheScreen::_picture(int64_t chatId, int size) {
  if (_inputs.savedChatId && chatId == *_inputs.savedChatId) {
    auto* mark = Gtk::make_managed<Gtk::Label>("bookmark");
    styled(*mark, {"plimo-icon", "storage-saved-mark"});
    mark->set_size_request(size, size);
    Pango::AttrList attrs;
    // The icon's size is given in Pango units: for a mark of 40 it is 40 × 0.55 = 22 pixels, times
    // PANGO_SCALE.
    auto font = Pango::Attribute::create_attr_size_absolute(static_cast<int>(size * 0.55 * PANGO_SCALE));
    attrs.insert(font);
    mark->set_attributes(attrs);
    return *mark;
  }
  const BotInfo* profile = _inputs.chatLookup ? _inputs.chatLookup(chatId) : nullptr;
  Avatar::Inputs in;
  in.id = chatId;
  in.name = chatName(chatId);
  in.avatar = profile ? profile->avatar : "";
  in.size = size;
  // Without a profile the sign of the id decides: a negative id is drawn as a group.
  in.group = profile ? profile->isGroup : chatId < 0;
  in.live = true;
  auto* avatar = Gtk::make_managed<Avatar>(_inputs.avatars, std::move(in));
  avatar->set_valign(Gtk::ALIGN_CENTER);
  return *avatar;
}

// Builds the card for the present state. An unavailable store replaces everything else with the
// rebuild offer; otherwise the upper part shows an error, the calculating text or the figure, and
// the bars below are chosen separately.
Gtk::Widget& DeviceCacheScreen::_sizeCard() {
  auto* card = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
  styled(*card, {"storage-card", "padded"});
  StoreDeviceCache* store = _storeCache();
  const bool isBusy = busy();
  if (store != nullptr && store->store().state().value() == StoreState::unavailable) {
    keyed(*card, "device-cache-unavailable");
    card->pack_start(storageLabel(std::string(tr("Không mở được kho tin trên máy này. App vẫn chạy bình thường nhưng không lưu tin.")), {}, true),
                     Gtk::PACK_SHRINK);
    auto* rebuild = Gtk::make_managed<Gtk::Button>(std::string(tr("Tạo lại kho")));
    styled(*rebuild, {"storage-outlined"});
    keyed(*rebuild, "device-cache-rebuild");
    rebuild->set_halign(Gtk::ALIGN_START);
    rebuild->set_sensitive(!isBusy);
    rebuild->signal_clicked().connect([this] { async::spawn(_rebuildStore(), "device cache"); });
    card->pack_start(*rebuild, Gtk::PACK_SHRINK);
    if (_rebuildFailed) {
      const std::optional<std::string> reason = store->storeReason();
      Gtk::Label& why = storageLabel(reason ? trf("Tạo lại vẫn không mở được kho: {reason}", {{"reason", *reason}})
                                     : std::string(tr("Tạo lại vẫn không mở được kho.")),
                              {"storage-error"}, true);
      keyed(why, "device-cache-rebuild-failed");
      card->pack_start(why, Gtk::PACK_SHRINK);
    }
    return *card;
  }
  card->pack_start(storageLabel(std::string(tr("Tin nhắn đã lưu")), {"storage-muted"}), Gtk::PACK_SHRINK);
  const std::optional<int64_t> limit = _inputs.cache->limitBytes();
  if (_failed) {
    card->pack_start(storageLabel(std::string(tr("Có lỗi ngoài dự kiến, anh/chị thử lại.")), {"storage-error"}, true), Gtk::PACK_SHRINK);
    auto* retry = Gtk::make_managed<Gtk::Button>(std::string(tr("Thử lại")));
    styled(*retry, {"storage-text"});
    keyed(*retry, "device-cache-retry");
    retry->set_halign(Gtk::ALIGN_START);
    retry->set_sensitive(!isBusy);
    retry->signal_clicked().connect([this] { async::spawn(_load(), "device cache"); });
    card->pack_start(*retry, Gtk::PACK_SHRINK);
  } else if (!_bytes) {
    card->pack_start(storageLabel(std::string(tr("Đang tính…")), {"storage-big", "storage-muted"}), Gtk::PACK_SHRINK);
  } else {
    Gtk::Label& figure = storageLabel("");
    // The texts are escaped because set_markup parses them: a "&" or "<" in a localised text would
    // otherwise break the markup.
    std::string markup = "<span size=\"x-large\" weight=\"bold\">" + Glib::Markup::escape_text(gbText(*_bytes)) + "</span>";
    if (limit) {
      markup += " <span size=\"small\">" +
                Glib::Markup::escape_text(trf("{used} / {limit}", {{"used", ""}, {"limit", gbText(*limit)}})) + "</span>";
    }
    figure.set_markup(markup);
    keyed(figure, "device-cache-figure");
    card->pack_start(figure, Gtk::PACK_SHRINK);
  }
  // Tested apart from _failed: after a failed reload the bar still shows the last known total
  // under the error. With a known total but no limit there is nothing to fill, so no bar is drawn.
  if (!_bytes) {
    card->pack_start(storageFillBar(std::nullopt, false, 6), Gtk::PACK_SHRINK);
  } else if (limit && *limit > 0) {
    // The cache may hold more than a limit that was just lowered: 300 MB against 200 MB gives 1.5
    // and is shown as a full bar. From 0.9 on, such as 95 of 100 MB, the bar is marked as nearly
    // full.
    const double fraction = std::clamp(static_cast<double>(*_bytes) / static_cast<double>(*limit), 0.0, 1.0);
    Gtk::DrawingArea& bar = storageFillBar(fraction, fraction >= 0.9, 6);
    keyed(bar, "device-cache-bar");
    bar.get_accessible()->set_description(std::string(fraction >= 0.9 ? tr("Sắp đầy") : tr("Còn trống")));
    card->pack_start(bar, Gtk::PACK_SHRINK);
  }
  card->pack_start(storageLabel(std::string(tr("Chỉ lưu trên máy này, không tính vào dung lượng tài khoản.")), {"storage-muted"}, true),
                   Gtk::PACK_SHRINK);
  if (store != nullptr && store->store().cleaning().value()) {
    // Copied out as a pair of amounts. A total of zero counts as no progress instead of being
    // divided by, and 30 removed of 120 fills a quarter of the bar.
    const auto [removed, total] = *store->store().cleaning().value();
    card->pack_start(storageLabel(std::string(tr("Đang dọn…"))), Gtk::PACK_SHRINK);
    const double fraction = total <= 0 ? 0 : std::clamp(static_cast<double>(removed) / static_cast<double>(total), 0.0, 1.0);
    Gtk::DrawingArea& bar = storageFillBar(fraction, false, 3);
    keyed(bar, "device-cache-cleaning");
    card->pack_start(bar, Gtk::PACK_SHRINK);
  }
  return *card;
}

Gtk::Widget& DeviceCacheScreen::_limitSection() {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  box->pack_start(storageHeading(std::string(tr("Giới hạn"))), Gtk::PACK_SHRINK);
  auto* chips = Gtk::make_managed<Gtk::FlowBox>();
  chips->set_selection_mode(Gtk::SELECTION_NONE);
  chips->set_column_spacing(6);
  chips->set_row_spacing(6);
  chips->set_max_children_per_line(5);
  // The byte values are powers-of-two megabytes: 104857600 is 100 × 1024 × 1024. The empty value
  // means no limit, and its chip carries 0 in its control key.
  const std::pair<std::optional<int64_t>, const char*> choices[] = {
      {104857600, "100 MB"}, {209715200, "200 MB"}, {524288000, "500 MB"}, {1073741824, "1 GB"},
      {std::nullopt, "Không giới hạn|limit"}};
  const bool isBusy = busy();
  for (const auto& [value, text] : choices) {
    auto* chip = Gtk::make_managed<Gtk::ToggleButton>(std::string(tr(text)));
    styled(*chip, {"storage-chip"});
    keyed(*chip, "device-cache-limit-" + std::to_string(value.value_or(0)));
    // Set before the handler is connected, so building the section does not count as a choice. Two
    // empty values compare equal, so the last chip is active when no limit is set.
    chip->set_active(_inputs.cache->limitBytes() == value);
    chip->set_sensitive(!isBusy);
    // The chips are independent toggles: right after a press both the old and the new one are
    // active, until the queued redraw builds them again with a single active chip.
    chip->signal_toggled().connect([this, chip, v = value] {
      // A deselection only puts the chip back; the redraw shows the limit in force.
      if (chip->get_active() && _inputs.cache->limitBytes() != v) _inputs.cache->setLimitBytes(v);
      _queueRedraw();
    });
    chips->add(*chip);
  }
  box->pack_start(*chips, Gtk::PACK_SHRINK);
  box->pack_start(storageLabel(std::string(tr("Khi đầy, app xoá dần tin cũ của các chat lâu không mở. 60 tin mới nhất của 200 chat gần đây luôn được giữ.")),
                        {"storage-muted"}, true),
                  Gtk::PACK_SHRINK);
  return *box;
}

Gtk::Widget& DeviceCacheScreen::_chatRow(const StoreChatSize& size) {
  auto* row = Gtk::make_managed<Gtk::Button>();
  styled(*row, {"storage-row"});
  keyed(*row, "device-cache-chat-" + std::to_string(size.chat));
  // The whole row is the delete button, so it is disabled while another action runs or its
  // question is open.
  row->set_sensitive(!busy());
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  box->set_margin_top(6);
  box->set_margin_bottom(6);
  box->pack_start(_picture(size.chat, 40), Gtk::PACK_SHRINK);
  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
  texts->set_valign(Gtk::ALIGN_CENTER);
  const std::string name = chatName(size.chat);
  auto* title = Gtk::make_managed<Gtk::Label>(name);
  title->set_xalign(0);
  title->set_ellipsize(Pango::ELLIPSIZE_END);
  keyed(*title, "device-cache-chat-name");
  texts->pack_start(*title, Gtk::PACK_SHRINK);
  Gtk::Label& sub = storageLabel(sizeText(size), {"storage-muted"});
  texts->pack_start(sub, Gtk::PACK_SHRINK);
  box->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);
  auto* bin = Gtk::make_managed<Gtk::Label>("delete");
  styled(*bin, {"plimo-icon", "storage-chevron"});
  box->pack_start(*bin, Gtk::PACK_SHRINK);
  row->add(*box);
  row->get_accessible()->set_name(name);
  // The size is copied into the handler: a reload replaces _sizes, so a reference into it could
  // end before the press.
  row->signal_clicked().connect([this, size] { async::spawn(_delete(size), "device cache"); });
  return *row;
}

// Four outcomes: the heading alone when the first load failed, since the card above has the retry;
// a skeleton while sizes are unknown; a note when nothing is stored; otherwise a row for each
// chat. After a later failure the old rows stay.
Gtk::Widget& DeviceCacheScreen::_chatSection() {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  box->pack_start(storageHeading(std::string(tr("Theo cuộc trò chuyện"))), Gtk::PACK_SHRINK);
  if (_failed && !_sizes) return *box;
  auto* card = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
  styled(*card, {"storage-card"});
  // Puts a line before each entry but the first, so there is none at the top or the bottom of the
  // card.
  auto divide = [card](size_t i) {
    if (i > 0) card->pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL), Gtk::PACK_SHRINK);
  };
  if (!_sizes) {
    for (size_t i = 0; i < 3; ++i) {
      divide(i);
      auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
      row->set_border_width(12);
      keyed(*row, "device-cache-skeleton-" + std::to_string(i));
      auto* circle = Gtk::make_managed<Gtk::DrawingArea>();
      circle->set_size_request(40, 40);
      circle->signal_draw().connect([circle](const Cairo::RefPtr<Cairo::Context>& cr) {
        Gdk::RGBA grey;
        // The grey is a fallback for a style in which the palette's colour is not defined.
        if (!circle->get_style_context()->lookup_color("plimo_muted", grey)) grey.set_rgba(0.5, 0.5, 0.5, 1);
        cr->set_source_rgba(grey.get_red(), grey.get_green(), grey.get_blue(), 0.25);
        cr->arc(20, 20, 20, 0, 2 * G_PI);
        cr->fill();
        return true;
      });
      row->pack_start(*circle, Gtk::PACK_SHRINK);
      auto* bars = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
      bars->set_valign(Gtk::ALIGN_CENTER);
      for (auto [w, h] : {std::pair{120, 12}, std::pair{80, 10}}) {
        auto* bar = Gtk::make_managed<Gtk::Box>();
        styled(*bar, {"storage-skeleton"});
        bar->set_size_request(w, h);
        bar->set_halign(Gtk::ALIGN_START);
        bars->pack_start(*bar, Gtk::PACK_SHRINK);
      }
      row->pack_start(*bars, Gtk::PACK_SHRINK);
      card->pack_start(*row, Gtk::PACK_SHRINK);
    }
  } else if (_sizes->empty()) {
    Gtk::Label& none = storageLabel(std::string(tr("Chưa có tin nào được lưu trên máy này.")), {"storage-muted"}, true);
    none.set_margin_start(4);
    box->pack_start(none, Gtk::PACK_SHRINK);
    return *box;
  } else {
    // The order is the one _load sorted, largest chat first.
    for (size_t i = 0; i < _sizes->size(); ++i) {
      divide(i);
      card->pack_start(_chatRow((*_sizes)[i]), Gtk::PACK_SHRINK);
    }
  }
  box->pack_start(*card, Gtk::PACK_SHRINK);
  return *box;
}

Gtk::Widget& DeviceCacheScreen::_clearAll() {
  auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  auto* button = Gtk::make_managed<Gtk::Button>(std::string(tr("Xoá tất cả tin đã lưu")));
  button->set_image_from_icon_name("user-trash-symbolic", Gtk::ICON_SIZE_BUTTON);
  button->set_always_show_image(true);
  styled(*button, {"storage-outlined", "danger"});
  keyed(*button, "device-cache-clear-all");
  // Disabled until the sizes are known and when no chat has stored messages, so the question does
  // not come up with nothing to delete.
  button->set_sensitive(!busy() && _sizes && !_sizes->empty());
  button->signal_clicked().connect([this] { async::spawn(_delete(std::nullopt), "device cache"); });
  box->pack_start(*button, Gtk::PACK_SHRINK);
  box->pack_start(storageLabel(std::string(tr("Tin vẫn còn trên máy chủ. Mở chat sẽ tải lại.")), {"storage-muted"}, true), Gtk::PACK_SHRINK);
  return *box;
}

void DeviceCacheScreen::_queueRedraw() {
  // Several requests in one turn, such as a cleaning step and a finished load, lead to a single
  // rebuild that shows the latest state.
  if (_redrawQueued) return;
  _redrawQueued = true;
  // Built on a later turn: a chip or row that asked for it is never destroyed inside its own handler.
  Glib::signal_idle().connect_once(sigc::track_obj([this] {
    // Cleared before the redraw, so a request made while building queues another turn instead of
    // being lost.
    _redrawQueued = false;
    _redraw();
  }, *this));
}

// Builds the whole body from the current fields. Handlers of widgets inside the body should ask
// for it through _queueRedraw, since it destroys them.
void DeviceCacheScreen::_redraw() {
  // Removing a managed child destroys it.
  toolkit::dropChildren(_body);
  if (_wide) {
    auto* panes = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
    // The column is as wide as asked, whatever its texts and chips would like: a scrolled window
    // that never scrolls sideways asks only for its own size.
    auto* leftScroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    keyed(*leftScroll, "device-cache-left");
    leftScroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    leftScroll->set_size_request(kLeftColumn, -1);
    auto* left = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
    left->set_border_width(16);
    left->pack_start(_sizeCard(), Gtk::PACK_SHRINK);
    left->pack_start(_limitSection(), Gtk::PACK_SHRINK);
    // Packed from the end, so the button stays at the bottom of the left column when the column is
    // taller than its contents.
    left->pack_end(_clearAll(), Gtk::PACK_SHRINK);
    leftScroll->add(*left);
    panes->pack_start(*leftScroll, Gtk::PACK_SHRINK);
    panes->pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_VERTICAL), Gtk::PACK_SHRINK);
    // The chats scroll on their own here, so a long list does not move the figures and the limit
    // out of sight.
    auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    keyed(*scroll, "device-cache-chats");
    scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    auto* right = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    right->set_border_width(16);
    right->pack_start(_chatSection(), Gtk::PACK_SHRINK);
    scroll->add(*right);
    panes->pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
    _body.pack_start(*panes, Gtk::PACK_EXPAND_WIDGET);
  } else {
    auto* scroll = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
    column->set_border_width(16);
    column->pack_start(_sizeCard(), Gtk::PACK_SHRINK);
    column->pack_start(_limitSection(), Gtk::PACK_SHRINK);
    column->pack_start(_chatSection(), Gtk::PACK_SHRINK);
    column->pack_start(_clearAll(), Gtk::PACK_SHRINK);
    scroll->add(*column);
    _body.pack_start(*scroll, Gtk::PACK_EXPAND_WIDGET);
  }
  _body.show_all();
}

void DeviceCacheScreen::on_size_allocate(Gtk::Allocation& allocation) {
  Gtk::EventBox::on_size_allocate(allocation);
  const bool wide = allocation.get_width() >= kTwoColumns;
  // Only crossing the threshold rebuilds: going from 719 to 720 does, from 800 to 900 does not.
  // The rebuild is queued because replacing children in the middle of their allocation would
  // disturb the layout pass that is running.
  if (wide != _wide) {
    _wide = wide;
    _queueRedraw();
  }
}

// The common way out for the back button, Escape and the mouse's back button. A given back action
// replaces the pop, so it has to leave the screen itself, as the one set in openDeviceCache does.
void DeviceCacheScreen::_back() {
  if (_inputs.back) {
    _inputs.back();
  } else if (toolkit::Navigator* nav = toolkit::Navigator::near(*this)) {
    nav->maybePop();
  }
}

bool DeviceCacheScreen::on_key_press_event(GdkEventKey* event) {
  if (event->keyval == GDK_KEY_Escape) {
    _back();
    return true;
  }
  return Gtk::EventBox::on_key_press_event(event);
}

bool DeviceCacheScreen::on_button_press_event(GdkEventButton* event) {
  // The press is used only when the claim succeeds; otherwise it goes on to the base class like
  // any other button.
  if (event->button == 8 && claimOverlayMouseBack(*event)) {
    _back();
    return true;
  }
  return Gtk::EventBox::on_button_press_event(event);
}

async::Deferred<void> openDeviceCache(Gtk::Widget& context, DeviceCache& cache,
                                      std::function<const BotInfo*(int64_t)> chatLookup,
                                      std::optional<int64_t> savedChatId, AvatarSources avatars,
                                      std::function<void()> afterBack) {
  auto* window = dynamic_cast<Gtk::Window*>(context.get_toplevel());
  // Decides only whether the screen gets the panel look with its close button when it is not
  // opened inside an existing panel. Without a window it counts as narrow.
  const bool wide = window != nullptr && window->get_allocated_width() >= kPanelDialogWidth;
  // Inside an open panel the screen takes the place of the page and no new route is awaited here,
  // so the returned result is already settled. A caller that needs to know of the return uses
  // afterBack. Without a navigator nothing opens, and the result is settled all the same.
  if (PanelFrame* frame = panelFrameOf(context)) {
    if (toolkit::Navigator* nav = toolkit::Navigator::near(context)) {
      DeviceCacheScreen::Inputs in{
          .cache = &cache, .panel = true, .chatLookup = std::move(chatLookup), .savedChatId = savedChatId, .avatars = avatars};
      // In the settings page's place; Back brings that page back, whose figure is then read again.
      // The dialog keeps the screen until after the action.
      in.back = [nav, afterBack] {
        nav->maybePop();
        if (afterBack) afterBack();
      };
      frame->openInPlace(std::make_unique<DeviceCacheScreen>(std::move(in)));
    }
    async::Deferred<void> done;
    done.resolve();
    return done;
  }
  const bool panel = wide;
  // The builder holds its own copies of the lookup and the other inputs, but only a reference to
  // the cache, which must outlive the screen. The result returned here is showPanel's own, and
  // afterBack is not called on this way.
  return showPanel(context, [&cache, chatLookup, savedChatId, avatars, panel](bool) -> std::unique_ptr<Gtk::Widget> {
    return std::make_unique<DeviceCacheScreen>(DeviceCacheScreen::Inputs{
        .cache = &cache, .panel = panel, .chatLookup = chatLookup, .savedChatId = savedChatId, .avatars = avatars});
  });
}

}  // namespace plimo::storage
