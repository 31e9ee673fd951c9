/*
 * Draws the call screen from the state of a call controller. A controller change, a new width or a
 * panel change ends in _rebuild, which throws the widgets away and builds the top strip, the
 * middle, the controls and any open panel again. What must survive that lives in members: the open
 * panel, the last width, the reply draft in _own and the _sending flag. Once a second during an
 * answered, active call _tick updates just the status text. Button actions go to the controller or
 * to the hooks, and the controller's signal brings the result back through _changed.
 */
#include "app/screens/calls/call_screen.h"

#include <algorithm>

#include <glibmm/main.h>
#include <sigc++/adaptors/track_obj.h>

#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/scrolledwindow.h>

#include "app/appearance/plimo_palette.h"
#include "app/calls/call_texts.h"
#include "app/controls/app_text_view.h"
#include "app/controls/avatar_view.h"
#include "app/kit/log.h"
#include "app/kit/text.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/rating_info_card.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/voice/mic_help.h"
#include "toolkit/control_key.h"

namespace plimo::calls_view {
namespace {

using calls::CallPhase;
using chat::iconGlyph;
using chat::plainLabel;
using chat::RoundedBox;

constexpr Argb kWhite = 0xFFFFFFFF;
constexpr Argb kGreen = 0xFF22A55B;
constexpr Argb kRed = 0xFFE5484D;
// The first byte is the alpha: 0x33 is 51 of 255, so this fill is white at one fifth opacity.
constexpr Argb kButtonFill = 0x33FFFFFF;

// The screen takes its palette colours from the dark palette whatever theme the application uses.
const PlimoPalette& dark() { return PlimoPalette::dark(); }

message_list::Corners round(double r) { return message_list::Corners{r, r, r, r}; }

// Every control: one button for assistive tools, named by its label, the inner texts hidden.
Gtk::Button* tap(const std::string& key, const std::string& spoken, std::function<void()> action, Gtk::Widget& content) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_relief(Gtk::RELIEF_NONE);
  button->get_style_context()->add_class("call-tap");
  button->add(content);
  toolkit::setControlKey(*button, key);
  button->get_accessible()->set_name(spoken);
  // An empty action is how callers ask for a disabled control, as the video button does. A control
  // that is switched on and off later must therefore be created with an action.
  if (action) {
    button->signal_clicked().connect([action = std::move(action)] { action(); });
  } else {
    button->set_sensitive(false);
  }
  return button;
}

// The text is both shown and spoken. A null icon leaves the glyph out, as for the skip and panel
// close buttons.
Gtk::Button* pill(const std::string& key, const std::string& text, const char* icon, std::function<void()> action,
                  Argb colour = kWhite) {
  auto* row = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 6, 0x22FFFFFF, round(16));
  row->set_margin_start(0);
  auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  inner->set_margin_start(12);
  inner->set_margin_end(12);
  inner->set_margin_top(6);
  inner->set_margin_bottom(6);
  if (icon != nullptr) inner->pack_start(*iconGlyph(icon, colour, 18), Gtk::PACK_SHRINK);
  inner->pack_start(*plainLabel(text, colour, 14, true), Gtk::PACK_SHRINK);
  row->pack_start(*inner, Gtk::PACK_SHRINK);
  Gtk::Button* button = tap(key, text, std::move(action), *row);
  button->set_halign(Gtk::ALIGN_CENTER);
  return button;
}

// Describes one round button with its caption.
struct RoundSpec {
  std::string key;
  const char* icon;
  std::string label;
  // A second, muted line under the label; it is also added to the spoken name.
  std::optional<std::string> sub;
  Argb fill;
  Argb iconColour;
  // Empty makes the button insensitive and faded.
  std::function<void()> action;
};

