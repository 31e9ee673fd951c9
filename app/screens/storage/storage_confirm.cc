#include "app/screens/storage/storage_confirm.h"

#include <algorithm>
#include <memory>

#include <gtkmm.h>

#include "app/controls/pointer_cursor.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/text_attributes.h"
#include "app/screens/storage/storage_figures.h"
#include "toolkit/control_key.h"
#include "toolkit/gesture_drag.h"
#include "toolkit/navigator.h"
#include "toolkit/overlay_host.h"
#include "toolkit/route.h"
#include "toolkit/screen_style.h"

namespace plimo::storage {
namespace {

constexpr int64_t kAckBytes = 1073741824;
constexpr int64_t kAckCount = 100;
constexpr int kWideFrom = 640;
constexpr int kCardWidth = 440;

constexpr const char* kStyle =
    "#storage-confirm-scrim { background-color: @plimo_scrim; }"
    "#storage-confirm { background-color: @plimo_panel; border: 1px solid @plimo_line; border-radius: 20px; }"
    "#storage-confirm.narrow { border-radius: 20px 20px 0 0; border-bottom-width: 0; }"
    ".storage-chip { background-color: @plimo_panel_high; border-radius: 999px; padding: 4px 10px; }"
    "#storage-confirm-cancel { border: 1px solid @plimo_line; background-image: none; background-color: transparent;"
    " color: @plimo_text; min-height: 44px; }"
    "#storage-confirm-delete { background-image: none; background-color: @plimo_danger; color: #ffffff;"
    " border: none; font-weight: 700; min-height: 44px; }"
    "#storage-confirm-delete:disabled { opacity: 0.45; }";

StorageConfirmView* gShown = nullptr;

Gtk::Label* label(const std::string& text, Argb colour, double size, bool bold) {
  auto* l = chat::plainLabel(text, colour, size, bold);
  l->set_line_wrap(true);
  l->set_xalign(0);
  return l;
}

// The default body with "{permanent}" in bold in the main text colour.
Gtk::Label* defaultBody() {
  const std::string pattern(tr("Tệp bị {permanent} và mọi thiết bị của bạn. Tin nhắn vẫn còn, chỗ tệp sẽ ghi "
                               "\"Tệp đã xoá\". Bot cũng không tải lại được tệp này."));
  const std::string strong(tr("xoá vĩnh viễn khỏi máy chủ"));
  const size_t at = pattern.find("{permanent}");
  std::string text = pattern;
  PangoAttrList* attrs = pango_attr_list_new();
  chat::addColour(attrs, palette::muted());
  chat::addAttribute(attrs, pango_attr_size_new_absolute(14 * PANGO_SCALE));
  if (at != std::string::npos) {
    text = pattern.substr(0, at) + strong + pattern.substr(at + 11);
    chat::addColour(attrs, PlimoPalette::current().text, at, at + strong.size());
    chat::addAttribute(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD), at, at + strong.size());
  }
  auto* l = Gtk::make_managed<Gtk::Label>(text);
  gtk_label_set_attributes(l->gobj(), attrs);
  pango_attr_list_unref(attrs);
  l->set_line_wrap(true);
  l->set_xalign(0);
  return l;
}

class Sheet : public StorageConfirmView, public sigc::trackable {
 public:
  Sheet(Gtk::Widget& context, int64_t bytes, std::vector<std::string> chats, int64_t n, StorageConfirmOptions options,
        toolkit::OverlayHost& host)
      : _host(host),
        _needsAck(storageConfirmNeedsAck(n, bytes, options.irreversible)),
        _drag(_card, toolkit::DragPointers::Any,
              toolkit::DragHelper::Handlers{
                  .start = [this](double, double) { return !_wide; },
                  .update = [this](double, double dy) { dragBy(dy); },
                  .end = [this](toolkit::VelocityTracker::Velocity v) { dragEnd(v.y); },
                  .cancel = [this] { dragEnd(0); }}) {
    toolkit::addScreenStyle(kStyle);
    auto* window = dynamic_cast<Gtk::Window*>(context.get_toplevel());
    if (Gtk::Widget* focus = window != nullptr ? window->get_focus() : nullptr) {
      _focusBefore = focus->gobj();
      g_object_add_weak_pointer(G_OBJECT(_focusBefore), reinterpret_cast<gpointer*>(&_focusBefore));
    }
    _build(bytes, chats, n, options);
    _route = toolkit::Route::of(context);
    if (_route != nullptr) {
      _entry = std::make_shared<toolkit::LocalHistoryEntry>();
      _entry->onRemove = [this] { finish(false); };
      _route->addLocalHistoryEntry(_entry);
      if (toolkit::Navigator* nav = _route->navigator()) {
        // A popped route stays with its navigator until its exit ends; the stack's depth drops at once.
        const size_t depth = nav->depth();
        _navChanged = nav->signalChanged().connect([this, nav, depth] {
          if (_route->navigator() == nullptr || nav->depth() < depth) finish(false);
        });
      }
    }
    _hostGone = _host.signalGone().connect([this] { finish(false); });
    _host.insert(toolkit::OverlayLayer::menus, _scrim);
    _host.insert(toolkit::OverlayLayer::menus, _card, [this](int w, int h, Gtk::Widget& card) { return _place(w, h, card); });
    _scrim.show_all();
    _card.show_all();
    gShown = this;
    Glib::signal_idle().connect_once(sigc::track_obj([this] {
      if (!_result.settled()) _card.grab_focus();
    }, *this));
  }

