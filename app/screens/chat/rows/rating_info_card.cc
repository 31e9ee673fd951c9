/*
 * Builds and places a card that explains the rating signs, either beside the line it was opened
 * from or, in a narrow navigator, as a sheet at the bottom. Both forms share the same body and
 * scroller, and differ in the frame, the closing button and the way they are placed. The geometry
 * is kept in two functions without widgets: cardLimits() gives the most room the card may take,
 * fit() measures the text within it, and cardCorner() turns the resulting height into a position.
 * Measuring needs styled widgets in a window, so placing runs only after the route is pushed.
 */
#include "app/screens/chat/rows/rating_info_card.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include <atk/atk.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/fixed.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/inline_buttons.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "toolkit/control_key.h"
#include "toolkit/navigator.h"
#include "toolkit/popup_route.h"
#include "toolkit/screen_style.h"

namespace plimo::chat {

namespace {

using message_list::Corners;

// Compared with the navigator's width: 600 gets the card beside the line, 599 the bottom sheet.
constexpr int kCardFromWidth = 600;
// The spaces are part of the match, so a dash without them does not split a sentence.
constexpr const char* kDash = " — ";

constexpr const char* kStyle =
    "button.choice-info-ok { background-image: none; background-color: transparent; border: 1px solid @plimo_line;"
    " border-radius: 14px; box-shadow: none; min-height: 46px; }"
    "button.choice-info-ok:hover { background-color: alpha(@plimo_text, 0.05); }";

bool dark() { return PlimoPalette::current().brightness == Brightness::dark; }

// A text that wraps over the width it is given, never asking for more.
Gtk::Label* wrapping(Gtk::Label* label) {
  label->set_line_wrap(true);
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  // Keeps the label's natural width tiny, so a long sentence cannot widen the card; hexpand then
  // gives it the width that is left.
  label->set_max_width_chars(1);
  label->set_hexpand(true);
  label->set_xalign(0);
  return label;
}

// One explained sign: its badge, then the sentence with the words before the dash in bold.
Gtk::Widget* sign(const std::string& sentence) {
  const PlimoPalette& p = PlimoPalette::current();
  // "⭐ Đề xuất — phương án…" splits into the lead "⭐ Đề xuất" and a rest that starts with the
  // dash. The first space of the lead then parts the symbol "⭐" from the words "Đề xuất". With no
  // dash, the whole sentence becomes the rest, and the badge has no symbol.
  const size_t dash = sentence.find(kDash);
  const std::string lead = dash == std::string::npos ? "" : sentence.substr(0, dash);
  const std::string rest = dash == std::string::npos ? sentence : sentence.substr(dash);
  const size_t space = lead.find(' ');
  const std::string symbol = space == std::string::npos ? "" : lead.substr(0, space);
  const std::string words = space == std::string::npos ? lead : lead.substr(space + 1);

  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  row->set_margin_top(6);
  row->set_margin_bottom(6);
  auto* badge = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 0, p.panelHigh, Corners{8, 8, 8, 8});
  badge->set_size_request(26, 26);
  badge->set_valign(Gtk::ALIGN_START);
  Gtk::Label* mark = symbol == "⇄"  ? iconGlyph("swap_horiz", choiceLilac(), 16)
                     : symbol == "%" ? plainLabel("%", choiceMint(), 12, true)
                                     : plainLabel(symbol, p.text, 14);
  mark->set_xalign(0.5);
  badge->pack_start(*mark, Gtk::PACK_EXPAND_WIDGET);
  row->pack_start(*badge, Gtk::PACK_SHRINK);

