/*
 * Builds the voice chat bar, with a button that shows the call's words and two round buttons for
 * the microphone and for ending. show stores the inputs and rebuilds the whole row, while tick
 * only refreshes the time, the words and the accessible name in the widgets already there. Colours
 * come from the current palette when widgets are built, so a theme change shows only after another
 * show. markVoiceChatRunning likewise recolours a button each time it is called.
 */
#include "app/screens/voice_chat/voice_chat_bar.h"

#include "app/appearance/app_theme_css.h"
#include "app/appearance/plimo_palette.h"
#include "app/controls/compact_tap_target.h"
#include "app/kit/machine_number.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/screens/voice/voice_text_style.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"

#include <cmath>
#include <cstdio>

namespace plimo::voice_chat_views {

namespace {

std::string rgba(Argb colour, double alpha) {
  char out[64];
  // The top byte of the colour is ignored and the text is left open for alpha: 0x0B1226 at 0.16
  // starts as "rgba(11,18,38,".
  std::snprintf(out, sizeof out, "rgba(%u,%u,%u,", (colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF);
  return out + kit::fixedNumber(alpha, 2) + ")";
}

// Paints `widget`'s background with its own style sheet (a flat button draws none otherwise).
void paint(Gtk::Widget& widget, const std::string& css) {
  auto provider = Gtk::CssProvider::create();
  // One step above the application priority lets this sheet win over rules added at that priority.
  provider->load_from_data(css);
  widget.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

class Dot : public Gtk::DrawingArea {
 public:
  Dot(Argb fill, Argb rim) : _fill(fill), _rim(rim) {
    set_size_request(9, 9);
    set_valign(Gtk::ALIGN_CENTER);
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    chat::setSource(cr, _fill);
    // A radius of 4 plus half of the 1 wide rim fills the requested 9 exactly, so the rim is not
    // cut off.
    cr->arc(4.5, get_allocated_height() / 2.0, 4, 0, 2 * M_PI);
    cr->fill_preserve();
    chat::setSource(cr, _rim);
    cr->set_line_width(1);
    cr->stroke();
    return false;
  }

 private:
  Argb _fill, _rim;
};

Argb dotColour(VoiceChatState state, Argb foreground, const PlimoPalette& p) {
  switch (state) {
    case VoiceChatState::speaking:
      return p.violet;
    case VoiceChatState::waitingBot:
    case VoiceChatState::sending:
      return p.amber;
    case VoiceChatState::offline:
    case VoiceChatState::paused:
      return p.rose;
    default:
      return foreground;
  }
}

}  // namespace

// Returns a managed button, which the container it is packed into will own. The disc's opacity is
// read from its top byte, so a colour without one would be invisible. tap may be empty.
Gtk::Button& smallRoundButton(const char* icon, const std::string& label, uint32_t disc, uint32_t ink,
                              const std::string& key, std::function<void()> tap) {
  auto* button = Gtk::make_managed<Gtk::Button>();
  button->set_relief(Gtk::RELIEF_NONE);
  button->set_size_request(30, 30);
  button->set_valign(Gtk::ALIGN_CENTER);
  auto* glyph = Gtk::make_managed<Gtk::Label>();
  voice_views::setIcon(*glyph, icon, ink, 17);
  button->add(*glyph);
  paint(*button, "button { background: " + rgba(disc, ((disc >> 24) & 0xFF) / 255.0) +
                     "; border-radius: 15px; min-width: 30px; min-height: 30px; padding: 0; border: none; }");
  button->get_accessible()->set_name(label);
  button->set_tooltip_text(label);
  toolkit::setControlKey(*button, key);
  markCompactTapTarget(*button);
  button->signal_clicked().connect([tap = std::move(tap)] {
    if (tap) tap();
  });
  return *button;
}

void markVoiceChatRunning(Gtk::Button& button, bool running) {
  const PlimoPalette& p = PlimoPalette::current();
  // One style sheet per button, replaced on each call, so repeated updates do not pile up sheets.
  constexpr const char* kSheet = "plimo-voice-chat-running-sheet";
  // The previous sheet is found through data kept on the button itself, so no other record is
  // needed and it goes when the button does.
  auto* old = static_cast<GtkCssProvider*>(g_object_get_data(G_OBJECT(button.gobj()), kSheet));
  if (old != nullptr) gtk_style_context_remove_provider(button.get_style_context()->gobj(), GTK_STYLE_PROVIDER(old));
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data("button { background: " + (running ? rgba(p.teal, 0.16) : rgba(p.panelHigh, 1)) + "; }");
  button.get_style_context()->add_provider(provider, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
  // The button's data takes its own reference, released by g_object_unref when the entry is
  // replaced or the button is destroyed. Replacing also releases the old sheet, which was detached
  // above.
  g_object_set_data_full(G_OBJECT(button.gobj()), kSheet, g_object_ref(provider->gobj()), g_object_unref);
  auto style = button.get_style_context();
  if (running) style->add_class("voice-chat-running");
  else style->remove_class("voice-chat-running");
}

VoiceChatBar::VoiceChatBar(BarActions actions) : _actions(std::move(actions)) {
  toolkit::setControlKey(*this, "voice-chat-bar");
  set_size_request(-1, kHeight);
  _row.set_border_width(7);
  add(_row);
}

void VoiceChatBar::show(const PanelInputs& inputs, bool muted) {
  _in = inputs;
  _muted = muted;
  _build();
}

void VoiceChatBar::tick(int64_t nowMs) {
  _in.nowMs = nowMs;
  // Before the first show there are no widgets, so only the time is stored.
  if (_words == nullptr) return;
  const std::string words = barWords(_in);
  _words->set_text(words);
  _open->get_accessible()->set_name(std::string(tr("Mở lại cuộc gọi")) + ": " + words);
}

void VoiceChatBar::_build() {
  const PlimoPalette& p = PlimoPalette::current();
  // From here until they are assigned again, _open and _words point at the widgets of the previous
  // build and must not be used.
  toolkit::dropChildren(_row);
  const Argb foreground = p.brightness == Brightness::dark ? p.ink : 0xFFFFFFFF;
  override_background_color(Gdk::RGBA(cssColour(palette::brandGradient().from)));

  _open = Gtk::make_managed<Gtk::Button>();
  _open->set_relief(Gtk::RELIEF_NONE);
  auto* face = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
  face->pack_start(*Gtk::make_managed<Dot>(dotColour(_in.state, foreground, p), foreground), Gtk::PACK_SHRINK);
  _words = chat::plainLabel(barWords(_in), foreground, 14, true);
  _words->set_ellipsize(Pango::ELLIPSIZE_END);
  toolkit::setControlKey(*_words, "voice-chat-bar-words");
  face->pack_start(*_words, Gtk::PACK_EXPAND_WIDGET);
  _open->add(*face);
  toolkit::setControlKey(*_open, "voice-chat-bar-open");
  _open->signal_clicked().connect([this] {
    if (_actions.restore) _actions.restore();
  });
  _row.pack_start(*_open, Gtk::PACK_EXPAND_WIDGET);
  // Sets the accessible name of the new button, which tick otherwise keeps in step with the words.
  tick(_in.nowMs);

  // 0x29 is 41, and 41 / 255 is about 0.16; smallRoundButton turns this byte back into the CSS
  // alpha.
  const Argb disc = (0x29u << 24) | (foreground & 0x00FFFFFF);  // the foreground at 16%
  _row.pack_start(smallRoundButton(_muted ? "mic_off" : "mic_none", std::string(_muted ? tr("Bật mic") : tr("Tắt mic")),
                                   disc, foreground, "voice-chat-bar-mic", _actions.toggleMute),
                  Gtk::PACK_SHRINK);
  // Forcing the top byte to 0xFF makes the disc opaque whatever alpha the palette colour carries.
  _row.pack_start(smallRoundButton("call_end", std::string(tr("Kết thúc")), p.danger | 0xFF000000u, 0xFFFFFFFF,
                                   "voice-chat-bar-end", _actions.end),
                  Gtk::PACK_SHRINK);
  show_all();
}

}  // namespace plimo::voice_chat_views
