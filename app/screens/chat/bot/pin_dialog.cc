/*
 * Builds the pin dialog's widgets once, brings them up to date after each change of its state and
 * runs the request that closes it. showPinDialog pushes the dialog as a popup route and waits for
 * the pop result: a bool, or a Failed whose exception it rethrows to its caller. The tick is
 * derived: the wish in _remember counts only while lock() gives no reason against it, so changes
 * end in _refresh, which works out lock, tick and meters again. While a request runs, _busy holds
 * the route and stops a second one; a remember refusal goes into _serverCode and leaves the dialog
 * open.
 */
#include "app/screens/chat/bot/pin_dialog.h"

#include <algorithm>

#include <atk/atk.h>
#include <glib.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/scrolledwindow.h>

#include "app/api/api_exception.h"
#include "app/appearance/plimo_palette.h"
#include "app/async/deferred.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/bot/pin_texts.h"
#include "app/screens/chat/rows/chat_screen_styles.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"
#include "toolkit/navigator.h"
#include "toolkit/popup_route.h"

namespace plimo::chat {

namespace {

// Upper bound for the totals taken from a snapshot: adding one message's count or length to a
// value between 0 and 2^30 stays far inside int64_t.
constexpr int64_t kClampMax = int64_t(1) << 30;

Argb dangerColour() { return palette::tone(0xFFF87171, 0xFFB91C1C); }

// `opacity` multiplies the colour's own alpha: a colour at half alpha drawn with 0.45 comes out at
// 0.225.
void fillWith(const Cairo::RefPtr<Cairo::Context>& cr, Argb colour, double opacity = 1.0) {
  const Rgba c = toRgba(colour);
  cr->set_source_rgba(c.red, c.green, c.blue, c.alpha * opacity);
}

// Lays a pill-shaped path without filling it: two half circles of radius h / 2, joined by the
// straight lines that cairo adds. The new sub-path keeps cairo from drawing a line from an earlier
// current point.
void track(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h) {
  const double r = h / 2;
  cr->begin_new_sub_path();
  cr->arc(w - r, r, r, -M_PI / 2, M_PI / 2);
  cr->arc(r, r, r, M_PI / 2, 3 * M_PI / 2);
  cr->close_path();
}

// A budget of zero or less counts as full, which also avoids dividing by zero. Totals over the
// budget stop at 1, so 12 of 10 fills the bar and only the colour tells that it is too much.
double fraction(int64_t v, int64_t max) {
  if (max <= 0) return 1;
  return std::clamp(double(v) / double(max), 0.0, 1.0);
}

// One bar: the label line and a 4-high track with the "add" layer under the "used" one.
Gtk::Widget* meter(const std::string& name, const std::string& label, int64_t used, int64_t add, int64_t max,
                   bool labels) {
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  toolkit::setControlKey(*column, "remember-meter-" + name);
  if (labels) {
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    line->pack_start(*plainLabel(label, palette::muted(), 12), Gtk::PACK_SHRINK);
    auto* value = plainLabel(meterValue(used, add, max), PlimoPalette::current().text, 12, true);
    toolkit::setControlKey(*value, "remember-meter-" + name + "-value");
    value->set_halign(Gtk::ALIGN_END);
    line->pack_end(*value, Gtk::PACK_SHRINK);
    column->pack_start(*line, Gtk::PACK_SHRINK);
  }
  auto* bar = Gtk::make_managed<Gtk::DrawingArea>();
  bar->set_size_request(-1, 4);
  bar->set_hexpand(true);
  // Named marks for automation: the layers that the bar draws.
  if (fraction(used + add, max) > 0) toolkit::setControlKey(*bar, "remember-meter-" + name + "-add");
  // The layers are painted and have no widgets that could carry a key, so this empty label carries
  // the "-used" one. It stays hidden, since show_all on a parent passes over it.
  auto* usedMark = Gtk::make_managed<Gtk::Label>();
  usedMark->set_no_show_all(true);
  if (fraction(used, max) > 0) toolkit::setControlKey(*usedMark, "remember-meter-" + name + "-used");
  // The handler belongs to the bar's own signal, so the captured pointer is valid whenever it
  // runs; the numbers are copied and never change for this meter.
  bar->signal_draw().connect([bar, used, add, max](const Cairo::RefPtr<Cairo::Context>& cr) {
    const double w = bar->get_allocated_width();
    track(cr, w, 4);
    fillWith(cr, palette::line());
    cr->fill();
    // The lower layer covers used plus added, and the upper one hides its used part. With 3 used,
    // 1 added and a maximum of 10 on a bar 200 wide, the layers are 80 and 60 wide, which leaves
    // 20 for the addition.
    const double all = fraction(used + add, max), mine = fraction(used, max);
    if (all > 0) {
      // Never narrower than 4, the diameter of the round ends at this height; below that the
      // centres of the two arcs would cross.
      track(cr, std::max(4.0, w * all), 4);
      // An addition that breaks the budget turns this layer to the danger colour at full strength.
      // The used layer has its own test, so it keeps its normal colour as long as the used amount
      // alone still fits.
      fillWith(cr, used + add > max ? dangerColour() : palette::remember(), used + add > max ? 1.0 : 0.45);
      cr->fill();
    }
    if (mine > 0) {
      track(cr, std::max(4.0, w * mine), 4);
      fillWith(cr, used > max ? dangerColour() : palette::remember());
      cr->fill();
    }
    return true;
  });
  column->pack_start(*bar, Gtk::PACK_SHRINK);
  column->pack_start(*usedMark, Gtk::PACK_SHRINK);
  return column;
}

}  // namespace

RememberMeter::RememberMeter(int64_t usedCount, int64_t usedChars, int64_t addCount, int64_t addChars,
                             int64_t maxCount, int64_t maxChars, bool labels, bool sideBySide)
    : Gtk::Box(sideBySide ? Gtk::ORIENTATION_HORIZONTAL : Gtk::ORIENTATION_VERTICAL, 12) {
  toolkit::setControlKey(*this, "remember-meter");
  // Side by side both meters get the same width; one above the other each takes just its own
  // height.
  set_homogeneous(sideBySide);
  pack_start(*meter("count", std::string(tr("Tin")), usedCount, addCount, maxCount, labels), Gtk::PACK_EXPAND_WIDGET);
  pack_start(*meter("chars", std::string(tr("Chữ")), usedChars, addChars, maxChars, labels), Gtk::PACK_EXPAND_WIDGET);
}

// _remember is read from the member because the parameter has been moved from by then, which works
// only while _request is declared before it. Editing starts with the wish to remember switched on.
PinDialog::PinDialog(selection::PinRequest request, bool narrow)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12), _request(std::move(request)), _narrow(narrow), _remember(_request.editing) {
  installChatScreenStyles();
  toolkit::setControlKey(*this, "pin-dialog");
  get_accessible()->set_role(Atk::ROLE_DIALOG);
  get_accessible()->set_name(std::string(tr("Ghim tin nhắn")));
  // A plain box takes no focus by default; without this, grab_focus in showPinDialog would do
  // nothing.
  set_can_focus(true);
  // The order matters: _refresh writes to the widgets that _build creates.
  _build();
  _refresh();
}

