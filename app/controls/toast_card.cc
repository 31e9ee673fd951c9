/*
 * Builds a toast card from its picture, texts and buttons, together with the boxes that fade, move
 * and collapse a child. ToastCard starts with a letter tile and swaps in the decoded picture when
 * it arrives; its hover state is worked out afresh at pointer crossings and drives both styling
 * and visibility. ToastAppear multiplies two motions into one opacity and lowers its child while
 * it enters. ToastClosing is given a height and an opacity from outside and cuts its child to
 * them. Callbacks passed in by the owner run through runGuarded, which logs their exceptions.
 */
#include "app/controls/toast_card.h"

#include <gdkmm/general.h>
#include <gdkmm/pixbuf.h>
#include <gdkmm/seat.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/image.h>
#include <pango/pango.h>

#include <algorithm>
#include <utility>
#include <array>
#include <cmath>
#include <exception>
#include <functional>
#include <numbers>
#include <optional>
#include <string>

#include "app/api/avatar_bytes.h"
#include "app/api/avatar_ids.h"
#include "app/api/picture_decode.h"
#include "app/async/off_loop.h"
#include "app/async/shared_loads.h"
#include "app/kit/atomic_file.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "toolkit/control_key.h"
#include "toolkit/screen_style.h"
#include "toolkit/tick_source.h"

namespace plimo {
namespace {

constexpr int kSideWidth = 84;
// Room for two call buttons above each other: 26 + 4 + 26 = 56, with the 4 being the spacing of
// the column built in the constructor.
constexpr int kSideHeight = 56;
constexpr int kButtonHeight = 26;
// The close button reaches this far beyond the card's top and right edges.
constexpr int kOverhang = 4;

// GTK's transitions give the 120 ms fades of the fill and the close button.
constexpr const char* kStyle =
    ".toast-card { background-color: @plimo_panel; border: 1px solid @plimo_line; border-radius: 14px;"
    " padding: 12px; transition: background-color 120ms; }"
    ".toast-card.hover { background-color: @plimo_panel_high; }"
    ".toast-title { color: @plimo_text; font-size: 14.5pt; font-weight: 700; }"
    ".toast-body-text { color: @plimo_muted; font-size: 13pt; }"
    "#toast-close { opacity: 0.45; min-width: 26px; min-height: 26px; padding: 0; border-radius: 13px;"
    " color: @plimo_muted; transition: opacity 120ms; }"
    ".hover #toast-close { opacity: 1; }"
    ".toast-call-button, #toast-reply { min-height: 26px; padding: 0 8px; font-size: 12.5pt; font-weight: 700;"
    " background-image: none; border: none; }"
    ".toast-call-button { background-color: @plimo_panel_high; color: @plimo_text; }"
    ".toast-call-button.first, #toast-reply { background-color: @plimo_teal_fill; color: @plimo_on_teal_fill; }"
    "#toast-hide-all { background-color: @plimo_panel; border: 1px solid @plimo_line; border-radius: 10px;"
    " min-height: 30px; transition: background-color 120ms; }"
    "#toast-hide-all.hover { background-color: @plimo_panel_high; }"
    "#toast-hide-all label { color: @plimo_teal_text; font-size: 12.5pt; font-weight: 600; letter-spacing: 0.2px; }";

// A circle in the id's colour with the name's initial in white.
class LetterTile : public Gtk::DrawingArea {
 public:
  LetterTile(int64_t id, const std::string& name) : _colour(avatarColor(id)), _initial(avatarInitial(name)) {
    toolkit::setControlKey(*this, "toast-avatar-letter");
    set_size_request(ToastCard::kPicture, ToastCard::kPicture);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double r = ToastCard::kPicture / 2.0;
    // Unpacks 0xRRGGBB into Cairo's 0 to 1 range and ignores the top byte: 0x336699 gives 51, 102
    // and 153, thus 0.2, 0.4 and 0.6.
    cr->set_source_rgb(((_colour >> 16) & 0xFF) / 255.0, ((_colour >> 8) & 0xFF) / 255.0, (_colour & 0xFF) / 255.0);
    cr->arc(r, r, r, 0, 2 * std::numbers::pi);
    cr->fill();
    auto layout = create_pango_layout(_initial);
    Pango::FontDescription font;
    font.set_weight(Pango::WEIGHT_BOLD);
    font.set_size(21 * PANGO_SCALE);
    layout->set_font_description(font);
    int w = 0, h = 0;
    layout->get_pixel_size(w, h);
    cr->set_source_rgb(1, 1, 1);
    // A layout is drawn from its top left corner, so going back half its measured size from the
    // centre puts the initial in the middle.
    cr->move_to(r - w / 2.0, r - h / 2.0);
    layout->show_in_cairo_context(cr);
    return true;
  }

