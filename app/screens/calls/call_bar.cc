/*
 * Draws the strip for a minimised call and keeps its text current. Each change of the controller
 * rebuilds all the widgets through _rebuild, while the second ticker runs only _tick, which
 * rewrites the words in place. _rebuild ends by calling _tick, so both ways share one text. The
 * buttons hold no call state of their own: they call the controller or the open callback.
 */
#include "app/screens/calls/call_bar.h"

#include <gtkmm/button.h>

#include "app/appearance/plimo_palette.h"
#include "app/controls/compact_tap_target.h"
#include "app/calls/call_texts.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/rating_info_card.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/screens/voice_chat/voice_chat_bar.h"
#include "toolkit/control_key.h"

namespace plimo::calls_view {

CallBar::CallBar(async::Clock& clock, calls::CallController& controller, std::function<void()> onOpen)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), _clock(clock), _controller(controller), _onOpen(std::move(onOpen)),
      _second(*this, clock, ShownTicker::Period::second, [this] { _tick(); }) {
  toolkit::setControlKey(*this, "call-bar");
  set_size_request(-1, 44);
  _listening = _controller.signalChanged().connect(sigc::mem_fun(*this, &CallBar::_rebuild));
  _rebuild();
}

CallBar::~CallBar() { _listening.disconnect(); }

std::string CallBar::words() const { return _words != nullptr ? _words->get_text().raw() : ""; }

// Writes the same line to the label and, after the reopening words, to the button's accessible
// name. Without a peer the name part is empty and the line begins with the separator.
void CallBar::_tick() {
  if (_words == nullptr) return;
  const std::string name = _controller.peer() ? _controller.peer()->name() : "";
  const std::string line =
      name + " · " + calls::callStatusText(_controller, calls::callElapsed(_controller, _clock.wallMs()));
  _words->set_text(line);
  if (_open != nullptr) _open->get_accessible()->set_name(std::string(tr("Mở lại cuộc gọi")) + ": " + line);
}

void CallBar::_rebuild() {
  // The clock is wanted only for an active call with a known answer time. While it still rings,
  // the text changes through rebuilds alone.
  _second.setWanted(_controller.phase() == calls::CallPhase::active && _controller.answeredAtMs());
  // Takes the old strip out first. _words and _open still point into it here and are set anew
  // below, before _tick uses them.
  for (Gtk::Widget* child : get_children()) remove(*child);
  const PlimoPalette& palette = PlimoPalette::current();
  const Argb fill = palette.teal;
  const Argb ink = palette.onTealFill;
  auto* strip = Gtk::make_managed<chat::RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 0, fill, message_list::Corners{0, 0, 0, 0});
  strip->set_margin_start(0);
  auto* openRow = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  openRow->set_margin_start(12);
  openRow->pack_start(*chat::iconGlyph("call", ink, 18), Gtk::PACK_SHRINK);
  _words = chat::plainLabel("", ink, 14, true);
  _words->set_ellipsize(Pango::ELLIPSIZE_END);
  toolkit::setControlKey(*_words, "call-bar-words");
  openRow->pack_start(*_words, Gtk::PACK_EXPAND_WIDGET);
  auto* open = Gtk::make_managed<Gtk::Button>();
  open->set_relief(Gtk::RELIEF_NONE);
  // Only the glyph and the words lie inside this button. Mute and end are its siblings in the
  // strip, so pressing them does not reopen the screen.
  open->add(*openRow);
  toolkit::setControlKey(*open, "call-bar-open");
  open->signal_clicked().connect([this] { if (_onOpen) _onOpen(); });
  _open = open;
  strip->pack_start(*open, Gtk::PACK_EXPAND_WIDGET);
  // This snapshot picks the look: a muted call shows "mic_off", the present state, with the label
  // for switching on, the next action. The handler asks the controller again when pressed.
  const bool muted = _controller.muted();
  // The small buttons answer a press within 48 px of their middle.
  strip->pack_start(voice_chat_views::smallRoundButton(muted ? "mic_off" : "mic", std::string(tr(muted ? "Bật mic" : "Tắt mic")),
                                                       chat::withAlpha(ink, 0.16), ink, "call-bar-mic",
                                                       [this] { _controller.setMuted(!_controller.muted()); }),
                    Gtk::PACK_SHRINK);
  Gtk::Button& end = voice_chat_views::smallRoundButton("call_end", std::string(tr("Kết thúc")), palette.danger, 0xFFFFFFFF,
                                                        "call-bar-end", [this] { _controller.hangup(); });
  end.set_margin_start(8);
  end.set_margin_end(10);
  strip->pack_start(end, Gtk::PACK_SHRINK);
  auto* scope = Gtk::make_managed<CompactTapTargets>();
  scope->add(*strip);
  pack_start(*scope, Gtk::PACK_EXPAND_WIDGET);
  _tick();
  show_all();
}

}  // namespace plimo::calls_view