  ~Sheet() override {
    if (_focusBefore != nullptr) g_object_remove_weak_pointer(G_OBJECT(_focusBefore), reinterpret_cast<gpointer*>(&_focusBefore));
  }

  async::Deferred<bool> result() const { return _result; }

  void finish(bool value) {
    if (_result.settled()) return;
    _result.resolve(value);
    _navChanged.disconnect();
    _hostGone.disconnect();
    if (_route != nullptr && _entry != nullptr) {
      auto entry = std::move(_entry);
      _route->removeLocalHistoryEntry(entry);
    }
    if (gShown == this) gShown = nullptr;
    if (_host.holds(_card)) _host.remove(_card);
    if (_host.holds(_scrim)) _host.remove(_scrim);
    if (_focusBefore != nullptr && gtk_widget_get_toplevel(_focusBefore) != _focusBefore &&
        gtk_widget_is_toplevel(gtk_widget_get_toplevel(_focusBefore))) {
      gtk_widget_grab_focus(_focusBefore);
    }
    // Disposed once the signal that finished it has returned.
    Glib::signal_idle().connect_once([this] { delete this; });
  }

  Gtk::Widget& card() override { return _card; }
  double sheetOffset() const override { return _offset; }
  bool wide() const override { return _wide; }
  void dragBy(double dy) override {
    if (_wide) return;
    _offset = storageSheetOffset(_offset, dy);
    _host.relayout();
  }
  void dragEnd(double velocity) override {
    if (_wide) return;
    if (storageSheetDismisses(_offset, velocity)) {
      finish(false);
    } else if (_offset != 0) {
      _offset = 0;
      _host.relayout();
    }
  }