 private:
  uint32_t _colour;
  std::string _initial;
};

// The picture, covering a circle.
class PictureCircle : public Gtk::DrawingArea {
 public:
  // `picture` must not be null, as on_draw uses it unchecked; _showPicture returns early when
  // there is none.
  explicit PictureCircle(Glib::RefPtr<Gdk::Pixbuf> picture) : _picture(std::move(picture)) {
    set_size_request(ToastCard::kPicture, ToastCard::kPicture);
    get_accessible()->set_role(Atk::ROLE_REDUNDANT_OBJECT);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double r = ToastCard::kPicture / 2.0;
    // The clip is set before the translate and scale below, so the circle keeps the widget's size
    // whatever the picture measures.
    cr->arc(r, r, r, 0, 2 * std::numbers::pi);
    cr->clip();
    // The larger ratio makes the picture cover the circle in both directions. For one twice as
    // wide as it is high, the height decides and the left and right sides are cut off equally. A
    // picture whose shorter side has 2 × kPicture pixels gets scale 0.5, which keeps its detail on
    // a screen with scale factor 2.
    const double scale =
        std::max(double(ToastCard::kPicture) / _picture->get_width(), double(ToastCard::kPicture) / _picture->get_height());
    cr->translate(r - _picture->get_width() * scale / 2, r - _picture->get_height() * scale / 2);
    cr->scale(scale, scale);
    Gdk::Cairo::set_source_pixbuf(cr, _picture, 0, 0);
    cr->paint();
    return true;
  }

 private:
  Glib::RefPtr<Gdk::Pixbuf> _picture;
};

// The picture in the file at `path`, decoded off the loop at `edge` pixels on its shorter side and
// kept for the other cards of this window; none when the file is missing, no picture, or holds more
// pixels than any avatar.
async::Task<Picture> toastPicture(std::string path, int edge) {
  static async::SharedLoads<Picture> pictures(32, "toast");
  std::function<async::Task<Picture>()> load = [path, edge] {
    // `path` and `edge` are copied into the job because it runs off the loop and must not depend
    // on the card that asked.
    std::function<Picture()> job = [path, edge] {
      std::optional<std::string> bytes = kit::readFile(path, AvatarPictures::kMaxBody);
      return bytes ? decodePicture(*bytes, AvatarPictures::kMostPixels, edge) : Picture();
    };
    return async::runOffLoop<Picture>(std::move(job));
  };
  // The edge is part of the key: the same file wanted at 50 and at 100 pixels makes two entries,
  // "…@50" and "…@100", so a sharper screen is not handed the smaller decode.
  co_return co_await pictures.get(path + "@" + std::to_string(edge), std::move(load));
}

// The window takes its own reference to the cursor, so the one created here is released. When the
// theme has no cursor of that name, the null passed on makes the window use its parent's cursor.
void setPointer(GdkWindow* window, const char* name) {
  if (window == nullptr) return;
  GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(window), name);
  gdk_window_set_cursor(window, cursor);
  if (cursor != nullptr) g_object_unref(cursor);
}

}  // namespace

// The event box gets an input-only window: it receives events but paints no background behind the
// rounded card.
ClickableCard::ClickableCard() {
  set_visible_window(false);
  add_events(Gdk::ENTER_NOTIFY_MASK);
}

bool ClickableCard::on_enter_notify_event(GdkEventCrossing* event) {
  setPointer(event->window, "pointer");
  return false;
}

// An empty `run` is skipped, so callers need not check an optional callback first.
void runGuarded(std::string_view area, const std::function<void()>& run) {
  try {
    if (run) run();
  } catch (const std::exception& e) {
    logError(area, e);
  }
}

