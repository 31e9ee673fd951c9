#pragma once

// Files dragged from the desktop onto an open chat: the chat's body sits in a DropArea, which shows a
// hint over it while files are dragged over, turns the dropped files into IncomingFile records and
// hands them over in one call, in the order of the drop. Files that cannot be read are left out
// without a word (the receiver applies its own limits and messages); a drop of nothing readable calls
// nothing. The receiver owns the records it is given.

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/selectiondata.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/localstores/incoming_file.h"

namespace plimo {

class DropArea : public Gtk::Overlay {
 public:
  using OnDrop = std::function<void(std::vector<std::shared_ptr<IncomingFile>>)>;

  // `child` is shown beneath and must outlive the area (or be managed).
  DropArea(Gtk::Widget& child, OnDrop onDrop);
  ~DropArea() override;

  // Text inputs inside the area (the composer) are drop sites of their own: GTK hands a drag to the
  // innermost site, so a file dragged in over one would never reach the area. A covered site passes
  // file drags to the area and keeps text drags for itself. `site` must live inside the area.
  void coverDropSite(Gtk::Widget& site);

  bool dragging() const { return _dragging; }
  // The hint layer (shown only while dragging), for tests and pictures.
  Gtk::Widget& hint() { return _hint; }

 private:
  bool _onMotion(const Glib::RefPtr<Gdk::DragContext>& context, int x, int y, guint time);
  void _onLeave(const Glib::RefPtr<Gdk::DragContext>& context, guint time);
  void _onReceived(const Glib::RefPtr<Gdk::DragContext>& context, int x, int y,
                   const Gtk::SelectionData& data, guint info, guint time);
  void _setDragging(bool dragging);
  void _take(const Gtk::SelectionData& data);
  async::Task<void> _dropped(std::vector<std::string> uris);

  OnDrop _onDrop;
  bool _dragging = false;
  Gtk::Box _hint{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box _card{Gtk::ORIENTATION_VERTICAL};
  Gtk::Label _text;
  async::TaskGroup _drops{"drop area"};  // last: ends a running drop before anything else goes
};

}  // namespace plimo
