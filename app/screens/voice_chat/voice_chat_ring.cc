/*
 * Turns the voice chat's state, the level and the palette into a RingLook and shows it as three
 * concentric discs under an icon label. update() stores the state, sets the icon and lets
 * _follow() decide whether the RingLevel runs. From then on a level signal only queues a redraw of
 * the discs, and on_draw() works out the look afresh from the stored state and the current level.
 * The icon is set in update() alone, so a palette change reaches it only there.
 */
#include "app/screens/voice_chat/voice_chat_ring.h"

#include <gtkmm/settings.h>

#include <algorithm>
#include <cmath>

#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "app/screens/voice/voice_text_style.h"
#include "toolkit/control_key.h"
#include "toolkit/implicit_animation.h"

namespace plimo::voice_chat_views {

namespace {

bool hearing(VoiceChatState state) {
  return state == VoiceChatState::idle || state == VoiceChatState::listening || state == VoiceChatState::capturing;
}

}  // namespace

RingLook ringLook(VoiceChatState state, double level, const PlimoPalette& p) {
  const bool speaking = state == VoiceChatState::speaking;
  // Sending, waiting, paused, offline and ended all count as quiet.
  const bool quiet = !hearing(state) && !speaking;
  const Argb colour = speaking ? p.violet : p.teal;
  RingLook look;
  look.outline = chat::withAlpha(colour, quiet ? 0.5 : 0.28);
  look.levelFill = quiet ? chat::withAlpha(colour, 0) : chat::withAlpha(colour, 0.10);
  // The clamp keeps the level disc between 84% and 100% of the ring: level 0.5 gives 0.92, so 184
  // across on a ring of 200.
  look.levelDiameter = 0.84 + 0.16 * std::clamp(level, 0.0, 1.0);
  look.innerFill = quiet ? p.panelHigh : colour;
  if (state == VoiceChatState::sending) {
    look.icon = "more_horiz";
    look.iconColour = p.muted;
    look.iconShare = 0.34;
  } else {
    look.icon = "graphic_eq";
    look.iconColour = quiet ? p.muted : 0xFFFFFFFF;
    look.iconShare = quiet ? 0.3 : 0.5;
  }
  return look;
}

bool ringHears(VoiceChatState state, bool muted, bool animations) { return hearing(state) && !muted && animations; }

// The three discs, drawn by hand around the icon.
class VoiceChatRing::Discs : public Gtk::DrawingArea {
 public:
  explicit Discs(VoiceChatRing& ring) : _ring(ring) { set_size_request(ring._diameter, ring._diameter); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const RingLook look = ringLook(_ring._state, _ring._level.value(), PlimoPalette::current());
    const double w = get_allocated_width(), h = get_allocated_height();
    const double d = std::min(w, h), cx = w / 2, cy = h / 2;
    chat::setSource(cr, look.levelFill);
    cr->arc(cx, cy, d * look.levelDiameter / 2, 0, 2 * M_PI);
    cr->fill();
    chat::setSource(cr, look.outline);
    cr->set_line_width(1.5);
    // A stroke lies half on each side of its path; pulling the radius in by half the 1.5 line
    // width keeps the border inside the area.
    cr->arc(cx, cy, d / 2 - 0.75, 0, 2 * M_PI);
    cr->stroke();
    chat::setSource(cr, look.innerFill);
    cr->arc(cx, cy, d * kInnerShare / 2, 0, 2 * M_PI);
    cr->fill();
    return false;
  }

 private:
  VoiceChatRing& _ring;
};

VoiceChatRing::VoiceChatRing(int diameter, async::ObservableValue<double>& level, async::Clock& clock)
    : _diameter(diameter), _level(level, clock), _discs(std::make_unique<Discs>(*this)) {
  set_halign(Gtk::ALIGN_CENTER);
  set_valign(Gtk::ALIGN_CENTER);
  toolkit::setControlKey(*this, "voice-chat-ring");
  add(*_discs);
  _icon.set_halign(Gtk::ALIGN_CENTER);
  _icon.set_valign(Gtk::ALIGN_CENTER);
  add_overlay(_icon);
  // Only the discs redraw as the level moves; the level changes in steps at most 20 times a second.
  _levelChanged = _level.signalChanged().connect([this] {
    ++_levelRedraws;
    _discs->queue_draw();
  });
  if (auto settings = Gtk::Settings::get_default()) {
    // Switching the desktop's animations on or off while the ring stands changes only whether it
    // follows the level.
    _animations = settings->property_gtk_enable_animations().signal_changed().connect([this] { _follow(); });
  }
  show_all();
  update(_state, _muted);
}

VoiceChatRing::~VoiceChatRing() {
  // Both handlers hold `this`, and the settings object outlives the ring, so they are cut before
  // the level is disposed and the members go.
  _levelChanged.disconnect();
  _animations.disconnect();
  _level.dispose();
}

void VoiceChatRing::update(VoiceChatState state, bool muted) {
  _state = state;
  _muted = muted;
  const RingLook look = ringLook(state, _level.value(), PlimoPalette::current());
  // On a ring of 200 the inner disc is 112 across, so the icon is 56 when hearing or speaking, 38
  // when sending and 34 in the other states.
  voice_views::setIcon(_icon, look.icon, look.iconColour,
                       static_cast<int>(std::lround(_diameter * kInnerShare * look.iconShare)));
  _follow();
  _discs->queue_draw();
}

void VoiceChatRing::_follow() { _level.setEnabled(ringHears(_state, _muted, toolkit::platformAnimationsOn())); }

}  // namespace plimo::voice_chat_views