// Builds one of two forms. With call buttons, they stand in a column that stays visible, and there
// is no close button. Without them, the card gets a close button in its corner and a reply button
// that shows while the pointer is on the card.
ToastCard::ToastCard(ToastCardInputs inputs) : _inputs(std::move(inputs)) {
  toolkit::addScreenStyle(kStyle);
  toolkit::setControlKey(*this, "toast-body");
  // ClickableCard has already asked for enter events; the leave events added here are what let the
  // hover state end.
  add_events(Gdk::LEAVE_NOTIFY_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
  get_accessible()->set_role(Atk::ROLE_PUSH_BUTTON);
  get_accessible()->set_name(_inputs.title);

  _card.get_style_context()->add_class("toast-card");
  // These margins make the card smaller than the frame around it. The close button is aligned to
  // the frame's corner instead, which is how it comes to stick out past the card.
  _card.set_margin_top(kOverhang);
  _card.set_margin_end(kOverhang);
  // The letter tile stands in until the picture has come.
  _picture = std::make_unique<LetterTile>(_inputs.avatarId, _inputs.title);
  toolkit::setControlKey(_pictureSlot, "toast-avatar");
  _pictureSlot.set_valign(Gtk::ALIGN_CENTER);
  _pictureSlot.pack_start(*_picture, Gtk::PACK_SHRINK);
  _card.pack_start(_pictureSlot, Gtk::PACK_SHRINK);

  // The sender's name and the preview are the server's text: plain text.
  toolkit::setControlKey(_texts, "toast-text");
  _texts.set_valign(Gtk::ALIGN_CENTER);
  _title.set_text(_inputs.title);
  _title.set_xalign(0);
  _title.set_ellipsize(Pango::ELLIPSIZE_END);
  _title.get_style_context()->add_class("toast-title");
  _body.set_text(_inputs.body);
  _body.set_xalign(0);
  _body.set_line_wrap(true);
  _body.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // GTK applies this limit only to a label that wraps and ellipsizes, so it depends on the calls
  // around it.
  _body.set_lines(2);
  _body.set_ellipsize(Pango::ELLIPSIZE_END);
  _body.get_style_context()->add_class("toast-body-text");
  _texts.pack_start(_title, Gtk::PACK_SHRINK);
  _texts.pack_start(_body, Gtk::PACK_SHRINK);
  _card.pack_start(_texts, Gtk::PACK_EXPAND_WIDGET);

  _side.set_size_request(kSideWidth, kSideHeight);
  _side.set_valign(Gtk::ALIGN_CENTER);
  if (!_inputs.buttons.empty()) {
    toolkit::setControlKey(_side, "toast-call-buttons");
    _side.set_homogeneous(false);
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    column->set_valign(Gtk::ALIGN_CENTER);
    for (size_t i = 0; i < _inputs.buttons.size(); ++i) {
      const ToastButton& b = _inputs.buttons[i];
      auto button = std::make_unique<Gtk::Button>(b.label);
      toolkit::setControlKey(*button, "toast-call-" + b.id);
      button->get_style_context()->add_class("toast-call-button");
      if (i == 0) button->get_style_context()->add_class("first");
      button->set_size_request(72, kButtonHeight);
      // The handler keeps its own copy of the id, since `b` is just a reference for this pass of
      // the loop.
      button->signal_clicked().connect([this, id = b.id] { runGuarded("toast", [&] { _inputs.onButton(id); }); });
      _followPointer(*button);
      column->pack_start(*button, Gtk::PACK_SHRINK);
      _callButtons.push_back(std::move(button));
    }
    _side.pack_start(*column, Gtk::PACK_EXPAND_WIDGET);
    _card.pack_start(_side, Gtk::PACK_SHRINK);
  } else {
    _reply.set_label(std::string(tr("Trả lời")));
    toolkit::setControlKey(_reply, "toast-reply");
    // At the bottom right of the side block; nothing here may expand, or the card would grow
    // (and move from under the pointer) when it shows.
    _reply.set_halign(Gtk::ALIGN_END);
    // Keeps show_all() at the end of the constructor from showing the button; _restyle alone
    // decides when it is visible. The same goes for `_side` below.
    _reply.set_no_show_all(true);
    // Replying runs the same callback as a tap on the card.
    _reply.signal_clicked().connect([this] { runGuarded("toast", _inputs.onTap); });
    _followPointer(_reply);
    _side.pack_end(_reply, Gtk::PACK_SHRINK);
    _side.set_no_show_all(true);
    _card.pack_start(_side, Gtk::PACK_SHRINK);

    _close.set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_BUTTON);
    _close.set_relief(Gtk::RELIEF_NONE);
    _close.set_halign(Gtk::ALIGN_END);
    _close.set_valign(Gtk::ALIGN_START);
    toolkit::setControlKey(_close, "toast-close");
    _close.get_accessible()->set_name(std::string(tr("Đóng")));
    _close.signal_clicked().connect([this] { runGuarded("toast", _inputs.onClose); });
    _close.signal_enter_notify_event().connect([](GdkEventCrossing* e) {
      setPointer(e->window, "pointer");
      return false;
    });
    _followPointer(_close);
  }
  _frame.add(_card);
  if (_inputs.buttons.empty()) _frame.add_overlay(_close);
  add(_frame);
  show_all();
  // Has to follow show_all(), so that the visibility and text margin of the resting state are the
  // last ones set.
  _restyle();
  // The edge is in device pixels: at scale factor 2 the picture is decoded at twice kPicture.
  // Without an avatar path the letter tile stays for good.
  if (!_inputs.avatar.empty()) _pictureLoad = _showPicture(ToastCard::kPicture * std::max(1, get_scale_factor()));
}