// Builds a button column of the given width, with the circle scaled to it.
Gtk::Widget* roundButton(const RoundSpec& spec, double width) {
  // The circle keeps the proportion 64 to 84 between limits of 48 and 64. A width of 84 gives 64,
  // a width of 70 gives 53 after truncation, and anything below 63 stays at 48.
  const int diameter = static_cast<int>(std::clamp(width * 64 / 84, 48.0, 64.0));
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
  column->set_size_request(static_cast<int>(width), -1);
  auto* circle = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 0, spec.fill, round(diameter / 2.0));
  circle->set_margin_start(0);
  circle->set_size_request(diameter, diameter);
  circle->set_halign(Gtk::ALIGN_CENTER);
  Gtk::Label* glyph = iconGlyph(spec.icon, spec.iconColour, 26);
  glyph->set_xalign(0.5);
  glyph->set_valign(Gtk::ALIGN_CENTER);
  circle->pack_start(*glyph, Gtk::PACK_EXPAND_WIDGET);
  column->pack_start(*circle, Gtk::PACK_SHRINK);
  Gtk::Label* label = plainLabel(spec.label, kWhite, 13);
  label->set_xalign(0.5);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  label->set_line_wrap(true);
  label->set_lines(2);
  label->set_ellipsize(Pango::ELLIPSIZE_END);
  // Keeps a long caption from asking for its full text width, so it wraps inside the column and
  // does not widen the row.
  label->set_max_width_chars(1);
  column->pack_start(*label, Gtk::PACK_SHRINK);
  if (spec.sub) {
    Gtk::Label* sub = plainLabel(*spec.sub, dark().muted, 11);
    sub->set_xalign(0.5);
    sub->set_justify(Gtk::JUSTIFY_CENTER);
    sub->set_line_wrap(true);
    sub->set_lines(2);
    sub->set_max_width_chars(1);
    column->pack_start(*sub, Gtk::PACK_SHRINK);
  }
  std::string spoken = spec.label;
  // The inner labels are not what assistive tools read, so the second line has to be part of the
  // name, for example "Video, Có ở bản sau".
  if (spec.sub) spoken += ", " + *spec.sub;
  Gtk::Button* button = tap(spec.key, spoken, spec.action, *column);
  if (!spec.action) button->set_opacity(0.45);
  return button;
}

// The number of buttons and the available width together decide the button width and the gap.
// Homogeneous packing then gives every button the same share, whatever the length of its caption.
Gtk::Widget* buttonRow(const std::vector<RoundSpec>& specs, double width) {
  const calls::RowSizing sizing = calls::callRowSizing(static_cast<int>(specs.size()), width);
  auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, static_cast<int>(sizing.gap));
  row->set_halign(Gtk::ALIGN_CENTER);
  row->set_homogeneous(true);
  for (const RoundSpec& spec : specs) row->pack_start(*roundButton(spec, sizing.button), Gtk::PACK_SHRINK);
  return row;
}

Gtk::Label* centred(const std::string& text, Argb colour, double size, bool bold = false) {
  Gtk::Label* label = plainLabel(text, colour, size, bold);
  label->set_xalign(0.5);
  label->set_justify(Gtk::JUSTIFY_CENTER);
  label->set_line_wrap(true);
  return label;
}

// Empty while the controller has no peer, so callers can use the result without a check.
std::string peerName(const calls::CallController& c) { return c.peer() ? c.peer()->name() : ""; }

// Counts from connecting on, including a reconnect, but not while the call is still ringing in
// either direction. The peer's muted line and the security chips depend on it.
bool inCall(CallPhase p) { return p == CallPhase::connecting || p == CallPhase::active || p == CallPhase::reconnecting; }

}  // namespace

// Listens before the first build. The draft buffer is created here, once, and not with the text
// field, which comes and goes with the compose panel.
CallScreen::CallScreen(async::Clock& clock, calls::CallController& controller, Hooks hooks)
    : _clock(clock),
      _controller(&controller),
      _hooks(std::move(hooks)),
      _second(*this, clock, ShownTicker::Period::second, [this] { _tick(); }),
      _own(Gtk::TextBuffer::create()) {
  toolkit::setControlKey(*this, "call-screen");
  _listen();
  _rebuild();
  signal_size_allocate().connect([this](Gtk::Allocation& box) {
    // A rebuild causes a new allocation itself. Without this check on the width the two would
    // trigger each other forever.
    if (box.get_width() == _width) return;
    _width = box.get_width();
    // Not within the allocation itself: the rows are sized from the new width on the next turn.
    Glib::signal_idle().connect_once([this, alive = std::weak_ptr<bool>(_alive)] {
      if (!alive.expired()) _rebuild();
    });
  });
}