// _pin holds just a weak pointer to _alive, so it learns that the dialog is gone when this last
// owner is destroyed.
PinDialog::~PinDialog() { *_alive = false; }

// When this is false, _build leaves out the remember box and its pointers stay null; _refresh
// stops before it uses them, and _pin sends a plain pin.
bool PinDialog::_showRemember() const {
  return _request.canRemember && !_request.group && static_cast<bool>(_request.pinAndRemember);
}

// Counts code points, not bytes, as the budget is in characters: "chữ" counts 3 although it takes
// 5 bytes in UTF-8.
int64_t PinDialog::_chars() const {
  return static_cast<int64_t>(g_utf8_strlen(_request.message.text.c_str(), static_cast<gssize>(_request.message.text.size())));
}

// Without a snapshot the answer is no and both bases below are 0, so the limits are then tested
// against this message alone.
bool PinDialog::_already() const {
  if (!_request.snapshot) return false;
  const PinEntry* entry = _request.snapshot->entry(_request.message.id);
  return entry != nullptr && entry->remember;
}

// The count without this message, so that it is not counted twice when its mark is set again: a
// snapshot of 10 that includes it gives 9, and the 9 + 1 in lock() still fits.
int64_t PinDialog::_baseCount() const {
  const int64_t count = _request.snapshot ? _request.snapshot->rememberCount : 0;
  return std::clamp<int64_t>(count - (_already() ? 1 : 0), 0, kClampMax);
}