ToastCard::~ToastCard() = default;

// When no picture can be had, the coroutine ends here and the letter tile stays.
async::Task<void> ToastCard::_showPicture(int edge) {
  Picture picture = co_await toastPicture(_inputs.avatar, edge);
  if (!picture) co_return;
  // The tile leaves the slot first, because assigning the new picture below destroys it.
  _pictureSlot.remove(*_picture);
  // release() gives up the pixbuf's reference and `false` makes the wrapper take it over; with
  // `true` an extra reference would be added and never dropped.
  _picture = std::make_unique<PictureCircle>(Glib::wrap(picture.release(), false));
  _pictureSlot.pack_start(*_picture, Gtk::PACK_SHRINK);
  // The constructor's show_all() ran before this widget existed, so it has to be shown by itself.
  _picture->show();
}

void ToastCard::_restyle() {
  if (_hover) {
    _card.get_style_context()->add_class("hover");
  } else {
    _card.get_style_context()->remove_class("hover");
  }
  // Room for the close button unless the side holds buttons or the pointer is on the card.
  _texts.set_margin_end(!_inputs.buttons.empty() || _hover ? 8 : 22);
  if (_inputs.buttons.empty()) {
    _side.set_visible(_hover);
    _reply.set_visible(_hover);
    // The frame needs the class as well as the card: the close button is a child of the frame, so
    // the rule ".hover #toast-close" finds no match through the card.
    if (_hover) {
      _frame.get_style_context()->add_class("hover");
    } else {
      _frame.get_style_context()->remove_class("hover");
    }
  }
}

// Crossings that change nothing stop at the first line, so `onHover` hears each change once,
// however many windows the pointer passes through. `_hover` is already up to date when it runs.
void ToastCard::_setHover(bool hover) {
  if (hover == _hover) return;
  _hover = hover;
  _restyle();
  runGuarded("toast", [&] {
    if (_inputs.onHover) _inputs.onHover(hover);
  });
}

// The buttons have input windows of their own, beside the card's: the pointer going into one of
// them leaves the card's window without leaving the card. So whether the pointer is on the card is
// asked of where the pointer is, at every crossing of the card or of one of its buttons.
void ToastCard::_followPointer(Gtk::Widget& widget) {
  // hide drops the event argument and bind_return supplies false, so the button still handles the
  // crossing itself.
  widget.signal_enter_notify_event().connect(sigc::bind_return(sigc::hide(sigc::mem_fun(*this, &ToastCard::_pointerCrossed)), false));
  widget.signal_leave_notify_event().connect(sigc::bind_return(sigc::hide(sigc::mem_fun(*this, &ToastCard::_pointerCrossed)), false));
}