CallScreen::~CallScreen() {
  *_alive = false;
  // Cut before the members are destroyed, so that a controller signal no longer reaches _changed.
  _listening.disconnect();
}

// Goes through _changed and not straight to _rebuild, because a panel opened for the former
// controller may not fit the phase or the emoji of the new one.
void CallScreen::setController(calls::CallController& controller) {
  if (&controller == _controller) return;
  _controller = &controller;
  _listen();
  _changed();
}

// The old link is dropped first, so the screen follows one controller at a time and a change
// causes one rebuild.
void CallScreen::_listen() {
  _listening.disconnect();
  _listening = _controller->signalChanged().connect(sigc::mem_fun(*this, &CallScreen::_changed));
}

// Closes a panel that has lost its ground before rebuilding. If the caller gives up while the
// compose panel is open, the phase is no longer incoming and the panel goes, though the draft
// stays in _own. The quality panel has no such condition and remains until it is closed.
void CallScreen::_changed() {
  const CallPhase phase = _controller->phase();
  if ((_panel == CallPanel::reply || _panel == CallPanel::compose) && phase != CallPhase::incoming) _panel = CallPanel::none;
  if (_panel == CallPanel::emoji && !_controller->emoji()) _panel = CallPanel::none;
  _rebuild();
}

// Writes into the label that _middle left in _status. A full rebuild every second would also
// recreate an open panel and its controls.
void CallScreen::_tick() {
  if (_status != nullptr) {
    _status->set_text(calls::callStatusText(*_controller, calls::callElapsed(*_controller, _clock.wallMs())));
  }
}

void CallScreen::_open(CallPanel panel) {
  _panel = panel;
  _rebuild();
}

void CallScreen::_close() { _open(CallPanel::none); }

// Replaces the whole widget tree. Pointers to widgets made by an earlier build are invalid
// afterwards, so the members that hold such pointers are set again here or in the methods called
// from here.
void CallScreen::_rebuild() {
  // The clock line runs once a second only while the call runs.
  _second.setWanted(_controller->phase() == CallPhase::active && _controller->answeredAtMs());
  // The page is detached here but deleted only after the overlay panel has been removed as well.
  if (_page != nullptr) Gtk::Bin::remove();
  if (_over != nullptr) {
    Gtk::Container::remove(*_over);
    delete _over;
    _over = nullptr;
  }
  if (_page != nullptr) delete _page;
  // It pointed into the page just deleted; _middle sets it to the new label.
  _status = nullptr;
  // Created with plain new, not managed: the screen owns the page and deletes it in the next
  // rebuild.
  _page = new RoundedBox(Gtk::ORIENTATION_VERTICAL, 0, dark().ink, round(0));
  _page->set_margin_start(0);
  _topStrip(*_page);
  _middle(*_page);
  _controls(*_page);
  add(*_page);
  // Comes after the page, since the panel is laid over it.
  _panelOver();
  show_all();
}

void CallScreen::_topStrip(Gtk::Box& page) {
  auto* strip = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
  // The strip keeps its 52 pixels even without the button, so the content below does not jump when
  // the phase changes.
  strip->set_size_request(-1, 52);
  const CallPhase p = _controller->phase();
  // Minimising is offered for a call that is under way or being placed, not for one still to be
  // answered or already over.
  if (p != CallPhase::idle && p != CallPhase::incoming && p != CallPhase::ended) {
    Gtk::Button* minimise = pill("call-minimize", std::string(tr("Thu nhỏ cuộc gọi")), "keyboard_arrow_down", [this] {
      if (_hooks.minimise) _hooks.minimise();
    });
    minimise->set_halign(Gtk::ALIGN_START);
    minimise->set_valign(Gtk::ALIGN_CENTER);
    minimise->set_margin_start(12);
    strip->pack_start(*minimise, Gtk::PACK_SHRINK);
  }
  page.pack_start(*strip, Gtk::PACK_SHRINK);
}