// The same for the characters: 3,900 remembered with this message's 200 among them gives 3,700.
int64_t PinDialog::_baseChars() const {
  const int64_t chars = _request.snapshot ? _request.snapshot->rememberChars : 0;
  return std::clamp<int64_t>(chars - (_already() ? _chars() : 0), 0, kClampMax);
}

// A refusal by the server comes before the local tests and, as it is never cleared, lasts as long
// as the dialog. The local tests name one reason at a time: no text, then the count, then the
// characters. Reaching a limit exactly is allowed: 3,800 + 200 passes, 3,801 + 200 does not.
std::string PinDialog::lock() const {
  std::string code = _serverCode;
  if (code.empty()) {
    if (blankForServer(_request.message.text)) {
      code = "remember_no_text";
    } else if (_baseCount() + 1 > kRememberCount) {
      code = "remember_limit";
    } else if (_baseChars() + _chars() > kRememberChars) {
      code = "remember_chars";
    }
  }
  // The characters left are 0 when the base is over the budget already. An empty code gives an
  // empty text, which the callers read as "not locked".
  return rememberRefusal(code, std::clamp<int64_t>(kRememberChars - _baseChars(), 0, kRememberChars));
}

void PinDialog::_build() {
  set_size_request(_narrow ? 320 : 460, -1);
  if (_narrow) set_size_request(320, -1);
  auto* title = plainLabel(std::string(tr("Ghim tin nhắn")), PlimoPalette::current().text, 17, true);
  title->set_xalign(0);
  pack_start(*title, Gtk::PACK_SHRINK);

  auto* quote = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 4, palette::panelHigh(),
                                              message_list::Corners{10, 10, 10, 10});
  if (!_request.author.empty()) {
    auto* author = plainLabel(_request.author, palette::tealText(), 12.5, true);
    author->set_xalign(0);
    author->set_margin_start(12);
    author->set_margin_top(8);
    quote->pack_start(*author, Gtk::PACK_SHRINK);
  }
  auto* text = plainLabel(pinQuote(_request.message), PlimoPalette::current().text, 14);
  text->set_xalign(0);
  text->set_line_wrap(true);
  // The line limit takes effect only together with wrapping and ellipsizing, so all three settings
  // belong together.
  text->set_lines(3);
  text->set_ellipsize(Pango::ELLIPSIZE_END);
  text->set_margin_start(12);
  text->set_margin_end(12);
  text->set_margin_bottom(8);
  // Without the author's line the quote has to supply the top margin itself.
  if (_request.author.empty()) text->set_margin_top(8);
  toolkit::setControlKey(*text, "pin-dialog-quote");
  quote->pack_start(*text, Gtk::PACK_SHRINK);
  pack_start(*quote, Gtk::PACK_SHRINK);

  auto* visibility = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  visibility->pack_start(*chatIcon("info_outline"), Gtk::PACK_SHRINK);
  std::string seen;
  if (!_request.visibility.empty()) {
    seen = _request.visibility;
  } else if (_request.group) {
    seen = std::string(tr("Tin ghim hiện cho mọi thành viên nhóm."));
  } else {
    seen = trf("Tin ghim hiện trên thanh ghim cho cả anh và {bot}.", {{"bot", _request.chatName}});
  }
  auto* seenLabel = plainLabel(seen, palette::muted(), 13);
  seenLabel->set_line_wrap(true);
  seenLabel->set_xalign(0);
  toolkit::setControlKey(*seenLabel, "pin-dialog-visibility");
  visibility->pack_start(*seenLabel, Gtk::PACK_EXPAND_WIDGET);
  pack_start(*visibility, Gtk::PACK_SHRINK);

  if (_showRemember()) {
    auto* area = Gtk::make_managed<Gtk::EventBox>();
    // Without a window of its own the event box catches the clicks and paints nothing behind the
    // frame.
    area->set_visible_window(false);
    area->add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
    area->signal_button_release_event().connect([this](GdkEventButton* event) {
      // The tick toggles itself on its own click; the rest of the box toggles it here.
      GtkWidget* source = gtk_get_event_widget(reinterpret_cast<GdkEvent*>(event));
      GtkWidget* tick = _check != nullptr ? GTK_WIDGET(_check->gobj()) : nullptr;
      const bool onTick =
          source != nullptr && tick != nullptr && (source == tick || gtk_widget_is_ancestor(source, tick));
      // Clicks on a locked box come here as well; _toggle then leaves the wish alone and only
      // refreshes.
      if (event->button == 1 && !onTick) _toggle();
      return true;
    });
    auto* frame = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 6, 0x00000000,
                                                message_list::Corners{12, 12, 12, 12}, palette::line());
    _rememberBox = frame;
    auto* head = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    _check = Gtk::make_managed<Gtk::CheckButton>();
    toolkit::setControlKey(*_check, "pin-remember");
    _check->get_accessible()->set_name(std::string(tr("Bot luôn nhớ tin này")));
    _check->signal_toggled().connect([this] {
      // set_active in _refresh emits this signal too; without the flag a mere refresh would count
      // as a click and flip the wish.
      if (_refreshing) return;
      _toggle();
    });
    head->pack_start(*_check, Gtk::PACK_SHRINK);
    Gtk::Label* brain = chatIcon("psychology");
    head->pack_start(*brain, Gtk::PACK_SHRINK);
    _rememberTitle = plainLabel(std::string(tr("Bot luôn nhớ tin này")), PlimoPalette::current().text, 14, true);
    head->pack_start(*_rememberTitle, Gtk::PACK_SHRINK);
    frame->pack_start(*head, Gtk::PACK_SHRINK);
    auto* explain = plainLabel(std::string(tr("Ở mọi lượt, bot đọc tin này như điều anh bắt buộc. Bỏ ghim hoặc bỏ đánh "
                                              "dấu là thôi áp dụng.")),
                               palette::muted(), 12.5);
    explain->set_line_wrap(true);
    explain->set_xalign(0);
    frame->pack_start(*explain, Gtk::PACK_SHRINK);
    _lockLine = plainLabel("", dangerColour(), 12.5);
    _lockLine->set_line_wrap(true);
    _lockLine->set_xalign(0);
    // Keeps show_all in showPinDialog from showing an empty line; _refresh alone decides on its
    // visibility.
    _lockLine->set_no_show_all(true);
    toolkit::setControlKey(*_lockLine, "pin-remember-lock");
    frame->pack_start(*_lockLine, Gtk::PACK_SHRINK);
    _meterSlot = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    frame->pack_start(*_meterSlot, Gtk::PACK_SHRINK);
    // Reaches only what has been packed by now, so a line added to the frame after this loop needs
    // its own side margins.
    for (Gtk::Widget* child : frame->get_children()) {
      child->set_margin_start(12);
      child->set_margin_end(12);
    }
    head->set_margin_top(10);
    _meterSlot->set_margin_bottom(12);
    area->add(*frame);
    pack_start(*area, Gtk::PACK_SHRINK);
  }

  auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  buttons->set_halign(Gtk::ALIGN_END);
  _cancel.set_label(std::string(tr("Huỷ")));
  _cancel.set_relief(Gtk::RELIEF_NONE);
  toolkit::setControlKey(_cancel, "pin-dialog-cancel");
  // Pops with false, which showPinDialog returns as "not pinned". A click while a request runs, or
  // when this route is no longer the current one, pops nothing.
  _cancel.signal_clicked().connect([this] {
    if (toolkit::Route* route = toolkit::Route::of(*this); route != nullptr && route->isCurrent() && !_busy) {
      route->navigator()->pop(false);
    }
  });
  _okLabel.set_text(std::string(_request.editing ? tr("Lưu") : tr("Ghim")));
  _ok.add(_okLabel);
  _ok.get_style_context()->add_class("suggested-action");
  toolkit::setControlKey(_ok, "pin-dialog-ok");
  _ok.get_accessible()->set_name(_okLabel.get_text());
  _ok.signal_clicked().connect([this] { async::spawn(_pin(), "pins"); });
  buttons->pack_start(_cancel, Gtk::PACK_SHRINK);
  buttons->pack_start(_ok, Gtk::PACK_SHRINK);
  pack_start(*buttons, Gtk::PACK_SHRINK);
}