  // The symbol is left out, since the badge already shows it; the words must come first, as the
  // bold range below starts at 0.
  const std::string shown = (dash == std::string::npos ? "" : words) + rest;
  Gtk::Label* text = wrapping(plainLabel(shown, dark() ? 0xFFD5DBEC : p.text, 14));
  // The label owns its list, so the additions go into a copy. The label takes its own reference
  // when the copy is set, and ours is released after that.
  PangoAttrList* list = pango_attr_list_copy(gtk_label_get_attributes(text->gobj()));
  addAttribute(list, pango_attr_line_height_new(1.45));
  // Pango counts attribute ranges in bytes, which is what size() gives, so accented letters do not
  // shift the end of the bold part.
  if (dash != std::string::npos) addAttribute(list, pango_attr_weight_new(PANGO_WEIGHT_BOLD), 0, static_cast<guint>(words.size()));
  gtk_label_set_attributes(text->gobj(), list);
  pango_attr_list_unref(list);
  row->pack_start(*text, Gtk::PACK_EXPAND_WIDGET);
  // Announced as one element: the whole sentence.
  if (AtkObject* atk = gtk_widget_get_accessible(GTK_WIDGET(row->gobj()))) {
    atk_object_set_role(atk, ATK_ROLE_STATIC);
    atk_object_set_name(atk, sentence.c_str());
  }
  return row;
}

// The card's content; `close`, when given, adds the handle and the button that closes it.
Gtk::Box* infoBody(std::function<void()> close) {
  toolkit::addScreenStyle(kStyle);
  const PlimoPalette& p = PlimoPalette::current();
  auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
  toolkit::setControlKey(*body, "choice-info-sheet");
  body->set_margin_start(18);
  body->set_margin_end(18);
  // An empty `close` means the card beside the line: no handle above and no button below, hence
  // the different margins.
  body->set_margin_top(close ? 10 : 16);
  body->set_margin_bottom(close ? 16 : 12);
  if (close) {
    auto* handle = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 0,
                                                 dark() ? 0xFF3A4677 : withAlpha(p.muted, 0x66 / 255.0), Corners{2, 2, 2, 2});
    handle->set_size_request(38, 4);
    handle->set_halign(Gtk::ALIGN_CENTER);
    handle->set_margin_bottom(14);
    body->pack_start(*handle, Gtk::PACK_SHRINK);
  }
  auto* title = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  title->pack_start(*iconGlyph("info_outline", choiceMint(), 20), Gtk::PACK_SHRINK);
  title->pack_start(*wrapping(plainLabel(std::string(tr("% Kolvex là gì?")), p.text, 17, true)), Gtk::PACK_EXPAND_WIDGET);
  title->set_margin_bottom(8);
  body->pack_start(*title, Gtk::PACK_SHRINK);
  for (const char* sentence : {"⭐ Đề xuất — phương án bot nghiêng về, kèm lý do trong câu trả lời.",
                               "% Kolvex — mô hình đánh giá độc lập của PLIMO. Nó chỉ đọc câu hỏi của bạn và phần giải "
                               "thích của bot, không thấy bot đề xuất gì, rồi chấm từng phương án. Các % cộng lại bằng 100.",
                               "⇄ Khác đề xuất — Kolvex nghiêng về phương án khác ⭐. Nên đọc lại lý do trước khi chọn."}) {
    // sign() splits the translated text, so a translation has to keep the symbol, the space after
    // it and the spaced dash for the badge and the bold words to appear.
    body->pack_start(*sign(std::string(tr(sentence))), Gtk::PACK_SHRINK);
  }
  Gtk::Label* note = wrapping(plainLabel(std::string(tr("Chỉ để tham khảo: không có gì tự chọn hay đổi thứ tự thay bạn.")),
                                         p.muted, 13));
  note->set_margin_top(6);
  body->pack_start(*note, Gtk::PACK_SHRINK);
  if (close) {
    auto* ok = Gtk::make_managed<Gtk::Button>();
    ok->get_style_context()->add_class("choice-info-ok");
    Gtk::Label* label = plainLabel(std::string(tr("Đã hiểu")), choiceMint(), 15, true);
    label->set_xalign(0.5);
    ok->add(*label);
    ok->set_margin_top(14);
    toolkit::setControlKey(*ok, "choice-info-ok");
    ok->get_accessible()->set_name(std::string(tr("Đã hiểu")));
    handCursor(*ok);
    ok->signal_clicked().connect(close);
    body->pack_start(*ok, Gtk::PACK_SHRINK);
  }
  return body;
}

// The body in a scrolled area; `fit` sizes it once it stands in the window.
Gtk::ScrolledWindow* scrolled(Gtk::Widget& body) {
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  // With no sideways scrolling, the body must fit the width, and only the height can overflow into
  // a scrollbar.
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  scroller->add(body);
  return scroller;
}

