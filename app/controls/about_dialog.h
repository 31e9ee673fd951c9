#pragma once

// The about-text dialog of the settings page, one of the application's in-app dialogs over the pages:
// one field of at most 140 code points with its counter, the error line, "Huỷ" and "Lưu". Escape,
// Back, a press beside it and "Huỷ" close it at once; nothing closes it while a save runs. A save
// hands the text to `save` (the state's about-text save) and closes on success; a failure keeps the
// dialog open with the server's text, or "Không kết nối được máy chủ." when the failure is not the
// server's. Its route pops with true when the text was saved.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/controls/app_text_view.h"
#include "toolkit/route.h"

namespace plimo {

class AboutDialog : public Gtk::Box, public toolkit::PopEntry {
 public:
  static constexpr size_t kMaxRunes = 140;

  AboutDialog(std::string initial, std::function<async::Task<void>(std::string)> save);
  ~AboutDialog() override;

  void requestClose();
  void save();
  bool saving() const { return _saving; }
  std::optional<std::string> errorText() const { return _error; }
  std::string counterText() const { return _counter.get_text(); }
  AppTextView& field() { return _field; }

  // Every pop but the dialog's own goes through the close request.
  bool canPop() const override { return false; }
  void popInvoked(bool didPop) override;

 private:
  void _refresh();
  void _leave(bool saved);
  async::Task<void> _send(std::string text);

  std::function<async::Task<void>(std::string)> _save;
  std::shared_ptr<char> _alive = std::make_shared<char>();
  bool _saving = false;
  bool _left = false;
  std::optional<std::string> _error;
  Gtk::Label _title;
  AppTextView _field;
  Gtk::Label _counter;
  Gtk::Label _errorLine;
  Gtk::Button _cancel;
  Gtk::Button _saveButton;
};

// Shows the dialog on the navigator near `context`, the field holding `initial`; settles with true
// when the text was saved (false at once without a navigator).
async::Deferred<bool> openAboutDialog(Gtk::Widget& context, std::string initial,
                                      std::function<async::Task<void>(std::string)> save);

}  // namespace plimo
