/*
 * Builds the bottom sheet that shows a room call's verification symbols and runs it as a popup
 * route. The sheet lays out its fixed parts once, then listens to the calls controller; a change
 * signal leads to a comparison with the values last drawn, and just the part that differs is
 * refilled. The opening function wraps the sheet in a scroller, a rounded frame and a window-tall
 * event box, pushes that on the navigator and waits until the route is popped or the widget goes
 * without a pop. The controller is held by reference, so it must outlive the sheet.
 */
#include "app/screens/rooms/room_key_sheet.h"

#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/scrolledwindow.h>

#include "app/async/deferred.h"
#include "app/controls/settle_when_gone.h"
#include "app/calls/verify_emoji.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/screens/rooms/room_buttons.h"
#include "toolkit/control_key.h"
#include "toolkit/navigator.h"
#include "toolkit/popup_route.h"
#include "toolkit/drop_children.h"

namespace plimo::rooms_view {
namespace {

const PlimoPalette& dark() { return PlimoPalette::dark(); }

constexpr int kSheetWidth = 420;

// Caps the natural width at 44 characters, so that a long sentence does not ask for a wider sheet.
Gtk::Label* centredText(const std::string& text, Argb colour, double size, bool bold = false) {
  Gtk::Label* label = roomCentredText(text, colour, size, bold);
  label->set_max_width_chars(44);
  return label;
}

}  // namespace

RoomKeySheet::RoomKeySheet(rooms::RoomCalls& calls, std::function<void()> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 14), _calls(calls) {
  set_margin_start(20);
  set_margin_end(20);
  set_margin_top(10);
  set_margin_bottom(20);
  auto* handle = Gtk::make_managed<chat::RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 0, dark().line,
                                                     message_list::Corners{2, 2, 2, 2});
  handle->set_size_request(36, 4);
  handle->set_halign(Gtk::ALIGN_CENTER);
  pack_start(*handle, Gtk::PACK_SHRINK);
  pack_start(*centredText(std::string(tr("Cuộc gọi mã hoá đầu-cuối")), dark().text, 17, true), Gtk::PACK_SHRINK);
  pack_start(*centredText(std::string(tr("Máy chủ không nghe được. Khoá sinh trên máy của người trong phòng và không "
                                         "được lưu sau cuộc gọi.")),
                          dark().muted, 13),
             Gtk::PACK_SHRINK);
  _codeRow.set_halign(Gtk::ALIGN_CENTER);
  toolkit::setControlKey(_codeRow, "room-key-code");
  pack_start(_codeRow, Gtk::PACK_SHRINK);
  pack_start(*centredText(std::string(tr("Đọc 4 hình này cho nhau. Giống nhau là không ai xen vào. Hình đổi khi có "
                                         "người ra vào.")),
                          dark().muted, 13),
             Gtk::PACK_SHRINK);
  pack_start(_changedSlot, Gtk::PACK_SHRINK);
  auto* closeButton = Gtk::make_managed<Gtk::Button>();
  auto* fill = Gtk::make_managed<chat::RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 0, dark().teal,
                                                   message_list::Corners{20, 20, 20, 20});
  fill->set_size_request(-1, 40);
  Gtk::Label* closeText = centredText(std::string(tr("Đóng")), dark().onTealFill, 14, true);
  fill->pack_start(*closeText, Gtk::PACK_EXPAND_WIDGET);
  closeButton->add(*fill);
  closeButton->set_relief(Gtk::RELIEF_NONE);
  closeButton->get_accessible()->set_name(std::string(tr("Đóng")));
  toolkit::setControlKey(*closeButton, "room-key-close");
  // The callback is moved into the handler and may be empty; a press then does nothing.
  closeButton->signal_clicked().connect([close = std::move(close)] {
    if (close) close();
  });
  pack_start(*closeButton, Gtk::PACK_SHRINK);
  // The signal tells of later changes, so the first fill is the direct call that follows. _built
  // is still false there, which makes both changing parts get drawn.
  _listening = _calls.signalChanged().connect(sigc::mem_fun(*this, &RoomKeySheet::_follow));
  _follow();
}

// Cut before the members are destroyed, so that no change signal can run _follow on a
// half-destroyed sheet.
RoomKeySheet::~RoomKeySheet() { _listening.disconnect(); }

// Reads the labels back from the row rather than from _shownCode, so it gives what is on screen:
// the symbols joined without separators, or the waiting text. The const_cast picks the overload
// that yields non-const children; nothing is altered through it.
std::string RoomKeySheet::code() const {
  std::string text;
  for (Gtk::Widget* child : const_cast<Gtk::Box&>(_codeRow).get_children()) {
    if (auto* label = dynamic_cast<Gtk::Label*>(child)) text += label->get_text();
  }
  return text;
}

