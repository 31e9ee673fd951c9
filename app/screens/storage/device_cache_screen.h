#pragma once

// "Bộ nhớ trên máy này": how much room the local copy of messages takes on this machine, its size
// limit, the chats that hold stored messages, and deleting one chat's or every chat's copy, or making
// a store that could not be opened anew. Nothing here touches the server; every action goes through
// the device cache.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm.h>

#include "app/controls/avatar_view.h"
#include "app/records/bot_info.h"
#include "app/state/storage/device_cache.h"

namespace plimo::storage {

class DeviceCacheScreen : public Gtk::EventBox {
 public:
  struct Inputs {
    DeviceCache* cache = nullptr;  // must outlive the screen
    // Shown in a panel or dialog: a close button and a thin line under the bar.
    bool panel = false;
    // Back runs this instead of leaving the route.
    std::function<void()> back;
    std::function<const BotInfo*(int64_t)> chatLookup;
    std::optional<int64_t> savedChatId;
    AvatarSources avatars;
  };
  explicit DeviceCacheScreen(Inputs inputs);
  ~DeviceCacheScreen() override;

  // The shown figures, for tests: none until the first load succeeds.
  const std::optional<int64_t>& bytes() const { return _bytes; }
  const std::optional<std::vector<StoreChatSize>>& sizes() const { return _sizes; }
  bool busy() const;
  bool failed() const { return _failed; }

  async::Task<void> reload();
  // The chat's name as the rows show it.
  std::string chatName(int64_t chatId) const;

 protected:
  bool on_key_press_event(GdkEventKey* event) override;
  bool on_button_press_event(GdkEventButton* event) override;
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  async::Task<void> _load();
  async::Task<void> _delete(std::optional<StoreChatSize> chat);
  async::Task<void> _rebuildStore();
  void _back();
  void _queueRedraw();
  void _redraw();
  void _listen();
  StoreDeviceCache* _storeCache() const { return dynamic_cast<StoreDeviceCache*>(_inputs.cache); }
  bool _cleaning() const;

  Gtk::Widget& _sizeCard();
  Gtk::Widget& _limitSection();
  Gtk::Widget& _chatSection();
  Gtk::Widget& _clearAll();
  Gtk::Widget& _chatRow(const StoreChatSize& size);
  Gtk::Widget& _picture(int64_t chatId, int size);

  Inputs _inputs;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  std::optional<int64_t> _bytes;
  std::optional<std::vector<StoreChatSize>> _sizes;
  bool _confirming = false;
  bool _working = false;
  bool _failed = false;
  bool _rebuildFailed = false;
  uint64_t _generation = 0;
  bool _wide = false;
  bool _redrawQueued = false;
  std::vector<sigc::connection> _following;

  Gtk::Box _column{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box _bar{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Button _backButton;
  Gtk::Label _title;
  Gtk::Button _closeButton;
  Gtk::Box _body{Gtk::ORIENTATION_VERTICAL};
};

// Opens the device cache screen from `context`: in the settings panel's place when the context is in
// it (Back returns to the previous page and runs `afterBack`), else as a panel on a wide window or a
// page. Settles when the screen is gone (at once in the panel's place).
async::Deferred<void> openDeviceCache(Gtk::Widget& context, DeviceCache& cache,
                                      std::function<const BotInfo*(int64_t)> chatLookup,
                                      std::optional<int64_t> savedChatId, AvatarSources avatars,
                                      std::function<void()> afterBack = {});

}  // namespace plimo::storage