// Stacks the avatar, name, status and the cards that suit the phase in a centred column. The
// column scrolls when the window is too low for it, which leaves the controls below in view.
void CallScreen::_middle(Gtk::Box& page) {
  calls::CallController& c = *_controller;
  const CallPhase p = c.phase();
  const std::string name = peerName(c);
  auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
  scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  column->set_valign(Gtk::ALIGN_CENTER);
  column->set_halign(Gtk::ALIGN_CENTER);
  column->set_margin_start(20);
  column->set_margin_end(20);
  if (c.peer()) {
    auto* avatar = Gtk::make_managed<Avatar>(
        _hooks.avatars, Avatar::Inputs{.id = c.peer()->id, .name = name, .avatar = c.peer()->avatar, .size = 128});
    avatar->set_halign(Gtk::ALIGN_CENTER);
    column->pack_start(*avatar, Gtk::PACK_SHRINK);
  }
  Gtk::Label* shown = centred(name, kWhite, 24, true);
  shown->set_lines(2);
  shown->set_ellipsize(Pango::ELLIPSIZE_END);
  shown->set_max_width_chars(24);
  toolkit::setControlKey(*shown, "call-name");
  column->pack_start(*shown, Gtk::PACK_SHRINK);
  // The elapsed time is worked out here too, so a rebuild in the middle of a call shows the right
  // status at once and does not wait for the next tick.
  _status = centred(calls::callStatusText(c, calls::callElapsed(c, _clock.wallMs())), dark().muted, 15);
  toolkit::setControlKey(*_status, "call-status");
  column->pack_start(*_status, Gtk::PACK_SHRINK);
  if (c.peerMuted() && inCall(p)) {
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    line->set_halign(Gtk::ALIGN_CENTER);
    line->pack_start(*iconGlyph("mic_off", dark().amber, 16), Gtk::PACK_SHRINK);
    const std::string muted = trf("{name} đã tắt mic", {{"name", name}});
    line->pack_start(*plainLabel(muted, dark().amber, 13), Gtk::PACK_SHRINK);
    toolkit::setControlKey(*line, "call-peer-muted");
    line->get_accessible()->set_name(muted);
    column->pack_start(*line, Gtk::PACK_SHRINK);
  }
  if (p == CallPhase::ended && c.ratingOpen()) {
    auto* card = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 8, 0x22FFFFFF, round(16));
    card->set_margin_start(0);
    toolkit::setControlKey(*card, "call-rating");
    Gtk::Label* title = centred(std::string(tr("Chất lượng thế nào?")), kWhite, 15, true);
    title->set_margin_top(12);
    card->pack_start(*title, Gtk::PACK_SHRINK);
    auto* stars = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
    stars->set_halign(Gtk::ALIGN_CENTER);
    for (int n = 1; n <= 5; ++n) {
      Gtk::Label* star = iconGlyph("star", dark().amber, 28);
      // The lambda reads _controller when it is clicked. n is captured by value, so each star
      // keeps its own number.
      stars->pack_start(*tap("call-rating-" + std::to_string(n), trf("{n} sao", {{"n", n}}), [this, n] {
        _controller->rate(n);
      }, *star), Gtk::PACK_SHRINK);
    }
    card->pack_start(*stars, Gtk::PACK_SHRINK);
    // Skipping is reported to the controller as a rating without a value.
    Gtk::Button* skip = pill("call-rating-skip", std::string(tr("Bỏ qua")), nullptr, [this] { _controller->rate(std::nullopt); },
                             dark().muted);
    skip->set_margin_bottom(10);
    card->pack_start(*skip, Gtk::PACK_SHRINK);
    column->pack_start(*card, Gtk::PACK_SHRINK);
  }
  // Idle counts as well, because the help can be shown when there is no call to speak of;
  // _controls has a close button for that case.
  if ((p == CallPhase::ended || p == CallPhase::idle) && c.micHelp()) {
    const voice::MicHelp help = voice::micHelp();
    auto* card = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 6, 0x22FFFFFF, round(16));
    card->set_margin_start(0);
    // Leaves 20 pixels on each side between the limits 200 and 340: a width of 360 gives 320, a
    // width of 500 gives 340. Before the first allocation _width may still be too small, and 200
    // applies.
    card->set_size_request(std::min(340, std::max(_width - 40, 200)), -1);
    card->set_halign(Gtk::ALIGN_CENTER);
    toolkit::setControlKey(*card, "call-mic-help");
    Gtk::Label* title = centred(help.title.value_or(std::string(tr("Chưa bật được micro"))), kWhite, 15, true);
    title->set_margin_top(12);
    card->pack_start(*title, Gtk::PACK_SHRINK);
    Gtk::Label* text = centred(help.text, dark().muted, 13);
    text->set_max_width_chars(36);
    text->set_margin_bottom(12);
    text->set_margin_start(12);
    text->set_margin_end(12);
    card->pack_start(*text, Gtk::PACK_SHRINK);
    // The Linux help opens no settings of its own, so it has no button.
    column->pack_start(*card, Gtk::PACK_SHRINK);
  }
  // Either the emoji or a measured quality brings up the row, but the quality chip is then present
  // in both cases. With emoji and no bars yet it shows three dim bars.
  if (inCall(p) && (c.emoji() || c.bars() > 0)) {
    auto* security = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
    security->set_halign(Gtk::ALIGN_CENTER);
    if (c.emoji()) {
      auto* chip = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
      auto* top = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
      top->set_halign(Gtk::ALIGN_CENTER);
      top->pack_start(*iconGlyph("lock", kWhite, 16), Gtk::PACK_SHRINK);
      std::string emoji;
      for (const std::string& e : *c.emoji()) emoji += e;
      top->pack_start(*plainLabel(emoji, kWhite, 20), Gtk::PACK_SHRINK);
      chip->pack_start(*top, Gtk::PACK_SHRINK);
      chip->pack_start(*centred(std::string(tr("Mã xác minh cuộc gọi")), dark().muted, 11), Gtk::PACK_SHRINK);
      security->pack_start(*tap("call-emoji", std::string(tr("Mã xác minh cuộc gọi")), [this] { _open(CallPanel::emoji); }, *chip),
                           Gtk::PACK_SHRINK);
    }
    auto* chip = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
    auto* bars = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 3);
    bars->set_halign(Gtk::ALIGN_CENTER);
    for (int i = 1; i <= 3; ++i) {
      // Bar i is lit when the controller reports at least i bars. The heights are 11, 16 and 21
      // pixels, so a value of 2 lights the two shorter ones.
      auto* bar = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 0, c.bars() >= i ? dark().teal : 0x40FFFFFF, round(2));
      bar->set_margin_start(0);
      bar->set_size_request(5, 6 + 5 * i);
      bar->set_valign(Gtk::ALIGN_END);
      toolkit::setControlKey(*bar, "call-quality-bar-" + std::to_string(i));
      bars->pack_start(*bar, Gtk::PACK_SHRINK);
    }
    chip->pack_start(*bars, Gtk::PACK_SHRINK);
    chip->pack_start(*centred(std::string(tr("Chất lượng cuộc gọi")), dark().muted, 11), Gtk::PACK_SHRINK);
    security->pack_start(*tap("call-quality", std::string(tr("Chất lượng cuộc gọi")), [this] { _open(CallPanel::quality); }, *chip),
                         Gtk::PACK_SHRINK);
    column->pack_start(*security, Gtk::PACK_SHRINK);
  }
  scroller->add(*column);
  page.pack_start(*scroller, Gtk::PACK_EXPAND_WIDGET);
}

