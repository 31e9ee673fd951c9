#pragma once

// The avatar editor: the current avatar of the account, an own bot or a group, with upload, remove
// and the catalogue's presets by section. Each choice goes to the server at once through the
// actions given; the application state records the new avatar in the avatar book, from which the
// editor (and every other avatar of the id) redraws. The editor never writes the book.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/avatar_catalog_book.h"
#include "app/async/task.h"
#include "app/controls/avatar_view.h"

namespace plimo {

// What the editor asks of the application state. Each operation fails with ApiException.
struct AvatarEditorActions {
  std::function<async::Task<void>(std::string presetId, std::optional<int64_t> botId,
                                  std::optional<int64_t> groupChatId)>
      choosePreset;
  std::function<async::Task<void>(std::optional<int64_t> botId, std::optional<int64_t> groupChatId)> remove;
  std::function<async::Task<void>(std::string bytes, std::optional<int64_t> botId, std::optional<int64_t> groupChatId)>
      upload;
  // Fetches the catalogue again when it is stale.
  std::function<void()> refreshCatalog;
  // Refreshes a group after "not_owner", so the screens learn the user's real role.
  std::function<async::Task<void>(int64_t groupChatId)> refreshGroup;
  // The signed-in account's avatar, for the own account opened without one.
  std::function<std::string()> accountAvatar;
};

// An avatar with a camera badge; one circular button that runs `onTap`.
class EditableAvatar : public Gtk::Button {
 public:
  EditableAvatar(AvatarSources sources, Avatar::Inputs avatar, std::function<void()> onTap);
  Avatar& avatar() { return _avatar; }

 private:
  Gtk::Overlay _overlay;
  Avatar _avatar;
  Gtk::Label _badge;
  std::function<void()> _onTap;
};

class AvatarEditor : public Gtk::Box {
 public:
  struct Inputs {
    int64_t id = 0;
    std::string name;
    std::string username;
    std::optional<std::string> avatar;
    std::optional<int64_t> botId;
    std::optional<int64_t> groupChatId;
    bool inPanel = true;
  };

  // `catalogs` and `sources` must outlive the editor. `onClose` closes the page or panel.
  AvatarEditor(AvatarEditorActions actions, AvatarCatalogBook& catalogs, AvatarSources sources, Inputs inputs,
               std::function<void()> onClose);
  ~AvatarEditor() override;

  std::string current() const;
  bool busy() const { return _busy; }
  std::optional<std::string> error() const { return _error; }
  // The size message for a picked file of `length` bytes, or none when it may be read.
  static std::optional<std::string> sizeMessage(int64_t length);
  // Pushes the cropper over the editor's navigator with the picked picture; its crop is uploaded.
  void openCropper(std::string bytes);

 private:
  void _rebuild();
  void _rebuildPresets();
  void _showState();
  void _preset(const AvatarPreset& preset);
  void _remove();
  void _upload();
  void _run(std::function<async::Task<void>()> action, std::string doneText);
  async::Task<void> _drive(std::function<async::Task<void>()> action, std::string doneText,
                           std::shared_ptr<bool> alive);
  Gtk::Widget& _action(const char* key, const char* icon, const std::string& title,
                       std::optional<std::string> subtitle, bool danger, std::function<void()> onTap);

  AvatarEditorActions _actions;
  AvatarCatalogBook& _catalogs;
  AvatarSources _sources;
  Inputs _in;
  std::function<void()> _onClose;
  bool _busy = false;
  std::optional<std::string> _error;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);

  Gtk::Box _bar{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Button _close;
  Gtk::Label _title;
  Gtk::ScrolledWindow _scroll;
  Gtk::Box _column{Gtk::ORIENTATION_VERTICAL};
  Gtk::Overlay _currentBox;
  std::unique_ptr<Avatar> _current;
  Gtk::EventBox _veil;
  Gtk::Spinner _ring;
  Gtk::Label _name;
  Gtk::Label _username;
  Gtk::Box _actionsBox{Gtk::ORIENTATION_VERTICAL};
  Gtk::Widget* _uploadCard = nullptr;
  Gtk::Widget* _removeCard = nullptr;
  Gtk::Label _errorText;
  Gtk::Label _hint;
  Gtk::Box _sections{Gtk::ORIENTATION_VERTICAL};
  std::vector<std::unique_ptr<Gtk::Widget>> _owned;
  std::vector<std::pair<std::string, Gtk::Button*>> _tiles;  // "p-" + preset id, tile
};

}  // namespace plimo
