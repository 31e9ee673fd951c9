#include "app/controls/drop_area.h"

#include <glibmm/convert.h>
#include <sigc++/adaptors/track_obj.h>

#include "app/controls/file_uris.h"
#include "app/controls/paste_listener.h"
#include "app/localisation/localisation.h"

namespace plimo {

DropArea::DropArea(Gtk::Widget& child, OnDrop onDrop) : _onDrop(std::move(onDrop)) {
  add(child);

  // The tint covers the whole area; the card with the text sits at its centre. The style sheet
  // (app_theme_css) gives them their colours.
  _hint.get_style_context()->add_class("drop-hint");
  _card.get_style_context()->add_class("drop-hint-card");
  _text.set_text(std::string(tr("Thả tệp vào đây để gửi")));
  _text.get_style_context()->add_class("drop-hint-text");
  _card.add(_text);
  _card.set_halign(Gtk::ALIGN_CENTER);
  _card.set_valign(Gtk::ALIGN_CENTER);
  _card.set_vexpand(true);
  _hint.add(_card);
  _hint.set_no_show_all(true);
  _card.show_all();
  add_overlay(_hint);
  set_overlay_pass_through(_hint, true);

  // Always a drop target for files; GTK answers the source and asks for the data on a drop.
  drag_dest_set({Gtk::TargetEntry("text/uri-list")}, Gtk::DEST_DEFAULT_ALL, Gdk::ACTION_COPY);
  signal_drag_motion().connect(sigc::mem_fun(*this, &DropArea::_onMotion), false);
  signal_drag_leave().connect(sigc::mem_fun(*this, &DropArea::_onLeave), false);
  signal_drag_data_received().connect(sigc::mem_fun(*this, &DropArea::_onReceived), false);
}

DropArea::~DropArea() = default;

bool DropArea::_onMotion(const Glib::RefPtr<Gdk::DragContext>&, int, int, guint) {
  _setDragging(true);
  return false;  // GTK's own drop-site handling answers the source
}

void DropArea::_onLeave(const Glib::RefPtr<Gdk::DragContext>&, guint) { _setDragging(false); }

void DropArea::_onReceived(const Glib::RefPtr<Gdk::DragContext>&, int, int, const Gtk::SelectionData& data, guint,
                           guint) {
  _take(data);
}

void DropArea::_take(const Gtk::SelectionData& data) {
  _setDragging(false);
  std::vector<std::string> uris;
  for (const Glib::ustring& uri : data.get_uris()) uris.push_back(uri);
  _drops.add(_dropped(std::move(uris)));
}

void DropArea::coverDropSite(Gtk::Widget& site) {
  static const std::string kFiles = "text/uri-list";
  auto offersFiles = [](const Glib::RefPtr<Gdk::DragContext>& context) {
    if (!context) return false;
    for (const std::string& target : context->list_targets()) {
      if (target == kFiles) return true;
    }
    return false;
  };
  // GTK hands a site only data of a target it lists.
  site.drag_dest_add_uri_targets();
  // Each handler runs before the site's own and stops it for a file drag. The site may outlive the
  // area (it belongs to the child): the handlers that reach the area end with it.
  site.signal_drag_motion().connect(
      sigc::track_obj(
          [this, &site, offersFiles](const Glib::RefPtr<Gdk::DragContext>& context, int, int, guint time) {
            if (!offersFiles(context)) return false;
            _setDragging(true);
            context->drag_status(Gdk::ACTION_COPY, time);
            g_signal_stop_emission_by_name(site.gobj(), "drag-motion");
            return true;
          },
          *this),
      false);
  site.signal_drag_leave().connect(
      sigc::track_obj(
          [this, offersFiles](const Glib::RefPtr<Gdk::DragContext>& context, guint) {
            if (offersFiles(context)) _setDragging(false);
          },
          *this),
      false);
  site.signal_drag_drop().connect(
      [&site, offersFiles](const Glib::RefPtr<Gdk::DragContext>& context, int, int, guint time) {
        if (!offersFiles(context)) return false;
        site.drag_get_data(context, kFiles, time);
        g_signal_stop_emission_by_name(site.gobj(), "drag-drop");
        return true;
      },
      false);
  site.signal_drag_data_received().connect(
      sigc::track_obj(
          [this, &site](const Glib::RefPtr<Gdk::DragContext>& context, int, int, const Gtk::SelectionData& data,
                        guint, guint time) {
            if (data.get_target() != kFiles) return;
            g_signal_stop_emission_by_name(site.gobj(), "drag-data-received");
            if (context) context->drag_finish(true, false, time);
            _take(data);
          },
          *this),
      false);
}

void DropArea::_setDragging(bool dragging) {
  if (_dragging == dragging) return;
  _dragging = dragging;
  _hint.set_visible(dragging);
}

async::Task<void> DropArea::_dropped(std::vector<std::string> uris) {
  std::vector<std::filesystem::path> paths = localFilePaths(uris);
  std::vector<std::shared_ptr<IncomingFile>> files = co_await incomingFilesFromPaths(std::move(paths));
  if (!files.empty() && _onDrop) _onDrop(std::move(files));
}

}  // namespace plimo