// Works from the pointer's present position, not from the event, and does nothing before the card
// has a window. The right and bottom edges are exclusive: a card at x 100 with width 300 contains
// 399 but not 400.
void ToastCard::_pointerCrossed() {
  Glib::RefPtr<Gdk::Window> window = get_window();
  if (!window) return;
  int x = 0;
  int y = 0;
  Gdk::ModifierType mask;
  auto pointer = get_display()->get_default_seat()->get_pointer();
  window->get_device_position(pointer, x, y, mask);
  const Gtk::Allocation a = get_allocation();
  // The position is in the window the card draws on, as the allocation is.
  _setHover(x >= a.get_x() && y >= a.get_y() && x < a.get_x() + a.get_width() && y < a.get_y() + a.get_height());
}

bool ToastCard::on_enter_notify_event(GdkEventCrossing* event) {
  ClickableCard::on_enter_notify_event(event);
  _pointerCrossed();
  return false;
}

bool ToastCard::on_leave_notify_event(GdkEventCrossing*) {
  _pointerCrossed();
  return false;
}

// Pressing another button clears the flag, so a left press followed by a right press no longer
// counts as a tap. True stops the press from reaching the widgets around the card.
bool ToastCard::on_button_press_event(GdkEventButton* event) {
  _pressed = event->button == 1;
  return true;
}

bool ToastCard::on_button_release_event(GdkEventButton* event) {
  // exchange reads and clears the flag in one step, so one press gives at most one tap. The
  // release of another button returns before that and leaves the flag as it is.
  if (event->button != 1 || !std::exchange(_pressed, false)) return false;
  runGuarded("toast", _inputs.onTap);
  return true;
}

ToastAppear::ToastAppear(Gtk::Widget& child, async::Clock& clock)
    : _child(child), _enter(clock, kDuration), _shown(clock, kDuration, 1.0) {
  set_visible_window(false);
  add(child);
  // Both handlers are connected before the entry starts, so no status change of that first
  // animation is missed.
  _enter.signalStatus().connect(sigc::mem_fun(*this, &ToastAppear::_moved));
  _shown.signalStatus().connect(sigc::mem_fun(*this, &ToastAppear::_moved));
  _enter.animateTo(1.0, kDuration, toolkit::easeOutCubic);
  set_opacity(opacityNow());
}

ToastAppear::~ToastAppear() {
  // The tick callback captures `this` and must not outlive the box.
  toolkit::removeTickCallback(*this, _tick);
}

void ToastAppear::setHidden(bool hidden) { _shown.animateTo(hidden ? 0.0 : 1.0, kDuration, toolkit::easeOutCubic); }

void ToastAppear::setIgnoring(bool ignoring) {
  _ignoring = ignoring;
  // Over the card, the box takes the presses (and drops them); under it, the card has them.
  set_above_child(ignoring);
}

// Multiplying lets a card be hidden while it is still entering: with both motions at 0.5 the
// opacity is 0.25, and neither has to wait for the other.
double ToastAppear::opacityNow() const { return std::clamp(_enter.value() * _shown.value(), 0.0, 1.0); }

// Falls from kRise to 0 as the entry goes from 0 to 1; at 0.75 a quarter of kRise is left.
double ToastAppear::offsetNow() const { return (1.0 - _enter.value()) * kRise; }

void ToastAppear::_moved(toolkit::MotionStatus) {
  set_opacity(opacityNow());
  queue_allocate();
  // One tick callback serves both motions, so none is added while one runs or when both are at
  // rest.
  if (_tick != 0 || (!_enter.animating() && !_shown.animating())) return;
  _tick = add_tick_callback([this](const Glib::RefPtr<Gdk::FrameClock>&) {
    set_opacity(opacityNow());
    queue_allocate();
    if (_enter.animating() || _shown.animating()) return true;
    // Returning false makes GTK remove the callback; the id is zeroed first so that the next
    // status change can add a new one.
    _tick = 0;
    return false;
  });
}

void ToastAppear::on_size_allocate(Gtk::Allocation& allocation) {
  // The base class puts the child back at its normal place each time, so the offset added below
  // never builds up from frame to frame.
  Gtk::EventBox::on_size_allocate(allocation);
  set_opacity(opacityNow());
  // The card sits lower while it rises; the box keeps its place.
  Gtk::Allocation moved = _child.get_allocation();
  // Rounded to whole pixels: an offset of 7.6 moves the card down by 8.
  moved.set_y(moved.get_y() + int(std::lround(offsetNow())));
  _child.size_allocate(moved);
}