// Picks the button row for the phase. The actions read _controller when they run, while the icons
// and captions are fixed at build time and follow a change through the next rebuild.
void CallScreen::_controls(Gtk::Box& page) {
  calls::CallController& c = *_controller;
  const CallPhase p = c.phase();
  auto* block = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 14);
  block->set_margin_bottom(32);
  block->set_margin_start(16);
  block->set_margin_end(16);
  // Takes off the two side margins of 16. Until a width is known 400 is assumed, which gives 368;
  // a very narrow window gives 0 and not a negative width.
  const double width = std::max(0, (_width > 0 ? _width : 400) - 32);
  // A template without an action. The idle and ended cases copy it and add their own, since
  // closing means something different in each.
  const RoundSpec close{"call-close", "close", std::string(tr("Đóng")), std::nullopt, kButtonFill, kWhite, {}};
  const RoundSpec mute{"call-mute", c.muted() ? "mic_off" : "mic",
                       std::string(tr(c.muted() ? "Bật mic" : "Tắt mic")), std::nullopt,
                       c.muted() ? kWhite : kButtonFill, c.muted() ? dark().ink : kWhite,
                       [this] { _controller->setMuted(!_controller->muted()); }};
  // The hook is optional and may also return null; in both cases the row simply has no chip above
  // it. It is called again with each rebuild.
  const auto chip = [&] {
    if (!_hooks.deviceChip) return;
    if (Gtk::Widget* widget = _hooks.deviceChip()) {
      widget->set_halign(Gtk::ALIGN_CENTER);
      block->pack_start(*widget, Gtk::PACK_SHRINK);
    }
  };
  switch (p) {
    case CallPhase::idle: {
      RoundSpec spec = close;
      // There is no call to dismiss in this phase, so closing goes to the hook and not to the
      // controller.
      spec.action = [this] { if (_hooks.dismissMicHelp) _hooks.dismissMicHelp(); };
      block->pack_start(*buttonRow({spec}, width), Gtk::PACK_SHRINK);
      break;
    }
    case CallPhase::incoming:
      block->pack_start(*pill("call-reply", std::string(tr("Nhắn lại")), "chat", [this] { _open(CallPanel::reply); }),
                        Gtk::PACK_SHRINK);
      block->pack_start(*buttonRow({{"call-decline", "call_end", std::string(tr("Từ chối")), std::nullopt, kRed, kWhite,
                                     [this] { _controller->decline(); }},
                                    {"call-accept", "call", std::string(tr("Nghe")), std::nullopt, kGreen, kWhite,
                                     [this] { _controller->answer(); }}},
                                   width),
                        Gtk::PACK_SHRINK);
      break;
    // Cancelling a call that has not been answered and ending a running one both use hangup; only
    // the key and the caption differ.
    case CallPhase::outgoing:
    case CallPhase::ringingOut:
      chip();
      block->pack_start(*buttonRow({mute, {"call-cancel", "call_end", std::string(tr("Huỷ")), std::nullopt, kRed, kWhite,
                                           [this] { _controller->hangup(); }}},
                                   width),
                        Gtk::PACK_SHRINK);
      break;
    case CallPhase::connecting:
    case CallPhase::active:
    case CallPhase::reconnecting:
      chip();
      block->pack_start(*buttonRow({mute,
                                    {"call-video", "videocam_off", std::string(tr("Video")), std::string(tr("Có ở bản sau")),
                                     kButtonFill, kWhite, {}},
                                    {"call-end", "call_end", std::string(tr("Kết thúc")), std::nullopt, kRed, kWhite,
                                     [this] { _controller->hangup(); }}},
                                   width),
                        Gtk::PACK_SHRINK);
      break;
    case CallPhase::ended: {
      RoundSpec spec = close;
      spec.action = [this] { _controller->dismiss(); };
      block->pack_start(*buttonRow({spec}, width), Gtk::PACK_SHRINK);
      break;
    }
  }
  page.pack_start(*block, Gtk::PACK_SHRINK);
}