// As tall as the body wants at `width`, at most `maxHeight`; the height it took. Wrapped texts tell
// their height only for a width, and only once styled, so this runs after the card is in the window.
int fit(Gtk::ScrolledWindow& scroller, Gtk::Widget& body, int width, double maxHeight) {
  int least = 0;
  int natural = 0;
  body.get_preferred_height_for_width(width, least, natural);
  // At least 1, even when there is no room at all. A body that wants 500 with a limit of 480 gets
  // 480 and scrolls; one that wants 300 gets 300.
  const int height = std::max(1, std::min(natural, static_cast<int>(maxHeight)));
  // Equal minimum and maximum pin the height. The minimum goes first, while no maximum is set that
  // it could exceed.
  scroller.set_min_content_height(height);
  scroller.set_max_content_height(height);
  return height;
}

}  // namespace

Argb choiceMint() { return dark() ? 0xFF5EEAD4 : PlimoPalette::current().tealText; }
Argb choiceLilac() { return dark() ? 0xFFC4B5FD : PlimoPalette::current().violet; }

// An icon is an ordinary label whose text is the icon's name; the style class sets it apart from
// other labels.
Gtk::Label* iconGlyph(const char* name, Argb colour, double size) {
  Gtk::Label* label = plainLabel(name, colour, size);
  label->get_style_context()->add_class("plimo-icon");
  return label;
}

CardPlace cardLimits(const BesideLine& at) {
  CardPlace place;
  // A full 360 card must fit with a gap of 14 from the line and 8 at the window's edge. With a
  // width of 1000 and the line ending at 600, 378 is left and the card goes to the right; with the
  // line ending at 620, only 358 is left and it does not.
  place.rightOfLine = at.width - at.right - 14 - 8 >= 360;
  place.maxWidth = std::clamp(at.width - 16, 0.0, 360.0);
  if (place.rightOfLine) {
    // From the panel's top, or 8 if that is higher, down to 8 above the bottom: a height of 800
    // and a panel top of 100 give 692. A panel that starts very low still leaves the card up to
    // 120.
    place.maxHeight = std::max(at.height - 8 - std::max(at.panelTop, 8.0), std::min(at.height - 16, 120.0));
  } else {
    // The larger of the rooms below and above the line. With a height of 800 and a line from 260
    // to 300, that is 480 below against 244 above, so 480.
    place.maxHeight = std::min(std::max(at.height - at.bottom - 4 - 16, at.top - 16), at.height - 16);
  }
  place.maxHeight = std::max(place.maxHeight, 0.0);
  return place;
}

std::pair<double, double> cardCorner(const BesideLine& at, double w, double h) {
  // The lowest top that keeps 8 free under the card; a card taller than the window starts at 8.
  const double lowest = std::max(at.height - h - 8, 8.0);
  if (cardLimits(at).rightOfLine) {
    // The card's bottom edge aims at 6 below the line's: for a line bottom of 500 and a card
    // height of 300 the top is 206. The lower bound is itself capped by `lowest`, because
    // std::clamp needs its bounds in order and a tall card can push `lowest` above the panel's
    // top.
    const double top = std::clamp(at.bottom + 6 - h, std::min(std::max(at.panelTop, 8.0), lowest), lowest);
    return {at.right + 14, top};
  }
  const double left = std::clamp(at.left, 8.0, std::max(at.width - w - 8, 8.0));
  const double roomBelow = at.height - at.bottom - 4 - 16;
  // Below the line if the card fits there, otherwise above it. With a height of 800, a line from
  // 560 to 600 and a card of 300, the room below is 180, so the top becomes 560 - 4 - 300 = 256.
  const double top = h > roomBelow ? at.top - 4 - h : at.bottom + 4;
  return {left, std::clamp(top, 8.0, lowest)};
}

