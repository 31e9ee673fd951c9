/*
 * Shows either a tap-to-load placeholder or the media view, depending on what the source says of
 * the files. A click or key press only asks the source to allow the files; the source's change
 * signal then leads back to _sync, which swaps the placeholder for the child. The same signal
 * opens other gates that hold the same files. The change goes one way: once the child is shown,
 * the gate stops listening.
 */
#include "app/screens/chat/rows/stranger_gate.h"

#include <glibmm/main.h>

#include <atk/atk.h>
#include <gtkmm/label.h>

#include "app/message_list/media_holds.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"

namespace plimo::chat {

StrangerGate::StrangerGate(StrangerFiles& source, int64_t chat, std::vector<ChatFile> files, double width,
                           Gtk::Widget& child)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      _source(source),
      _chat(chat),
      _files(std::move(files)),
      _width(width),
      _child(child) {
  const bool anyHeld = std::any_of(_files.begin(), _files.end(),
                                   [this](const ChatFile& file) { return _source.held(_chat, file); });
  // The connection comes before the first _sync, which drops it again if the held files turn out
  // to be allowed already. Files that are not held need no connection at all.
  if (anyHeld && !_files.empty()) _allowed = _source.allowedChanged().connect([this] { _sync(); });
  _sync();
}

StrangerGate::~StrangerGate() { _allowed.disconnect(); }

// One file that is held and not yet allowed keeps the whole group back. An empty list gives false,
// so _sync shows the child at once and never reaches _files.front().
bool StrangerGate::_stillHeld() const {
  return std::any_of(_files.begin(), _files.end(), [this](const ChatFile& file) {
    return _source.held(_chat, file) && !_source.allowed(file.id);
  });
}

void StrangerGate::_sync() {
  if (!_stillHeld()) {
    if (_placeholder != nullptr) {
      // After this turn: the tap that let the files in may still be running in its own handler.
      toolkit::dropChild(*_placeholder);
    }
    // Cleared at once although the widget goes later, so holding() is already false and another
    // _sync cannot drop it twice.
    _placeholder = nullptr;
    // The child is packed only while it has no parent, as GTK refuses a widget that already sits
    // in a container.
    if (_child.get_parent() == nullptr) {
      pack_start(_child, Gtk::PACK_SHRINK);
      _child.show_all();
    }
    _allowed.disconnect();
    return;
  }
  // The signal also fires for other files; while this gate still holds, its placeholder stays as
  // it is.
  if (_placeholder != nullptr) return;
  const PlimoPalette& palette = PlimoPalette::current();
  const ChatFile& first = _files.front();
  // Only a single file can count as video. A group gets the picture icon and the sum of its sizes:
  // three files of 500000 bytes are announced as 1500000.
  const bool video = _files.size() == 1 && first.isVideo();
  int64_t bytes = 0;
  for (const ChatFile& file : _files) bytes += file.size;
  const std::string text = message_list::heldMediaText(static_cast<int>(_files.size()), video, bytes);
  const double height = message_list::heldMediaHeight(_width, static_cast<int>(first.width), static_cast<int>(first.height));

  _placeholder = Gtk::make_managed<Gtk::EventBox>();
  toolkit::setControlKey(*_placeholder, "stranger-load-" + first.id);
  // The event box takes input without a visible window of its own, so no background appears behind
  // the box's rounded corners.
  _placeholder->set_visible_window(false);
  _placeholder->set_halign(Gtk::ALIGN_START);
  auto* box = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 6, palette.panelHigh,
                                            message_list::Corners{10, 10, 10, 10});
  box->set_size_request(static_cast<int>(_width), static_cast<int>(height));
  auto* centre = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  centre->set_valign(Gtk::ALIGN_CENTER);
  centre->set_vexpand(true);
  Gtk::Label* icon = plainLabel(video ? "videocam" : "image", palette.muted, 28);
  icon->get_style_context()->add_class("plimo-icon");
  icon->set_halign(Gtk::ALIGN_CENTER);
  centre->pack_start(*icon, Gtk::PACK_SHRINK);
  Gtk::Label* label = plainLabel(text, palette.tealText, 13, true);
  label->set_line_wrap(true);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  label->set_xalign(0.5);
  label->set_halign(Gtk::ALIGN_CENTER);
  label->set_margin_start(10);
  label->set_margin_end(10);
  centre->pack_start(*label, Gtk::PACK_SHRINK);
  box->pack_start(*centre, Gtk::PACK_EXPAND_WIDGET);
  _placeholder->add(*box);
  if (AtkObject* atk = gtk_widget_get_accessible(GTK_WIDGET(_placeholder->gobj()))) {
    atk_object_set_role(atk, ATK_ROLE_PUSH_BUTTON);
    atk_object_set_name(atk, text.c_str());
  }
  // Focus lets the keyboard reach the placeholder, which is announced as a button and so must
  // answer Return and space too.
  _placeholder->set_can_focus(true);
  _placeholder->add_events(Gdk::BUTTON_RELEASE_MASK | Gdk::KEY_PRESS_MASK);
  // The tap allows the whole group, because a single file left out could keep _stillHeld true.
  auto allow = [this] {
    std::vector<std::string> ids;
    for (const ChatFile& file : _files) ids.push_back(file.id);
    _source.allow(ids);
  };
  _placeholder->signal_button_release_event().connect([allow](GdkEventButton* event) {
    // Other buttons return false, so the event goes on to further handlers; a primary click is
    // used up here.
    if (event->button != 1) return false;
    allow();
    return true;
  });
  _placeholder->signal_key_press_event().connect([allow](GdkEventKey* event) {
    if (event->keyval != GDK_KEY_Return && event->keyval != GDK_KEY_space && event->keyval != GDK_KEY_KP_Enter) {
      return false;
    }
    allow();
    return true;
  });
  pack_start(*_placeholder, Gtk::PACK_SHRINK);
  _placeholder->show_all();
}

}  // namespace plimo::chat