bool ToastAppear::on_button_press_event(GdkEventButton* event) {
  return _ignoring || Gtk::EventBox::on_button_press_event(event);
}

ToastClosing::ToastClosing(Gtk::Widget& child) : _child(child) {
  pack_start(child, Gtk::PACK_SHRINK);
  set_valign(Gtk::ALIGN_END);
}

// Negative heights become 0, so after the first call the box keeps a forced height and does not
// return to its natural one.
void ToastClosing::set(int height, double opacity) {
  _height = std::max(0, height);
  _opacity = std::clamp(opacity, 0.0, 1.0);
  queue_resize();
}

void ToastClosing::get_preferred_height_vfunc(int& minimum, int& natural) const {
  Gtk::Box::get_preferred_height_vfunc(minimum, natural);
  // Minimum and natural are both set to the forced height, so the parent can shrink the box below
  // what its child asks for. A negative `_height` leaves the normal size.
  if (_height >= 0) minimum = natural = _height;
}

void ToastClosing::get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const {
  Gtk::Box::get_preferred_height_for_width_vfunc(width, minimum, natural);
  if (_height >= 0) minimum = natural = _height;
}

// Places the child itself instead of calling Gtk::Box, which would fit the child into the reduced
// height. With a box at y 100, 30 high, and a child 80 high, the child starts at 100 + 30 - 80 =
// 50, and its upper 50 pixels lie outside the box.
void ToastClosing::on_size_allocate(Gtk::Allocation& allocation) {
  set_allocation(allocation);
  int min = 0, full = 0;
  _child.get_preferred_height_for_width(allocation.get_width(), min, full);
  // Bottom-aligned at its full height: the top goes first.
  Gtk::Allocation inner(allocation.get_x(), allocation.get_y() + allocation.get_height() - full,
                        allocation.get_width(), full);
  _child.size_allocate(inner);
}

bool ToastClosing::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (get_allocated_height() <= 0 || _opacity <= 0) return true;
  // The child may reach above the box, so this clip is what hides the part that has already
  // closed.
  cr->rectangle(0, 0, get_allocated_width(), get_allocated_height());
  cr->clip();
  // The child is drawn into a group first and painted once with the opacity, so overlapping parts
  // fade as one picture.
  cr->push_group();
  propagate_draw(_child, cr);
  cr->pop_group_to_source();
  cr->paint_with_alpha(_opacity);
  return true;
}

ToastHideAllBar::ToastHideAllBar(std::function<void()> onTap) : _onTap(std::move(onTap)) {
  // Added here too, so the bar's look does not depend on a card having been built before.
  toolkit::addScreenStyle(kStyle);
  toolkit::setControlKey(*this, "toast-hide-all");
  add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
  get_accessible()->set_role(Atk::ROLE_PUSH_BUTTON);
  _text.set_text(std::string(tr("Ẩn tất cả")));
  add(_text);
  // A width of -1 leaves the width to the parent; only the height is asked for.
  set_size_request(-1, 30);
  show_all();
}

void ToastHideAllBar::on_realize() {
  // The base class creates the window, so the cursor can only be set after this call.
  Gtk::EventBox::on_realize();
  // The click pointer only when a press does something.
  setPointer(get_window()->gobj(), _onTap ? "pointer" : "default");
}

bool ToastHideAllBar::on_enter_notify_event(GdkEventCrossing*) {
  get_style_context()->add_class("hover");
  return false;
}

bool ToastHideAllBar::on_leave_notify_event(GdkEventCrossing* event) {
  // Its text has no window: only a crossing out of the bar itself counts.
  if (event->detail != GDK_NOTIFY_INFERIOR) get_style_context()->remove_class("hover");
  return false;
}

bool ToastHideAllBar::on_button_release_event(GdkEventButton* event) {
  // With an empty `_onTap` nothing runs, but the release is still stopped here.
  if (event->button == 1) runGuarded("toast", _onTap);
  // Every press on the bar stops here.
  return true;
}

}  // namespace plimo