void showRatingInfo(Gtk::Widget& line, Gtk::Widget& panel) {
  toolkit::Navigator* navigator = toolkit::Navigator::near(line);
  if (navigator == nullptr) return;
  const PlimoPalette& p = PlimoPalette::current();
  const int width = navigator->get_allocated_width();
  const int height = navigator->get_allocated_height();
  // The card closes its own route; a route that went first makes the close do nothing.
  auto shown = std::make_shared<Gtk::Widget*>(nullptr);
  // Shared by the sheet's button and the press outside. The pointer is read at the time of the
  // call and is cleared when the route is popped, so a late call never reaches a widget that is
  // gone. A route that is not the current one is left alone, since pop() would take away whatever
  // stands above it.
  auto close = [shown] {
    if (*shown == nullptr) return;
    if (toolkit::Route* route = toolkit::Route::of(**shown); route != nullptr && route->isCurrent()) {
      route->navigator()->pop();
    }
  };
  // A clear area as large as the navigator holds the card where it belongs; a press on the area
  // outside the card closes it as the barrier would.
  auto area = std::make_unique<Gtk::EventBox>();
  area->set_visible_window(false);
  area->set_size_request(width, height);
  area->add_events(Gdk::BUTTON_RELEASE_MASK);
  *shown = area.get();
  RoundedBox* frame = nullptr;
  std::function<void()> place;  // sizes and places the card once it is in the window
  if (width >= kCardFromWidth) {
    BesideLine at{.width = static_cast<double>(width), .height = static_cast<double>(height)};
    int x = 0;
    int y = 0;
    // When the position cannot be translated, the line's edges keep the values that BesideLine
    // starts with.
    if (line.translate_coordinates(*navigator, 0, 0, x, y)) {
      at.left = x;
      at.top = y;
      at.right = x + line.get_allocated_width();
      at.bottom = y + line.get_allocated_height();
    }
    if (panel.translate_coordinates(*navigator, 0, 0, x, y)) at.panelTop = y;
    const CardPlace limits = cardLimits(at);
    frame = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 0, p.panel, Corners{16, 16, 16, 16}, p.line);
    toolkit::setControlKey(*frame, "choice-info-frame");
    frame->set_can_focus(true);
    // No close callback, so this form has no button and is closed by a press outside or from the
    // keyboard.
    Gtk::Box* body = infoBody({});
    Gtk::ScrolledWindow* scroller = scrolled(*body);
    frame->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
    const int w = static_cast<int>(limits.maxWidth);
    frame->set_size_request(w, -1);
    auto* fixed = Gtk::make_managed<Gtk::Fixed>();
    // A provisional spot: the final one depends on the height, which `place` finds out after the
    // push.
    fixed->put(*frame, 0, 0);
    area->add(*fixed);
    place = [fixed, frame, scroller, body, at, limits, w] {
      const int h = fit(*scroller, *body, w, limits.maxHeight);
      const auto [left, top] = cardCorner(at, w, h);
      fixed->move(*frame, static_cast<int>(left), static_cast<int>(top));
    };
  } else {
    frame = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 0, p.panel, Corners{22, 22, 0, 0}, p.line);
    toolkit::setControlKey(*frame, "choice-info-bottom-sheet");
    frame->set_size_request(width, -1);
    frame->set_valign(Gtk::ALIGN_END);
    Gtk::Box* body = infoBody(close);
    Gtk::ScrolledWindow* scroller = scrolled(*body);
    frame->pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
    area->add(*frame);
    // The sheet stays at the bottom through its alignment, so only its height is set, at most four
    // fifths of the navigator: 560 of 700.
    place = [scroller, body, width, height] { fit(*scroller, *body, width, height * 0.8); };
  }
  // The handler needs the area after `area` itself has been moved into the route.
  Gtk::EventBox* surface = area.get();
  area->signal_button_release_event().connect([close, frame, surface](GdkEventButton* event) {
    // The area draws no window of its own: its box and the card's share its parent's coordinates.
    const Gtk::Allocation box = frame->get_allocation();
    const Gtk::Allocation origin = surface->get_allocation();
    const double x = event->x + origin.get_x();
    const double y = event->y + origin.get_y();
    const bool inside = x >= box.get_x() && x < box.get_x() + box.get_width() && y >= box.get_y() &&
                        y < box.get_y() + box.get_height();
    if (!inside) close();
    // The release ends here in both cases, so a press on the card does not travel on to what lies
    // behind the area.
    return true;
  });
  area->show_all();
  if (AtkObject* atk = gtk_widget_get_accessible(GTK_WIDGET(area->gobj()))) {
    atk_object_set_name(atk, std::string(tr("Kolvex · đánh giá độc lập")).c_str());
  }
  toolkit::Route& pushed = navigator->push(std::make_unique<toolkit::PopupRoute>(std::move(area)), false);
  // Clears the pointer however the route was popped, which is what `close` relies on.
  pushed.onPopped([shown](const std::any&) { *shown = nullptr; });
  place();
  // The card takes the keyboard at once, so Escape closes it.
  if (width >= kCardFromWidth) frame->grab_focus();
}

}  // namespace plimo::chat