// Lays the open panel over the page: a scrim that closes it, and on that a card with the content
// for _panel. It is built from the current controller state, so it must run again whenever that
// state changes.
void CallScreen::_panelOver() {
  if (_panel == CallPanel::none) return;
  calls::CallController& c = *_controller;
  const std::string name = peerName(c);
  // Not managed: _over keeps it, and _rebuild removes and deletes it.
  auto* scrim = new Gtk::EventBox();
  scrim->set_visible_window(true);
  scrim->override_background_color(Gdk::RGBA("rgba(0,0,0,0.5)"));
  toolkit::setControlKey(*scrim, "call-panel-scrim");
  scrim->signal_button_press_event().connect([this](GdkEventButton*) {
    // Closing deletes the scrim, which is still handling this very event, so it waits for the next
    // idle turn.
    Glib::signal_idle().connect_once([this, alive = std::weak_ptr<bool>(_alive)] {
      if (!alive.expired()) _close();
    });
    return true;
  });
  auto* cardHit = Gtk::make_managed<Gtk::EventBox>();
  cardHit->set_visible_window(false);
  cardHit->signal_button_press_event().connect([](GdkEventButton*) { return true; });  // a tap on the card stays
  cardHit->set_halign(Gtk::ALIGN_CENTER);
  cardHit->set_valign(Gtk::ALIGN_CENTER);
  cardHit->set_margin_start(20);
  cardHit->set_margin_end(20);
  auto* card = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 10, dark().panelHigh, round(18));
  card->set_margin_start(0);
  // Follows the width like the cards in _middle, but with an upper limit of 360: a width of 390
  // gives 350.
  card->set_size_request(std::min(360, std::max(_width - 40, 200)), -1);
  auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 10);
  inner->set_margin_start(18);
  inner->set_margin_end(18);
  inner->set_margin_top(16);
  inner->set_margin_bottom(12);
  const auto title = [&](const std::string& text) { inner->pack_start(*plainLabel(text, kWhite, 17, true), Gtk::PACK_SHRINK); };
  // Adds one full-width choice to the card; the text is also its spoken name.
  const auto option = [&](const std::string& key, const std::string& text, std::function<void()> action) {
    auto* row = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 0, 0x1AFFFFFF, round(12));
    row->set_margin_start(0);
    Gtk::Label* label = plainLabel(text, kWhite, 14);
    label->set_margin_start(14);
    label->set_margin_end(14);
    label->set_margin_top(10);
    label->set_margin_bottom(10);
    label->set_line_wrap(true);
    row->pack_start(*label, Gtk::PACK_SHRINK);
    inner->pack_start(*tap(key, text, std::move(action), *row), Gtk::PACK_SHRINK);
  };
  switch (_panel) {
    case CallPanel::emoji: {
      title(std::string(tr("Mã xác minh cuộc gọi")));
      std::string emoji;
      if (c.emoji()) {
        // Puts a space between the emoji but none before the first, unlike the chip in _middle,
        // which joins them directly.
        for (const std::string& e : *c.emoji()) emoji += (emoji.empty() ? "" : " ") + e;
      }
      Gtk::Label* big = centred(emoji, kWhite, 40);
      toolkit::setControlKey(*big, "call-emoji-text");
      inner->pack_start(*big, Gtk::PACK_SHRINK);
      inner->pack_start(*centred(trf("Nếu {name} thấy đúng 4 hình này, cuộc gọi được mã hoá đầu-cuối.", {{"name", name}}),
                                 dark().muted, 13),
                        Gtk::PACK_SHRINK);
      break;
    }
    case CallPanel::quality: {
      title(std::string(tr("Chất lượng cuộc gọi")));
      std::string lines;
      for (const std::string& line : calls::qualityLines(c.quality())) lines += (lines.empty() ? "" : "\n") + line;
      Gtk::Label* label = plainLabel(lines, kWhite, 14);
      toolkit::setControlKey(*label, "call-quality-lines");
      inner->pack_start(*label, Gtk::PACK_SHRINK);
      break;
    }
    case CallPanel::reply: {
      title(std::string(tr("Nhắn lại")));
      const std::string busy(tr("Mình đang bận, gọi lại sau nhé"));
      const std::string write(tr("Nhắn tin cho mình nhé"));
      // The text is captured by value because the local string is gone by the time the user
      // clicks.
      option("call-reply-0", busy, [this, busy] { _replyWith(busy); });
      option("call-reply-1", write, [this, write] { _replyWith(write); });
      option("call-reply-2", std::string(tr("Tự viết…")), [this] { _open(CallPanel::compose); });
      break;
    }
    case CallPanel::compose: {
      title(trf("Tin nhắn cho {name}", {{"name", name}}));
      // One to four lines, then it scrolls; Enter starts a new line (no submit action).
      auto* field = Gtk::make_managed<AppTextView>(
          AppTextFieldOptions{.key = "call-reply-text", .autofocus = true, .maxLines = 4, .minLines = 1}, _own);
      // Dark whatever the theme: the field stands on the dark card.
      field->get_style_context()->add_class("call-compose");
      inner->pack_start(*field, Gtk::PACK_SHRINK);
      auto* send = Gtk::make_managed<Gtk::Box>();
      // The draft is read and trimmed at the click, not when the panel is built. The width of 84
      // gives the full circle of 64 pixels.
      Gtk::Widget* button = roundButton({"call-reply-send", "send", std::string(tr("Gửi và từ chối")), std::nullopt, kGreen,
                                         kWhite, [this] { _replyWith(std::string(kit::trim(_own->get_text().raw()))); }},
                                        84);
      send->pack_start(*button, Gtk::PACK_SHRINK);
      send->set_halign(Gtk::ALIGN_CENTER);
      inner->pack_start(*send, Gtk::PACK_SHRINK);
      // Enabled only while the trimmed text is not empty.
      const auto follow = [button, buffer = _own] {
        const bool some = !kit::trim(buffer->get_text().raw()).empty();
        button->set_sensitive(some);
        button->set_opacity(some ? 1 : 0.45);
      };
      // Run once by hand, since the buffer may already hold a draft from before a rebuild and no
      // change signal would come for it.
      follow();
      // The buffer outlives the panel: the link goes with the button.
      _own->signal_changed().connect(sigc::track_obj(follow, *button));
      break;
    }
    case CallPanel::none: break;
  }
  Gtk::Button* close = pill("call-panel-close", std::string(tr("Đóng")), nullptr, [this] { _close(); });
  close->set_halign(Gtk::ALIGN_END);
  inner->pack_start(*close, Gtk::PACK_SHRINK);
  card->pack_start(*inner, Gtk::PACK_SHRINK);
  cardHit->add(*card);
  scrim->add(*cardHit);
  _over = scrim;
  add_overlay(*scrim);
}

