#pragma once

// One card above the composer's input row (the reply, the edit): an accent bar, an optional leading
// icon, a bold title over a one-line text, and a close button. The card holds no state: the composer
// sets its texts and runs the close action.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include <functional>
#include <string>

namespace plimo::chat {

struct ComposerCardKeys {
  std::string card;
  std::string title;
  std::string text;
  std::string close;
};

class ComposerCard : public Gtk::Box {
 public:
  // `closeTooltip` also names the close button for assistive tools ("Đóng" when empty).
  ComposerCard(ComposerCardKeys keys, std::string closeTooltip, std::function<void()> onClose);

  // Server and user text goes in as plain text; line breaks of `text` show as spaces. `icon` is a
  // glyph of the icon font, none when empty.
  void set(const std::string& title, const std::string& text, const std::string& icon = {});

  Gtk::Button& closeButton() { return _close; }
  std::string title() const { return _title.get_text(); }
  std::string text() const { return _text.get_text(); }

 private:
  std::function<void()> _onClose;
  Gtk::Box _accent;
  Gtk::Label _leading;
  Gtk::Box _texts{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label _title;
  Gtk::Label _text;
  Gtk::Button _close;
};

}  // namespace plimo::chat
