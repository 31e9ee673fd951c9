/*
 * Shows a numeric id on a button that copies it, and makes that small button easier to hit. A
 * click runs copy() directly; a press inside a surrounding CopyableIdHitRegion is first matched by
 * targetAt(), which walks the mapped widgets and asks widenedHit() about the labels it finds. Both
 * ways end in copy(), which fills the clipboard and then reports through the given notice or the
 * top notice.
 */
#include "app/controls/copyable_id.h"

#include <gtkmm/clipboard.h>
#include <gtkmm/cssprovider.h>

#include <algorithm>
#include <utility>

#include "app/appearance/text_size.h"
#include "app/controls/top_notice.h"
#include "app/localisation/localisation.h"
#include "toolkit/control_key.h"

namespace plimo {

namespace {

// 13 px in the muted colour; the button around it keeps only its rounded corners.
const Glib::RefPtr<Gtk::CssProvider>& copyableIdStyle() {
  // Built at the first call and shared by later ones, so the CSS is parsed once.
  static Glib::RefPtr<Gtk::CssProvider> css = [] {
    auto provider = Gtk::CssProvider::create();
    provider->load_from_data(
        "label.copyable-id { font-size: " + cssFontSize(13) + "; color: @plimo_muted; }"
        "button.copyable-id-button { padding: 0 2px; min-height: 0; min-width: 0; border-radius: 6px; }");
    return provider;
  }();
  return css;
}

}  // namespace

bool widenedHit(double width, double height, const HitRect& bounds, double x, double y, double minSize) {
  const double w = std::max(width, minSize);
  const double h = std::max(height, minSize);
  // Starts at a negative x or y where the target is the smaller: 60 x 16 with a minSize of 44
  // gives 60 x 44 at (0, -14). With bounds from -4 to 50 in height it moves down and covers -4 to
  // 40.
  HitRect square{width / 2 - w / 2, height / 2 - h / 2, w, h};
  // One edge at a time, in this order: near a corner of the bounds the square moves inward first and
  // is cut only when it is larger than they are.
  if (square.x < bounds.x) square.x += bounds.x - square.x;
  if (square.x + square.width > bounds.x + bounds.width) square.x -= square.x + square.width - (bounds.x + bounds.width);
  if (square.y < bounds.y) square.y += bounds.y - square.y;
  if (square.y + square.height > bounds.y + bounds.height) {
    square.y -= square.y + square.height - (bounds.y + bounds.height);
  }
  // A square larger than the bounds still sticks out on one side after the moves above; this cut
  // removes that part.
  const double left = std::max(square.x, bounds.x);
  const double top = std::max(square.y, bounds.y);
  const double right = std::min(square.x + square.width, bounds.x + bounds.width);
  const double bottom = std::min(square.y + square.height, bounds.y + bounds.height);
  return HitRect{left, top, right - left, bottom - top}.contains(x, y);
}

CopyableId::CopyableId(int64_t id, std::function<void(const std::string&)> notice)
    : _id(id), _notice(std::move(notice)) {
  _text.set_text("ID " + std::to_string(_id));
  _icon.set_text("content_copy");
  _icon.get_style_context()->add_class("plimo-icon");
  for (Gtk::Label* label : {&_text, &_icon}) {
    label->get_style_context()->add_class("copyable-id");
    // A provider added to a style context serves that widget alone, not its children, so both
    // labels and the button get it.
    label->get_style_context()->add_provider(copyableIdStyle(), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  get_style_context()->add_provider(copyableIdStyle(), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  _row.pack_start(_text, Gtk::PACK_SHRINK);
  _row.pack_start(_icon, Gtk::PACK_SHRINK);
  add(_row);
  set_relief(Gtk::RELIEF_NONE);
  set_halign(Gtk::ALIGN_START);
  get_style_context()->add_class("copyable-id-button");
  set_tooltip_text(std::string(tr("Bấm để chép ID")));
  get_accessible()->set_name("ID " + std::to_string(_id));
  get_accessible()->set_description(std::string(tr("Bấm để chép ID")));
  toolkit::setControlKey(*this, "copy-id");
}

void CopyableId::on_clicked() { copy(); }

void CopyableId::copy() {
  // The number only, never the "ID " before it.
  Gtk::Clipboard::get()->set_text(std::to_string(_id));
  const std::string text(tr("Đã chép ID"));
  if (_notice) {
    _notice(text);
  } else {
    TopNotice::show(*this, text);
  }
}

CopyableIdHitRegion::CopyableIdHitRegion() {
  set_visible_window(false);
  add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
  _press = Gtk::GestureMultiPress::create(*this);
  _press->set_button(GDK_BUTTON_PRIMARY);
  // Before any child: a press in a widened target must not reach what lies under it.
  _press->set_propagation_phase(Gtk::PHASE_CAPTURE);
  _press->signal_pressed().connect(sigc::mem_fun(*this, &CopyableIdHitRegion::_pressed));
}

CopyableId* CopyableIdHitRegion::targetAt(double x, double y) {
  const Gtk::Allocation region = get_allocation();
  CopyableId* accepted = nullptr;
  std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& widget) {
    // An unmapped widget is skipped with everything inside it, and nothing more is tested once a
    // label has accepted.
    if (accepted != nullptr || !widget.get_mapped()) return;
    if (auto* target = dynamic_cast<CopyableId*>(&widget)) {
      // (tx, ty) is the target's corner in the region. For a label at (200, 10), a press at (205,
      // 5) becomes (5, -5): above the label itself, yet within reach of its widened square.
      int tx = 0, ty = 0;
      if (!target->translate_coordinates(*this, 0, 0, tx, ty)) return;
      const Gtk::Allocation own = target->get_allocation();
      // The region's own rectangle seen from the target.
      const HitRect bounds{-double(tx), -double(ty), double(region.get_width()), double(region.get_height())};
      if (widenedHit(own.get_width(), own.get_height(), bounds, x - tx, y - ty)) accepted = target;
      return;
    }
    if (auto* container = dynamic_cast<Gtk::Container*>(&widget)) {
      for (Gtk::Widget* child : container->get_children()) walk(*child);
    }
  };
  if (Gtk::Widget* child = get_child()) {
    if (auto* container = dynamic_cast<Gtk::Container*>(child)) {
      for (Gtk::Widget* inner : container->get_children()) walk(*inner);
    }
  }
  return accepted;
}

void CopyableIdHitRegion::_pressed(int, double x, double y) {
  CopyableId* target = targetAt(x, y);
  if (target == nullptr) {
    // The gesture gives the press up here, so the children can still handle it.
    _press->set_state(Gtk::EVENT_SEQUENCE_DENIED);
    return;
  }
  // Claiming takes the press away from the button beneath as well, so on_clicked() does not copy a
  // second time.
  _press->set_state(Gtk::EVENT_SEQUENCE_CLAIMED);
  target->copy();
}

}  // namespace plimo