// Takes the text by value: _close rebuilds the screen and deletes the button whose action held the
// original. _sending refuses a second reply until the first has finished, and the peer check is
// what lets _reply read the peer's id.
void CallScreen::_replyWith(std::string text) {
  if (!_controller->peer() || _sending) return;
  _sending = true;
  _close();
  async::spawn(_reply(std::move(text)), "call");
}

// Sends the message first and declines afterwards. Controller, call id and chat are noted before
// the wait, because any of them may have changed when it ends.
async::Task<void> CallScreen::_reply(std::string text) {
  std::weak_ptr<bool> alive = _alive;
  calls::CallController* controller = _controller;
  // The reply declines the call it was written for, never one that rang in the meantime.
  const std::optional<std::string> callId = controller->callId();
  const int64_t chat = controller->peer()->id;
  try {
    // Without a hook nothing is sent, yet the call is still declined. The same holds after a
    // std::exception, which is only logged.
    if (_hooks.sendReply) co_await _hooks.sendReply(chat, std::move(text));
  } catch (const std::exception& e) {
    logLine("call", std::string("call reply: ") + e.what());
  }
  // The screen may have been destroyed during the wait, so no member is touched before this check.
  if (alive.expired()) co_return;
  _sending = false;
  // The pointer comparison comes first, so the noted controller is used only if it is still the
  // current one. If the caller has hung up the phase no longer fits, and if "b" now rings in place
  // of "a" the id differs; neither is declined.
  if (_controller == controller && controller->phase() == calls::CallPhase::incoming && controller->callId() == callId) {
    controller->decline();
  }
}

}  // namespace plimo::calls_view
