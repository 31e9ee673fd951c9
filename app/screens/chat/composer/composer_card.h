#pragma once

// One card above the composer's input row (the reply, the edit): an accent bar, an optional leading
// icon or picture, a bold title over a one-line text, and a close button. The card holds no state of
// the composer's: the composer sets its texts and runs the close action. The one thing it keeps is the
// leading picture it was asked to load, so that setting the same content again never fetches it twice.

#include <gdkmm/pixbuf.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>

#include <functional>
#include <string>

#include "app/async/task.h"

namespace plimo::chat {

struct ComposerCardKeys {
  std::string card;
  std::string title;
  std::string text;
  std::string close;
  std::string picture;  // the leading picture, when the card ever shows one
};

// A leading picture to load in place of the icon (a thumbnail from the server).
struct ComposerCardPicture {
  // What the picture shows (a file id); given again while it is shown or loading, nothing is fetched.
  std::string source;
  std::string description;  // for assistive tools
  // Fails, or gives null, when there is no picture: the icon stays then.
  std::function<async::Task<Glib::RefPtr<Gdk::Pixbuf>>()> load;
};

class ComposerCard : public Gtk::Box {
 public:
  // `closeTooltip` also names the close button for assistive tools ("Đóng" when empty).
  ComposerCard(ComposerCardKeys keys, std::string closeTooltip, std::function<void()> onClose);

  // Server and user text goes in as plain text; line breaks of `text` show as spaces. `icon` is a
  // glyph of the icon font, none when empty; it shows until `picture` (when it has a source) has
  // loaded, and stays when that fails.
  void set(const std::string& title, const std::string& text, const std::string& icon = {},
           ComposerCardPicture picture = {});

  Gtk::Button& closeButton() { return _close; }
  bool showsPicture() const { return _picture.get_visible(); }
  std::string icon() const { return _leading.get_text(); }
  std::string title() const { return _title.get_text(); }
  std::string text() const { return _text.get_text(); }

 private:
  std::function<void()> _onClose;
  Gtk::Box _accent;
  Gtk::Label _leading;
  Gtk::DrawingArea _picture;
  Glib::RefPtr<Gdk::Pixbuf> _pixbuf;
  std::string _pictureSource;
  async::Task<void> _pictureLoad;  // replaced by the next source; ends with the card
  Gtk::Box _texts{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label _title;
  Gtk::Label _text;
  Gtk::Button _close;

  async::Task<void> _loadPicture(async::Task<Glib::RefPtr<Gdk::Pixbuf>> loading);
  bool _drawPicture(const Cairo::RefPtr<Cairo::Context>& cr);
};

}  // namespace plimo::chat