 private:
  void _build(int64_t bytes, const std::vector<std::string>& chats, int64_t n, const StorageConfirmOptions& o) {
    toolkit::setControlKey(_scrim, "storage-confirm-scrim");
    _scrim.add_events(Gdk::BUTTON_RELEASE_MASK);
    _scrim.signal_button_release_event().connect([this](GdkEventButton*) {
      finish(false);
      return true;
    });
    applyPointerCursor(_scrim, PointerCursor::click);

    toolkit::setControlKey(_card, "storage-confirm");
    _card.set_can_focus(true);
    _card.set_focus_on_click(false);
    _card.add_events(Gdk::KEY_PRESS_MASK | Gdk::BUTTON_PRESS_MASK);
    _card.signal_key_press_event().connect(sigc::mem_fun(*this, &Sheet::_key), false);
    _card.get_accessible()->set_role(Atk::ROLE_DIALOG);
    _card.add(_column);
    _column.set_spacing(12);
    // An event box ignores style padding, so the room inside the card is the column's margin.
    _column.set_margin_start(22);
    _column.set_margin_end(22);
    _column.set_margin_top(14);
    _column.set_margin_bottom(18);

    _handle.set_size_request(40, 5);
    _handle.set_halign(Gtk::ALIGN_CENTER);
    toolkit::setControlKey(_handle, "storage-confirm-handle");
    _handle.signal_draw().connect([](const Cairo::RefPtr<Cairo::Context>& cr) {
      Rgba c = toRgba(palette::line());
      cr->set_source_rgba(c.red, c.green, c.blue, c.alpha);
      cr->arc(2.5, 2.5, 2.5, 1.5707963267948966, 4.71238898038469);
      cr->arc(37.5, 2.5, 2.5, -1.5707963267948966, 1.5707963267948966);
      cr->close_path();
      cr->fill();
      return true;
    });
    _column.pack_start(_handle, Gtk::PACK_SHRINK);

    const std::string category = o.category.value_or("file");
    const std::string kind = Glib::ustring(storageName(category)).lowercase();
    const std::string size = gbText(bytes);
    const std::string title = o.title.value_or(trf("Xoá {n} {kind} ({bytes})?", {{"n", n}, {"kind", kind}, {"bytes", size}}));
    _column.pack_start(*label(title, PlimoPalette::current().text, 18, true), Gtk::PACK_SHRINK);
    _card.get_accessible()->set_name(title);
    Gtk::Label* body = o.body ? label(*o.body, palette::muted(), 14, false) : defaultBody();
    toolkit::setControlKey(*body, "storage-confirm-body");
    _column.pack_start(*body, Gtk::PACK_SHRINK);

    if (o.irreversible || !chats.empty()) {
      auto* chips = Gtk::make_managed<Gtk::FlowBox>();
      chips->set_selection_mode(Gtk::SELECTION_NONE);
      chips->set_column_spacing(8);
      chips->set_row_spacing(8);
      chips->set_homogeneous(false);
      if (o.irreversible) {
        auto* chip = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
        chip->get_style_context()->add_class("storage-chip");
        auto* dot = Gtk::make_managed<Gtk::DrawingArea>();
        dot->set_size_request(8, 8);
        dot->set_valign(Gtk::ALIGN_CENTER);
        dot->signal_draw().connect([category](const Cairo::RefPtr<Cairo::Context>& cr) {
          Rgba c = toRgba(storageKindColor(category));
          cr->set_source_rgba(c.red, c.green, c.blue, c.alpha);
          cr->arc(4, 4, 4, 0, 6.283185307179586);
          cr->fill();
          return true;
        });
        chip->pack_start(*dot, Gtk::PACK_SHRINK);
        chip->pack_start(*label(trf("{n} {kind} · {bytes}", {{"n", n}, {"kind", kind}, {"bytes", size}}),
                                PlimoPalette::current().text, 12, false),
                         Gtk::PACK_SHRINK);
        chips->add(*chip);
      }
      if (!chats.empty()) {
        auto* chip = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
        chip->get_style_context()->add_class("storage-chip");
        if (o.chatAvatar != nullptr) {
          o.chatAvatar->set_size_request(22, 22);
          chip->pack_start(*o.chatAvatar, Gtk::PACK_SHRINK);
        }
        std::string joined;
        for (const std::string& line : chats) joined += (joined.empty() ? "" : " · ") + line;
        chip->pack_start(*label(joined, PlimoPalette::current().text, o.chatAvatar ? 13 : 12, false), Gtk::PACK_SHRINK);
        chips->add(*chip);
      }
      _column.pack_start(*chips, Gtk::PACK_SHRINK);
    }

    if (_needsAck) {
      _ack.set_label(std::string(tr("Tôi hiểu, không khôi phục được")));
      toolkit::setControlKey(_ack, "storage-ack");
      _ack.signal_toggled().connect([this] { _delete.set_sensitive(_ack.get_active()); });
      _column.pack_start(_ack, Gtk::PACK_SHRINK);
    }

    _buttons.set_homogeneous(true);
    _buttons.set_spacing(10);
    _cancel.set_label(std::string(tr("Huỷ")));
    toolkit::setControlKey(_cancel, "storage-confirm-cancel");
    _cancel.signal_clicked().connect([this] { finish(false); });
    _delete.set_label(o.action.value_or(trf("Xoá {bytes}", {{"bytes", size}})));
    _delete.set_image_from_icon_name("user-trash-symbolic", Gtk::ICON_SIZE_BUTTON);
    _delete.set_always_show_image(true);
    toolkit::setControlKey(_delete, "storage-confirm-delete");
    _delete.signal_clicked().connect([this] { finish(true); });
    _delete.set_sensitive(!_needsAck);
    _buttons.pack_start(_cancel);
    _buttons.pack_start(_delete);
    _column.pack_start(_buttons, Gtk::PACK_SHRINK);
  }