// Safe to call at any time after _build and as often as needed: it starts from _busy, _remember
// and lock() and not from what the widgets show.
void PinDialog::_refresh() {
  _cancel.set_sensitive(!_busy);
  _ok.set_sensitive(!_busy);
  _okLabel.set_text(std::string(_busy ? "• " : "") + std::string(_request.editing ? tr("Lưu") : tr("Ghim")));
  if (_rememberBox == nullptr) return;
  const std::string locked = lock();
  const bool ticked = this->ticked();
  _refreshing = true;
  _check->set_active(ticked);
  _refreshing = false;
  _check->set_sensitive(locked.empty() && !_busy);
  _rememberTitle->set_text(std::string(tr("Bot luôn nhớ tin này")));
  _lockLine->set_text(locked);
  _lockLine->set_visible(!locked.empty());
  const std::string explanation =
      std::string(tr("Ở mọi lượt, bot đọc tin này như điều anh bắt buộc. Bỏ ghim hoặc bỏ đánh dấu là thôi áp dụng."));
  // The reason for the lock goes first, so that a screen reader says why the tick is unavailable
  // before it explains what the tick does.
  _check->get_accessible()->set_description(locked.empty() ? explanation : locked + " " + explanation);
  if (auto* frame = dynamic_cast<RoundedBox*>(_rememberBox)) {
    frame->setColours(ticked ? withAlpha(palette::violet(), 0.08) : 0x00000000,
                      ticked ? withAlpha(palette::remember(), 0.55) : palette::line());
  }
  // A meter takes its numbers when it is made, so a new one replaces it. With a base of 9 the
  // ticked meter reads "9 → 10 / 10", the unticked one "9 / 10".
  toolkit::dropChildren(*_meterSlot);
  auto* meters = Gtk::make_managed<RememberMeter>(_baseCount(), _baseChars(), ticked ? 1 : 0, ticked ? _chars() : 0,
                                                  kRememberCount, kRememberChars, true, !_narrow);
  _meterSlot->pack_start(*meters, Gtk::PACK_SHRINK);
  // Later refreshes run when the dialog has long been shown, and new widgets start hidden.
  meters->show_all();
}

