/*
 * Draws storage use as coloured arcs around a counting amount and turns a click on an arc into a
 * callback with its key. Two animations share one tick source: _progress scales the arcs during
 * the opening sweep and _count moves the amount in the middle. The geometry is kept for a square
 * of kRingSize; drawing scales it to _side, and _released converts a click the opposite way. New
 * data, a new side or a new palette only restyles and redraws, without replaying the sweep.
 */
#include "app/screens/storage/storage_ring.h"

#include <cmath>
#include <numbers>

#include "app/controls/pointer_cursor.h"
#include "app/controls/text_scale.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "toolkit/curves.h"
#include "toolkit/implicit_animation.h"
#include "toolkit/tick_source.h"

namespace plimo::storage {
namespace {

constexpr std::chrono::milliseconds kOpening{300};

void setSource(const Cairo::RefPtr<Cairo::Context>& cr, Argb colour) {
  Rgba c = toRgba(colour);
  cr->set_source_rgba(c.red, c.green, c.blue, c.alpha);
}

void styleLabel(Gtk::Label& label, Argb colour, double size, bool bold) {
  PangoAttrList* attrs = pango_attr_list_new();
  chat::addColour(attrs, colour);
  chat::addAttribute(attrs, textSizeAttribute(size));
  if (bold) chat::addAttribute(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
  gtk_label_set_attributes(label.gobj(), attrs);
  pango_attr_list_unref(attrs);
}

}  // namespace

StorageRing::StorageRing(std::vector<StorageCategory> categories, int64_t used,
                         std::function<void(const std::string&)> onTap, Argb centreColour)
    : _arcs(storageArcs(categories)),
      _onTap(std::move(onTap)),
      _centreColour(centreColour),
      _ticks(std::make_unique<toolkit::FrameClockTicks>(_area)),
      _progress(std::make_unique<toolkit::ImplicitAnimation>(*_ticks, kOpening, toolkit::Curve::linear(), 0,
                                                             [this](double) { _area.queue_draw(); })),
      _count(std::make_unique<toolkit::ImplicitAnimation>(*_ticks, kOpening, toolkit::Curve::linear(),
                                                          static_cast<double>(used),
                                                          [this](double value) { _showUsed(value); })) {
  set_size_request(static_cast<int>(kRingSize), static_cast<int>(kRingSize));
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  _area.set_size_request(static_cast<int>(kRingSize), static_cast<int>(kRingSize));
  // A drawing area receives no button events unless they are asked for.
  _area.add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
  _area.signal_draw().connect(sigc::mem_fun(*this, &StorageRing::_draw), false);
  _area.signal_button_release_event().connect(sigc::mem_fun(*this, &StorageRing::_released), false);
  _area.signal_map().connect(sigc::mem_fun(*this, &StorageRing::_mapped));
  applyPointerCursor(_area, PointerCursor::click);
  add(_area);
  _middle.set_halign(Gtk::ALIGN_CENTER);
  _middle.set_valign(Gtk::ALIGN_CENTER);
  _caption.set_text(std::string(tr("đã dùng")));
  _middle.pack_start(_usedLabel, Gtk::PACK_SHRINK);
  _middle.pack_start(_caption, Gtk::PACK_SHRINK);
  add_overlay(_middle);
  // The labels lie over the chart; without pass-through they would take clicks meant for the area
  // below.
  set_overlay_pass_through(_middle, true);
  styleLabel(_caption, palette::muted(), 12 * _side / kRingSize, false);
  _showUsed(static_cast<double>(used));
  get_accessible()->set_name(std::string(tr("Dung lượng theo loại tệp")));
}

StorageRing::~StorageRing() {
  // The animations stop before the ticks they run on go.
  _count.reset();
  _progress.reset();
}

double StorageRing::progress() const { return _progress->value(); }

void StorageRing::update(std::vector<StorageCategory> categories, int64_t used, Argb centreColour) {
  std::vector<StorageArc> arcs = storageArcs(categories);
  const bool colourChanged = centreColour != _centreColour;
  _centreColour = centreColour;
  if (arcs != _arcs) {
    _arcs = std::move(arcs);
    _area.queue_draw();
  }
  // Later builds show changed data at once: only the first showing sweeps.
  if (_progress->value() < 1 && !_progress->running()) _progress->jumpTo(1);
  _count->animateTo(static_cast<double>(used));
  // The centre colour is put on in _showUsed, so a new colour with an unchanged amount needs this
  // call. It uses the value the count has reached, not the target.
  if (colourChanged) _showUsed(_count->value());
}

void StorageRing::_mapped() {
  // Map fires again each time the chart returns to the screen, so _opened lets the sweep run once.
  // An update before the first map sets the progress to 1, hence the jump back to 0 here.
  if (_opened) return;
  _opened = true;
  _progress->jumpTo(0);
  _progress->animateTo(1);
}

void StorageRing::_showUsed(double value) {
  _usedLabel.set_text(gbText(std::llround(value)));
  styleLabel(_usedLabel, _centreColour, 22 * _side / kRingSize, true);
}

bool StorageRing::_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  // Centres the square in whatever room the area got, then scales, so that the drawing below can
  // use kRingSize units throughout. _released must use the same offset, or clicks would miss the
  // arcs drawn.
  cr->translate((_area.get_allocated_width() - _side) / 2, (_area.get_allocated_height() - _side) / 2);
  cr->scale(_side / kRingSize, _side / kRingSize);
  const double centre = kRingSize / 2;
  cr->set_line_width(kRingStroke);
  // Butt caps end each arc exactly at its angle; round or square caps would run over its
  // neighbours.
  cr->set_line_cap(Cairo::LINE_CAP_BUTT);
  // Without arcs a plain full circle in the line colour stands in, and no sweep applies to it.
  if (_arcs.empty()) {
    setSource(cr, palette::line());
    cr->arc(centre, centre, kRingRadius, 0, 2 * std::numbers::pi);
    cr->stroke();
    return true;
  }
  const double progress = _progress->value();
  for (const StorageArc& arc : _arcs) {
    // Every arc grows from its own start at the same time: at progress 0.5 an arc of a quarter
    // turn covers an eighth, leaving a gap before the next one.
    const double sweep = arc.sweep * progress;
    if (sweep <= 0) continue;
    cr->begin_new_sub_path();
    setSource(cr, storageKindColor(arc.key));
    cr->arc(centre, centre, kRingRadius, arc.start, arc.start + sweep);
    cr->stroke();
  }
  return true;
}

void StorageRing::tapAt(double x, double y) {
  // An empty key means that the point hit no arc, and the tap is then dropped.
  std::string key = arcAt(_arcs, x, y);
  if (!key.empty() && _onTap) _onTap(key);
}

bool StorageRing::_released(GdkEventButton* event) {
  if (event->button != 1) return false;
  // The square may be given more room than it asks for; the ring stays centred in it.
  const double left = (_area.get_allocated_width() - _side) / 2;
  const double top = (_area.get_allocated_height() - _side) / 2;
  // With a side of half kRingSize and 10 px spare on the left, a release at x = 40 becomes (40 -
  // 10) * 2 = 60 in the full-size square.
  const double scale = kRingSize / _side;
  tapAt((event->x - left) * scale, (event->y - top) * scale);
  return true;
}

void StorageRing::setSide(double side) {
  if (side == _side) return;
  _side = side;
  set_size_request(static_cast<int>(side), static_cast<int>(side));
  _area.set_size_request(static_cast<int>(side), static_cast<int>(side));
  _restyle();
}

void StorageRing::_restyle() {
  styleLabel(_caption, palette::muted(), 12 * _side / kRingSize, false);
  _showUsed(_count->value());
  _area.queue_draw();
}

}  // namespace plimo::storage