void RoomKeySheet::_follow() {
  // Only a new code or a new changed-key name touches the sheet.
  if (_built && _shownCode == _calls.verifyIndexes() && _shownChanged == _calls.keyChangedName()) return;
  // The code and the changed-key name are compared apart, so a new code leaves the notice alone
  // and the other way round. On the first run _built is false and the waiting text is drawn, even
  // though _shownCode and the controller's value may both be empty and so compare equal.
  if (!_built || _shownCode != _calls.verifyIndexes()) {
    _shownCode = _calls.verifyIndexes();
    toolkit::dropChildren(_codeRow);
    if (!_shownCode) {
      _codeRow.pack_start(*centredText(std::string(tr("Đang lấy khoá…")), dark().muted, 15), Gtk::PACK_SHRINK);
      _codeRow.get_accessible()->set_name(std::string(tr("Đang lấy khoá…")));
    } else {
      std::string spoken;
      for (uint8_t index : *_shownCode) {
        auto* symbol = Gtk::make_managed<Gtk::Label>(std::string(calls::verifySymbol(index)));
        PangoAttrList* list = pango_attr_list_new();
        // An absolute size counts device units, not points: 36 * PANGO_SCALE is 36 units whatever
        // the font resolution.
        chat::addAttribute(list, pango_attr_size_new_absolute(36 * PANGO_SCALE));
        chat::addAttribute(list, pango_attr_family_new("Noto Color Emoji, Apple Color Emoji, Segoe UI Emoji, sans"));
        gtk_label_set_attributes(symbol->gobj(), list);
        // The label took its own reference to the list; without this release the list would leak
        // at each new code.
        pango_attr_list_unref(list);
        _codeRow.pack_start(*symbol, Gtk::PACK_SHRINK);
        spoken += symbol->get_text();
      }
      // The symbols are also the row's accessible name, replacing the waiting text set by an
      // earlier run.
      _codeRow.get_accessible()->set_name(spoken);
    }
    // Children made after the sheet was first shown start hidden, so a replaced code would stay
    // invisible without this.
    _codeRow.show_all();
  }
  if (!_built || _shownChanged != _calls.keyChangedName()) {
    _shownChanged = _calls.keyChangedName();
    // Emptied whether or not a name follows, so a name that goes back to none takes its notice
    // away.
    toolkit::dropChildren(_changedSlot);
    if (_shownChanged) {
      auto* frame = Gtk::make_managed<chat::RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 0, dark().amberFill,
                                                        message_list::Corners{10, 10, 10, 10}, dark().amber);
      Gtk::Label* text = centredText(trf("Khoá của {name} vừa đổi", {{"name", *_shownChanged}}), dark().amberText, 13);
      text->set_margin_top(8);
      text->set_margin_bottom(8);
      text->set_margin_start(10);
      text->set_margin_end(10);
      toolkit::setControlKey(*text, "room-key-changed");
      frame->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
      _changedSlot.pack_start(*frame, Gtk::PACK_SHRINK);
      _changedSlot.show_all();
    }
  }
  _built = true;
}

async::Task<void> showRoomKeySheet(Gtk::Widget& context, rooms::RoomCalls& calls) {
  toolkit::Navigator* navigator = toolkit::Navigator::near(context);
  if (navigator == nullptr) co_return;
  // The stack's own size: beside the application the room screen is a narrow column.
  const int width = navigator->get_allocated_width() > 1 ? navigator->get_allocated_width() : kSheetWidth;
  const int height = navigator->get_allocated_height();
  // The sheet closes its own route; once that went another way the close does nothing.
  auto sheetOf = std::make_shared<Gtk::Widget*>(nullptr);
  // The button and the clear area each hold a copy of this function, made before the frame exists.
  // They share one cell, which is filled once the frame is built and emptied when the route is
  // popped. pop() names no route, so the check that this one is current keeps it from taking
  // another.
  auto close = [sheetOf] {
    if (*sheetOf == nullptr) return;
    if (toolkit::Route* route = toolkit::Route::of(**sheetOf); route != nullptr && route->isCurrent()) {
      route->navigator()->pop();
    }
  };
  auto frame = Gtk::make_managed<chat::RoundedBox>(Gtk::ORIENTATION_VERTICAL, 0, dark().panel,
                                                   message_list::Corners{16, 16, 0, 0});
  // A width of 360 is requested as it is and one of 900 stops at 420. A navigator without a real
  // allocation yet, 1 or less, was already counted as 420.
  frame->set_size_request(std::min(width, kSheetWidth), -1);
  frame->setMaxWidth(kSheetWidth);
  frame->set_halign(Gtk::ALIGN_CENTER);
  frame->set_valign(Gtk::ALIGN_END);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->set_propagate_natural_height(true);
  // With the natural height passed on, the sheet is as tall as its content up to this limit and
  // scrolls beyond it. A height of 700 allows 660; a height of 100 would leave 60, so the floor of
  // 120 applies.
  scroller->set_max_content_height(std::max(120, height - 40));
  toolkit::setControlKey(*scroller, "room-key-sheet");
  scroller->add(*Gtk::make_managed<RoomKeySheet>(calls, close));
  frame->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
  // A clear area as tall as the window holds the sheet at its bottom; a press above it closes.
  auto area = std::make_unique<Gtk::EventBox>();
  // Without a visible window the box paints no background over the screen behind it, yet it still
  // receives button events.
  area->set_visible_window(false);
  area->set_size_request(width, height);
  area->add_events(Gdk::BUTTON_RELEASE_MASK);
  area->signal_button_release_event().connect([close, frame](GdkEventButton* event) {
    // Compares the release with the frame's top edge: with the frame at 500, a release at 480
    // closes and one at 520 does not.
    if (event->y < frame->get_allocation().get_y()) close();
    return true;
  });
  area->add(*frame);
  *sheetOf = frame;
  area->show_all();
  async::Deferred<void> closed;
  // A stack dropped whole (the room screen going) takes the sheet without popping it.
  settleWhenGone(*area, closed);
  // The area is moved into the route here, so all that needs it by reference has to come before.
  toolkit::Route& pushed = navigator->push(std::make_unique<toolkit::PopupRoute>(std::move(area)));
  pushed.onPopped([closed, sheetOf](const std::any&) mutable {
    *sheetOf = nullptr;
    // The cell is emptied before the waiting task is let go, so a later call of close finds no
    // sheet and returns.
    closed.resolve();
  });
  co_await closed.wait();
}

}  // namespace plimo::rooms_view