  bool _ackMissing() const { return _needsAck && !_ack.get_active(); }

  bool _key(GdkEventKey* event) {
    if (event->keyval == GDK_KEY_Escape) {
      finish(false);
      return true;
    }
    if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) {
      const guint mods = event->state & gtk_accelerator_get_default_mod_mask();
      // Enter on a button or the box inside is theirs; with a modifier it is somebody else's.
      if (!_card.has_focus() || mods != 0) return false;
      if (!_ackMissing()) finish(true);
      return true;
    }
    return false;
  }

  Gdk::Rectangle _place(int width, int height, Gtk::Widget& card) {
    const bool wide = width >= kWideFrom;
    if (wide != _wide || !_placedOnce) {
      _wide = wide;
      _placedOnce = true;
      _handle.set_visible(!wide);
      auto style = _card.get_style_context();
      if (wide) {
        style->remove_class("narrow");
        _offset = 0;
      } else {
        style->add_class("narrow");
      }
    }
    const int w = wide ? std::min(kCardWidth, width - 32) : width;
    int minimum = 0;
    int natural = 0;
    card.get_preferred_height_for_width(w, minimum, natural);
    const int h = std::min(natural, height);
    if (wide) return Gdk::Rectangle((width - w) / 2, (height - h) / 2, w, h);
    return Gdk::Rectangle(0, height - h + static_cast<int>(_offset), w, h);
  }

  toolkit::OverlayHost& _host;
  bool _needsAck;
  async::Deferred<bool> _result;
  Gtk::EventBox _scrim;
  Gtk::EventBox _card;
  toolkit::DragHelper _drag;
  Gtk::Box _column{Gtk::ORIENTATION_VERTICAL};
  Gtk::DrawingArea _handle;
  Gtk::CheckButton _ack;
  Gtk::Box _buttons{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Button _cancel;
  Gtk::Button _delete;
  toolkit::Route* _route = nullptr;
  std::shared_ptr<toolkit::LocalHistoryEntry> _entry;
  sigc::connection _navChanged;
  sigc::connection _hostGone;
  GtkWidget* _focusBefore = nullptr;
  double _offset = 0;
  bool _wide = true;
  bool _placedOnce = false;
};

}  // namespace

bool storageConfirmNeedsAck(int64_t n, int64_t bytes, bool irreversible) {
  return irreversible && (bytes >= kAckBytes || n >= kAckCount);
}

double storageSheetOffset(double offset, double dy) { return std::clamp(offset + dy, 0.0, 400.0); }

bool storageSheetDismisses(double offset, double velocity) { return offset >= 64 || (offset > 16 && velocity > 700); }

async::Deferred<bool> showStorageConfirm(Gtk::Widget& context, int64_t bytes, std::vector<std::string> chats,
                                         int64_t n, StorageConfirmOptions options) {
  toolkit::OverlayHost* host = toolkit::OverlayHost::of(context);
  if (host == nullptr) {
    async::Deferred<bool> none;
    none.resolve(false);
    return none;
  }
  // Owns itself from here to its finish.
  auto* sheet = new Sheet(context, bytes, std::move(chats), n, std::move(options), *host);
  return sheet->result();
}

StorageConfirmView* shownStorageConfirm() { return gShown; }

}  // namespace plimo::storage