// A refused toggle still refreshes, because a click on the check button has already flipped the
// button itself and it must go back to what ticked() says.
void PinDialog::_toggle() {
  if (_busy || !lock().empty()) {
    _refresh();
    return;
  }
  _remember = !_remember;
  _refresh();
}

async::Task<void> PinDialog::_pin() {
  if (_busy) co_return;
  std::weak_ptr<bool> alive = _alive;
  // Fixed before the first wait, so that the request sent and the handling of its failure agree on
  // which of the two it was.
  const bool rememberNow = _showRemember() && ticked();
  auto close = [this](std::any result) {
    if (toolkit::Route* route = toolkit::Route::of(*this); route != nullptr && route->isCurrent()) {
      route->navigator()->pop(std::move(result));
    }
  };
  // Editing without the mark sends no request and closes with false, just as cancelling does.
  if (_request.editing && !rememberNow) {
    close(false);
    co_return;
  }
  _busy = true;
  _refresh();
  std::any result = true;
  std::optional<std::string> refused;
  try {
    if (rememberNow) {
      co_await _request.pinAndRemember(true);
    } else {
      co_await _request.pin();
    }
  } catch (const ApiException& failure) {
    // Only a refusal of the remember mark keeps the dialog open. Other failures, and the same
    // codes after a plain pin, close it and travel to the caller inside Failed.
    if (rememberNow && (failure.code == "remember_limit" || failure.code == "remember_chars" ||
                        failure.code == "remember_no_text")) {
      refused = failure.code;
    } else {
      result = Failed{std::current_exception()};
    }
  } catch (const std::exception&) {
    result = Failed{std::current_exception()};
  }
  // The dialog may have been destroyed during the request; from here on its members may be used
  // only if it still exists.
  if (alive.expired()) co_return;
  // canPop() is true again from here, whichever way the request ended.
  _busy = false;
  if (refused) {
    // With the wish off and the code locking the box, the next press of the button sends a plain
    // pin or, when editing, closes with false.
    _remember = false;
    _serverCode = *refused;
    _refresh();
    co_return;
  }
  close(std::move(result));
}

