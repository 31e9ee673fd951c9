#pragma once

// What a folder page shows when it lists no chat: the folder's icon in a rounded square, "Thư mục
// “{name}” chưa có chat" (or "Chưa có chat nào" on the all-chats page), a hint, and for a folder the
// buttons "Thêm chat" and "Sửa thư mục". Scrolls when the page is too low for it.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace plimo {

class AppState;
class MenuGuard;

class EmptyFolderView : public Gtk::ScrolledWindow {
 public:
  struct Actions {
    std::function<void(int64_t folderId)> addChats;
    std::function<void(int64_t folderId)> editFolder;
  };
  // `folderId` none (or a folder the state does not know) for the all-chats page. The buttons do
  // nothing while a menu of `guard` is open.
  EmptyFolderView(AppState& state, std::optional<int64_t> folderId, MenuGuard& guard, Actions actions);

 private:
  Gtk::Box _column{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box _square;
  Gtk::Label _title;
  Gtk::Label _hint;
  Gtk::Button _add;
  Gtk::Button _edit;
};

}  // namespace plimo
