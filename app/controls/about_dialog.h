#pragma once

// The about-text dialog of the settings page: one field of at most 140 code points with its counter,
// the error line, "Huỷ" and "Lưu". Escape, the close button and "Huỷ" close it at once; nothing
// closes it while a save runs. A save hands the text to `save` (the state's about-text save) and
// closes on success; a failure keeps the dialog open with the server's text, or "Không kết nối được
// máy chủ." when the failure is not the server's.

#include <gtkmm/button.h>
#include <gtkmm/dialog.h>
#include <gtkmm/label.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/async/task.h"
#include "app/controls/app_text_view.h"

namespace plimo {

class AboutDialog : public Gtk::Dialog {
 public:
  static constexpr size_t kMaxRunes = 140;

  // `onDone` runs once when the dialog ends, saved or not; the owner drops the dialog after it.
  AboutDialog(std::string initial, std::function<async::Task<void>(std::string)> save,
              std::function<void()> onDone);
  ~AboutDialog() override;

  void requestClose();
  void save();
  bool saving() const { return _saving; }
  std::optional<std::string> errorText() const { return _error; }
  std::string counterText() const { return _counter.get_text(); }
  AppTextView& field() { return _field; }

 protected:
  bool on_delete_event(GdkEventAny* event) override;

 private:
  void _refresh();
  void _leave();
  async::Task<void> _send(std::string text);

  std::function<async::Task<void>(std::string)> _save;
  std::function<void()> _onDone;
  std::shared_ptr<char> _alive = std::make_shared<char>();
  bool _saving = false;
  bool _left = false;
  std::optional<std::string> _error;
  AppTextView _field;
  Gtk::Label _counter;
  Gtk::Label _errorLine;
  Gtk::Button* _cancel = nullptr;
  Gtk::Button* _saveButton = nullptr;
};

}  // namespace plimo