async::Task<bool> showPinDialog(Gtk::Widget& context, selection::PinRequest request) {
  toolkit::Navigator* navigator = toolkit::Navigator::near(context);
  if (navigator == nullptr) co_return false;
  Gtk::Widget* top = context.get_toplevel();
  // Decided once at opening: resizing the window later does not change the dialog's form.
  const bool narrow = top != nullptr && top->get_is_toplevel() && top->get_allocated_width() < 640;
  auto dialog = std::make_unique<PinDialog>(std::move(request), narrow);
  // Stays usable after the release below, since the frame and then the route own the dialog from
  // there on.
  PinDialog& raw = *dialog;
  auto frame = std::make_unique<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 0, PlimoPalette::current().panel,
                                            message_list::Corners{16, 16, 16, 16});
  frame->setColours(&PlimoPalette::panel);
  dialog->set_margin_start(20);
  dialog->set_margin_end(20);
  dialog->set_margin_top(18);
  dialog->set_margin_bottom(16);
  frame->pack_start(*Gtk::manage(dialog.release()), Gtk::PACK_SHRINK);
  frame->show_all();
  async::Deferred<std::any> answer;
  toolkit::Route& route = navigator->push(std::make_unique<toolkit::PopupRoute>(std::move(frame)));
  // Lets the dialog's canPop() hold the route while a request runs.
  route.addPopEntry(raw);
  route.onPopped([answer](const std::any& result) mutable { answer.resolve(result); });
  raw.grab_focus();
  const std::any result = co_await answer.wait();
  // The failure is looked for first, so that the caller gets the request's own exception. A pop
  // without a value, or with one that is not a bool, counts as false.
  if (const auto* failed = std::any_cast<PinDialog::Failed>(&result)) std::rethrow_exception(failed->error);
  const bool* done = std::any_cast<bool>(&result);
  co_return done != nullptr && *done;
}

}  // namespace plimo::chat
