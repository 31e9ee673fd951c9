/*
 * Lays out a bot's choice as a column of option cards, with a percentage column and a rating line
 * when there are ratings or a wait for them. The constructor measures the percentage column,
 * settles whether the ratings are still awaited, sets up the growth animation and only then
 * builds, because building reads all three results. Two timers change the panel later: one ends
 * the wait and rebuilds everything, the other updates just the widgets listed in `_growing`. A
 * click on a card goes out through `onPick`; the panel doesn't record the pick itself.
 */
#include "app/screens/chat/rows/choice_panel.h"

#include <algorithm>
#include <cmath>

#include <atk/atk.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>

#include "app/choices/choice_logic.h"
#include "app/controls/text_scale.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/inline_buttons.h"
#include "app/screens/chat/rows/rating_info_card.h"
#include "app/screens/chat/rows/rounded_box.h"
#include "app/screens/chat/rows/text_attributes.h"
#include "toolkit/control_key.h"
#include "toolkit/drop_children.h"
#include "toolkit/implicit_animation.h"
#include "toolkit/screen_style.h"

namespace plimo::chat {

namespace {

using message_list::Corners;

constexpr int kRing = 24;
constexpr double kPill = 9;  // rounds a pill of one small line fully

// The cards and the rating line are buttons that draw their own boxes.
constexpr const char* kStyle =
    "button.choice-card, button.choice-info { background-image: none; background-color: transparent; border: none;"
    " box-shadow: none; padding: 0; min-height: 0; min-width: 0; }"
    "button.choice-info:hover { background-color: alpha(@plimo_text, 0.05); border-radius: 8px; }";

bool dark() { return PlimoPalette::current().brightness == Brightness::dark; }

Argb accent() { return dark() ? 0xFF14B8A6 : 0xFF0F766E; }
Argb onAccent() { return dark() ? 0xFF061022 : 0xFFFFFFFF; }

// Fill and border of a card by its state; the first that applies wins.
struct CardColours {
  Argb fill;
  Argb border;
};
// The selected case returns before hover is looked at, so a card staged in the composer keeps its
// colours under the pointer. A recommended card that is hovered takes the hover fill but keeps a
// border of its own.
CardColours cardColours(bool selected, bool hovered, bool activatable, bool recommended) {
  const PlimoPalette& p = PlimoPalette::current();
  if (selected) return {dark() ? 0x2114B8A6 : withAlpha(p.teal, 0x1F / 255.0), p.teal};
  if (hovered && activatable) {
    const Argb border = recommended ? (dark() ? 0xCC5EEAD4 : p.tealText) : (dark() ? 0xFF4A5690 : p.muted);
    return {dark() ? 0xFF1F2A52 : p.panelHigh, border};
  }
  if (recommended) return {dark() ? 0xFF10213A : 0xFFF0FAF8, dark() ? 0x8C14B8A6 : p.teal};
  return {p.panel, p.line};
}

// "{score}%" with the score large and the sign small, both in the ambient font.
void percentAttributes(Gtk::Label& label, size_t digits) {
  PangoAttrList* list = pango_attr_list_new();
  // Pango ranges count bytes and leave out the end. The digits are ASCII, one byte each, so for
  // "62%" `digits` is 2: the number covers 0 to 2 and the sign 2 to 3.
  const guint split = static_cast<guint>(digits);
  addColour(list, dark() ? 0xFFEEF1FA : PlimoPalette::current().text, 0, split);
  addAttribute(list, textSizeAttribute(16), 0, split);
  addAttribute(list, pango_attr_weight_new(PANGO_WEIGHT_BOLD), 0, split);
  // Tabular figures give every digit the same width, so the right-aligned numbers line up from
  // card to card.
  addAttribute(list, pango_attr_font_features_new("tnum"), 0, split);
  addColour(list, PlimoPalette::current().muted, split, split + 1);
  addAttribute(list, textSizeAttribute(11.5), split, split + 1);
  addAttribute(list, pango_attr_weight_new(PANGO_WEIGHT_MEDIUM), split, split + 1);
  gtk_label_set_attributes(label.gobj(), list);
  pango_attr_list_unref(list);
}

// A pill with a small bold text, after an icon of the icon font when `iconName` is given.
RoundedBox* tag(const std::string& text, Argb fill, Argb border, Argb ink, const std::string& key,
                const char* iconName = nullptr) {
  auto* pill = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 0, fill, Corners{kPill, kPill, kPill, kPill},
                                             border);
  if (iconName != nullptr) {
    Gtk::Label* glyph = iconGlyph(iconName, ink, 13);
    glyph->set_margin_start(7);
    pill->pack_start(*glyph, Gtk::PACK_SHRINK);
  }
  Gtk::Label* label = plainLabel(text, ink, 11.5, true);
  label->set_margin_start(iconName != nullptr ? 4 : 6);
  label->set_margin_end(8);
  label->set_margin_top(1);
  label->set_margin_bottom(1);
  pill->pack_start(*label, Gtk::PACK_SHRINK);
  toolkit::setControlKey(*pill, key);
  return pill;
}

constexpr int64_t kShineMs = 1600;

bool activationKey(guint key) {
  return key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_ISO_Enter || key == GDK_KEY_space ||
         key == GDK_KEY_KP_Space;
}

constexpr double kGrowMs = 280;
constexpr async::Millis kFrame{16};

// Quick at first and slow at the end: 0 gives 0, 0.5 gives 1 - 0.125 = 0.875, and 1 gives 1.
double easeOutCubic(double t) { return 1 - std::pow(1 - t, 3); }

// A track 3 px high with `fraction` of it filled from the left (none: the empty track).
class Bar : public Gtk::DrawingArea {
 public:
  Bar(Argb track, std::optional<Argb> fill, double fraction) : _track(track), _fill(fill), _fraction(fraction) {
    set_size_request(-1, 3);
  }
  // The share of the fill drawn so far.
  void setGrow(double grow) {
    _grow = grow;
    queue_draw();
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    const double w = get_allocated_width();
    auto rounded = [&](double width) {
      // The radius is half the 3 px height, but never more than half the width. A fill 2 px wide
      // gets a radius of 1, so its two end arcs don't cross.
      const double r = std::min(1.5, width / 2);
      cr->begin_new_sub_path();
      cr->arc(width - r, 1.5, r, -M_PI / 2, M_PI / 2);
      cr->arc(r, 1.5, r, M_PI / 2, 3 * M_PI / 2);
      cr->close_path();
    };
    rounded(w);
    setSource(cr, _track);
    cr->fill();
    // A score of 0 or a growth that hasn't begun draws the bare track, as does a bar without a
    // fill.
    if (_fill && _fraction > 0 && _grow > 0) {
      // For a 400 px track, a score of 50 and a growth of 0.875 the fill is 400 * 0.5 * 0.875 =
      // 175 px wide. The clamp keeps a score above 100 from running past the track.
      rounded(w * std::clamp(_fraction, 0.0, 1.0) * _grow);
      setSource(cr, *_fill);
      cr->fill();
    }
    return true;
  }

 private:
  Argb _track;
  std::optional<Argb> _fill;
  double _fraction;
  double _grow = 1;
};

}  // namespace

ChoiceShimmer::ChoiceShimmer(async::Clock& clock, bool shining)
    : _shining(shining), _shine(*this, clock, std::chrono::milliseconds(kShineMs), {}, [this] { queue_draw(); }) {
  set_size_request(34, 12);
  _shine.setWanted(shining);
}

double ChoiceShimmer::opacity() const {
  // When it isn't moving the phase is 0, where the cosine is 1 and the opacity falls to its
  // lowest, 0.05. In motion, phase 0.25 gives 0.05 + 0.07 * 0.5 = 0.085 and phase 0.5 the peak of
  // 0.12.
  const bool moving = _shining && toolkit::animationsAllowed(*this);
  const double phase = moving ? _shine.phase() : 0.0;
  return 0.05 + 0.07 * (0.5 - 0.5 * std::cos(2 * M_PI * phase));
}

bool ChoiceShimmer::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = get_allocated_width();
  const double h = get_allocated_height();
  cr->begin_new_sub_path();
  // The corner radius of 6 is half the requested height of 12, so at that height the ends are full
  // half circles.
  cr->arc(w - 6, 6, 6, -M_PI / 2, 0);
  cr->arc(w - 6, h - 6, 6, 0, M_PI / 2);
  cr->arc(6, h - 6, 6, M_PI / 2, M_PI);
  cr->arc(6, 6, 6, M_PI, 3 * M_PI / 2);
  cr->close_path();
  setSource(cr, withAlpha(PlimoPalette::current().text, opacity()));
  cr->fill();
  return true;
}

ChoicePanel::ChoicePanel(async::Clock& clock, ChoicePanelInput input)
    : WidthClampedBox(6),
      _clock(clock),
      _in(std::move(input)),
      _pendingTimer(clock),
      _growTimer(clock) {
  toolkit::addScreenStyle(kStyle);
  // The percentage column: "100%" in its styles, at least 40 px.
  Gtk::Label probe("100%");
  // The probe needs the same attributes as the real numbers, since plain text would measure
  // differently. Three digits is the widest case the column is sized for.
  percentAttributes(probe, 3);
  int width = 0;
  int height = 0;
  probe.get_layout()->get_pixel_size(width, height);
  _pctWidth = std::max(40, width + 1);
  // Has to come before `_build`, because `_scoreColumn` depends on `_pending`.
  _armPending();
  // Growth starts from 0 only for ratings that have just arrived. Otherwise `_grow` keeps its
  // initial 1 and the bars and numbers are complete at the first draw.
  if (_in.choice.scores && _in.scoresArrived && toolkit::platformAnimationsOn()) {
    _grow = 0;
    _growStart = _clock.monotonicMs();
    _growTimer.startPeriodic(kFrame, [this] { _growStep(); });
  }
  _build();
}

void ChoicePanel::_growStep() {
  // Progress comes from the clock and not from the number of ticks, so a late tick skips ahead
  // instead of stretching the animation. After 140 ms `_grow` is 0.5, and past 280 ms it is held
  // at 1.
  _grow = std::min(1.0, static_cast<double>(_clock.monotonicMs() - _growStart) / kGrowMs);
  for (Gtk::Widget* widget : _growing) {
    // `_growing` mixes two kinds of widget: a bar lengthens its fill, while a number, being a
    // label, fades in through its opacity.
    if (auto* bar = dynamic_cast<Bar*>(widget)) {
      bar->setGrow(easeOutCubic(_grow));
    } else {
      widget->set_opacity(easeOutCubic(_grow));
    }
  }
  // Checked after the loop, so the last tick still draws everything at its full size.
  if (_grow >= 1) _growTimer.stop();
}

std::optional<int64_t> ChoicePanel::picked() const {
  if (_in.choice.picked) return _in.choice.picked;
  return _in.pickedFrom;
}

void ChoicePanel::clampWidth(int& minimum, int& natural) const {
  // The cards take the panel's whole width, which is its largest.
  natural = static_cast<int>(_in.maxWidth);
  // The minimum may not exceed the natural width. With a `maxWidth` of 470, contents that ask for
  // 520 are cut to 470.
  minimum = std::min(minimum, natural);
}

void ChoicePanel::_armPending() {
  _pendingTimer.stop();
  const Instant deadline = choices::choicePendingDeadline(_in.date, _in.seenAt);
  const Instant now{std::chrono::milliseconds(_clock.wallMs())};
  // All three must hold: the server still calls the choice pending, no scores have come, and the
  // deadline lies ahead. A message opened after its deadline therefore never shows placeholders.
  _pending = _in.choice.state == "pending" && !_in.choice.scores && now < deadline;
  if (!_pending) return;
  _pendingTimer.start(std::chrono::duration_cast<async::Millis>(deadline - now), [this] {
    // Clearing the flag before the rebuild makes `_scoreColumn` false, so the streaks, the empty
    // bars and the rating line all disappear together.
    _pending = false;
    _build();
  });
}

void ChoicePanel::_build() {
  toolkit::dropChildren(*this);
  // Both lists hold plain pointers to the children just dropped, so they must be emptied before
  // new cards are added to them.
  _cards.clear();
  _growing.clear();
  for (size_t i = 0; i < _in.choice.options.size(); ++i) pack_start(*_card(i), Gtk::PACK_SHRINK);
  if (_scoreColumn()) pack_start(*_sourceLine(), Gtk::PACK_SHRINK);
  show_all();
}

Gtk::Button* ChoicePanel::_card(size_t index) {
  const PlimoPalette& p = PlimoPalette::current();
  const auto i = static_cast<int64_t>(index);
  const ChoiceOption& option = _in.choice.options[index];
  const std::optional<int64_t> chosen = picked();
  const bool recommended = _in.choice.recommended == i;
  const bool isPicked = chosen == i;
  // A pick outranks a staged option: once something is chosen, `staged` is ignored. Before that
  // the match is by callback data, so options that share the same data are all shown as selected.
  const bool selected = chosen ? isPicked : (_in.staged && *_in.staged == option.data);
  const bool activatable = !chosen;
  std::optional<int64_t> score;
  // The score list may be shorter than the options. A card beyond its end keeps an empty score and
  // gets a still placeholder instead of reading out of range.
  if (_in.choice.scores && index < _in.choice.scores->size()) score = (*_in.choice.scores)[index];
  const bool scores = _scoreColumn();

  auto* card = Gtk::manage(new Gtk::Button());
  card->get_style_context()->add_class("choice-card");
  toolkit::setControlKey(*card, "choice-card-" + std::to_string(index));
  // One spoken sentence replaces what assistive tools would otherwise gather from the labels
  // inside the card.
  if (AtkObject* atk = gtk_widget_get_accessible(GTK_WIDGET(card->gobj()))) {
    atk_object_set_role(atk, ATK_ROLE_PUSH_BUTTON);
    atk_object_set_name(atk, _spoken(index).c_str());
  }
  const CardColours rest = cardColours(selected, false, activatable, recommended);
  auto* box = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_VERTICAL, 6, rest.fill, Corners{14, 14, 14, 14}, rest.border);
  box->set_size_request(-1, 48);
  card->add(*box);
  _cards.push_back(card);

  auto* first = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
  first->set_margin_start(11);
  first->set_margin_top(11);
  first->set_margin_end(12);
  // With a score column the bar below supplies the bottom margin; without one the row has to keep
  // its own distance from the card's edge.
  first->set_margin_bottom(scores ? 0 : 11);
  box->pack_start(*first, Gtk::PACK_SHRINK);

  // The numbered circle, or a check mark on the accent fill when selected.
  const Argb ringBorder = selected      ? accent()
                          : recommended ? (dark() ? 0x8C5EEAD4 : p.teal)
                                        : withAlpha(p.muted, 0x6B / 255.0);
  // Corners of half the side, 12 for a ring of 24, turn the box into a circle.
  auto* ring = Gtk::make_managed<RoundedBox>(Gtk::ORIENTATION_HORIZONTAL, 0, selected ? accent() : 0x00000000,
                                             Corners{kRing / 2.0, kRing / 2.0, kRing / 2.0, kRing / 2.0}, ringBorder);
  ring->set_size_request(kRing, kRing);
  ring->set_valign(Gtk::ALIGN_START);
  toolkit::setControlKey(*ring, "choice-ring-" + std::to_string(index));
  Gtk::Label* mark = selected ? plainLabel("✓", onAccent(), 15, true)
                              : plainLabel(std::to_string(index + 1), recommended ? choiceMint() : p.muted, 12, true);
  mark->set_xalign(0.5);
  ring->pack_start(*mark, Gtk::PACK_EXPAND_WIDGET);
  first->pack_start(*ring, Gtk::PACK_SHRINK);

  auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
  if (recommended || isPicked) {
    auto* tags = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    if (recommended) {
      tags->pack_start(*tag(std::string(tr("⭐ Đề xuất")), dark() ? 0x1AFBBF24 : 0xFFFEF3C7,
                            withAlpha(p.amber, 0x3D / 255.0), dark() ? 0xFFFCD34D : 0xFF9A3412, "choice-star"),
                       Gtk::PACK_SHRINK);
    }
    if (isPicked) {
      tags->pack_start(*tag(std::string(tr("✅ Đã chọn")), withAlpha(p.teal, 0x29 / 255.0),
                            withAlpha(p.teal, 0x59 / 255.0), choiceMint(), "choice-picked-mark"),
                       Gtk::PACK_SHRINK);
    }
    texts->pack_start(*tags, Gtk::PACK_SHRINK);
  }
  Gtk::Label* label = plainLabel(option.label, p.text, 15);
  label->set_line_wrap(true);
  label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
  label->set_max_width_chars(1);  // wraps within the card, never widens it
  texts->pack_start(*label, Gtk::PACK_SHRINK);
  first->pack_start(*texts, Gtk::PACK_EXPAND_WIDGET);

  if (scores) {
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    // Every card reserves the same width, so labels wrap at the same place whether a number or a
    // placeholder stands beside them.
    column->set_size_request(_pctWidth, -1);
    if (score) {
      const std::string digits = std::to_string(*score);
      auto* pct = Gtk::make_managed<Gtk::Label>(digits + "%");
      percentAttributes(*pct, digits.size());
      pct->set_xalign(1);
      toolkit::setControlKey(*pct, "choice-pct-" + std::to_string(index));
      // Starts at the current growth: 0 when the ratings have just arrived, so the number isn't
      // seen at full strength before the first tick, and 1 otherwise.
      pct->set_opacity(easeOutCubic(_grow));
      _growing.push_back(pct);
      column->pack_start(*pct, Gtk::PACK_SHRINK);
    } else {
      // The placeholder streak at the top right.
      // It shines until the panel's wait ends, unless the user's answer already named an option.
      auto* streak = Gtk::make_managed<ChoiceShimmer>(_clock, _pending && !_in.choice.picked && !_in.pickedFrom);
      streak->set_halign(Gtk::ALIGN_END);
      streak->set_valign(Gtk::ALIGN_START);
      streak->set_margin_top(5);
      toolkit::setControlKey(*streak, "choice-shimmer-" + std::to_string(index));
      column->pack_start(*streak, Gtk::PACK_SHRINK);
    }
    first->pack_start(*column, Gtk::PACK_SHRINK);

    // The bar under the texts, indented past the circle.
    const Argb track = dark() ? 0x12FFFFFF : p.line;
    std::optional<Argb> fill;
    // Without a score the fill stays empty and the bar shows only its track.
    if (score) fill = (recommended || selected) ? choiceMint() : p.teal;
    auto* bar = Gtk::make_managed<Bar>(track, fill, score ? static_cast<double>(*score) / 100.0 : 0.0);
    // The row's margin, the ring and the row's spacing: 11 + 24 + 10 = 45, which puts the bar's
    // left end under the start of the label. It has to change along with any of those three.
    bar->set_margin_start(11 + kRing + 10);
    bar->set_margin_end(12);
    bar->set_margin_bottom(8);
    if (score) {
      toolkit::setControlKey(*bar, "choice-bar-" + std::to_string(index));
      bar->setGrow(easeOutCubic(_grow));
      _growing.push_back(bar);
    }
    box->pack_start(*bar, Gtk::PACK_SHRINK);
  }

  if (chosen && !isPicked) card->set_opacity(0.42);
  // An inert card returns here, before the hover, focus, key and click handlers are connected; the
  // code below can count on the card being activatable.
  if (!activatable) {
    card->set_sensitive(false);
    return card;
  }
  if (_in.keepFocus) card->set_focus_on_click(false);
  handCursor(*card);
  // Hover and the keyboard focus change only the card's own colours.
  auto repaint = [card, box, selected, recommended](bool hovered) {
    const CardColours now = cardColours(selected, hovered, true, recommended);
    box->setColours(now.fill, now.border);
    // The outline is decided anew at every repaint, so a card focused from the keyboard keeps it
    // when the pointer enters or leaves. An empty source takes it away.
    box->setOutline(card->has_visible_focus() ? RoundedBox::OutlineSource([] { return std::optional<Argb>(choiceMint()); })
                                               : RoundedBox::OutlineSource());
  };
  card->signal_enter_notify_event().connect([repaint](GdkEventCrossing*) {
    repaint(true);
    return false;
  });
  card->signal_leave_notify_event().connect([repaint](GdkEventCrossing*) {
    repaint(false);
    return false;
  });
  card->signal_focus_in_event().connect([repaint, card](GdkEventFocus*) {
    // Focus can arrive while the pointer is already over the card, so the hover state is read from
    // the widget to keep its hover colours.
    repaint(card->get_state_flags() & Gtk::STATE_FLAG_PRELIGHT);
    return false;
  });
  card->signal_focus_out_event().connect([box](GdkEventFocus*) {
    // Only the outline goes; the fill and border stay as the pointer left them.
    box->setOutline({});
    return false;
  });
  // A held Enter or Space activates once: the key's repeats are swallowed until it is released.
  auto held = std::make_shared<bool>(false);
  // Passing `false` at the end runs the handler ahead of the button's own, so returning true keeps
  // a repeat from reaching it. The first press returns false and activates the button as usual.
  // `held` is shared by the press and release handlers.
  card->signal_key_press_event().connect(
      [held](GdkEventKey* event) {
        if (!activationKey(event->keyval)) return false;
        if (*held) return true;
        *held = true;
        return false;
      },
      false);
  card->signal_key_release_event().connect(
      [held](GdkEventKey* event) {
        if (activationKey(event->keyval)) *held = false;
        return false;
      },
      false);
  // `i` is the option's zero-based index, although the ring and the spoken text count from 1.
  card->signal_clicked().connect([this, i] {
    if (_in.onPick) _in.onPick(i);
  });
  return card;
}

Gtk::Widget* ChoicePanel::_sourceLine() {
  const PlimoPalette& wall = _in.wallPalette != nullptr ? *_in.wallPalette : PlimoPalette::current();
  const PlimoPalette& p = PlimoPalette::current();
  // Disagreement is looked for only once there are scores; during the wait the line has no pill
  // and no extra words.
  const std::optional<int64_t> differs = _in.choice.scores ? choices::choiceDisagrees(_in.choice) : std::nullopt;

  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
  line->set_margin_start(6);
  line->set_margin_end(4);
  line->set_margin_top(4);
  line->set_margin_bottom(4);
  line->pack_start(*iconGlyph("info_outline", wall.muted, 14), Gtk::PACK_SHRINK);
  Gtk::Label* text = plainLabel(std::string(_in.choice.scores ? tr("Kolvex · đánh giá độc lập") : tr("Kolvex đang đánh giá…")),
                                wall.muted, 12);
  text->set_line_wrap(true);
  line->pack_start(*text, Gtk::PACK_SHRINK);
  std::string spoken(tr("Giải thích phần trăm Kolvex, nút"));
  if (differs) {
    const Argb lilac = choiceLilac();
    auto* pill = tag(std::string(tr("Khác đề xuất")), withAlpha(p.violet, 0.12), withAlpha(p.violet, 0.28), lilac,
                     "choice-disagree", "swap_horiz");

    pill->set_valign(Gtk::ALIGN_CENTER);
    line->pack_end(*pill, Gtk::PACK_SHRINK);
    // The index counts from 0 and the spoken number from 1, so a result of 1 is announced as
    // option 2, the number in that card's ring.
    spoken += ", " + trf("Kolvex nghiêng về phương án {n}, khác đề xuất", {{"n", *differs + 1}});
  }
  auto* button = Gtk::manage(new Gtk::Button());
  button->get_style_context()->add_class("choice-info");
  button->add(*line);
  toolkit::setControlKey(*button, "choice-info");
  if (AtkObject* atk = gtk_widget_get_accessible(GTK_WIDGET(button->gobj()))) {
    atk_object_set_role(atk, ATK_ROLE_PUSH_BUTTON);
    atk_object_set_name(atk, spoken.c_str());
  }
  if (_in.keepFocus) button->set_focus_on_click(false);
  handCursor(*button);
  // The button is the anchor in both cases, so the explanation opens at the rating line.
  button->signal_clicked().connect([this, button] {
    if (_in.onInfo) {
      _in.onInfo(*button);
    } else {
      showRatingInfo(*button, *this);
    }
  });
  auto* source = Gtk::make_managed<Gtk::Box>();
  toolkit::setControlKey(*source, "choice-source");
  source->pack_start(*button, Gtk::PACK_EXPAND_WIDGET);
  return source;
}

std::string ChoicePanel::_spoken(size_t index) const {
  const auto i = static_cast<int64_t>(index);
  const ChoiceOption& option = _in.choice.options[index];
  std::vector<std::string> bits;
  bits.push_back(trf("Phương án {i} trên {n}", {{"i", i + 1}, {"n", static_cast<int64_t>(_in.choice.options.size())}}));
  bits.push_back(option.label);
  if (_in.choice.recommended == i) bits.emplace_back(tr("đề xuất"));
  // Uses the same bounds check as `_card`, so the spoken text never names a score that the card
  // doesn't show.
  if (_in.choice.scores && index < _in.choice.scores->size()) {
    bits.push_back(trf("Kolvex {p} phần trăm", {{"p", (*_in.choice.scores)[index]}}));
  } else if (_pending) {
    bits.emplace_back(tr("đang chờ Kolvex"));
  }
  bits.emplace_back(tr("nút"));
  // The state comes last and only after a pick: the chosen card is told as picked, the others as
  // not pressable.
  if (const std::optional<int64_t> chosen = picked()) bits.emplace_back(*chosen == i ? tr("đã chọn") : tr("không bấm được"));
  std::string spoken;
  // Joins the parts with commas. The second of three options, recommended and not yet picked,
  // reads "Phương án 2 trên 3", its label, "đề xuất", the percentage if there is one, and "nút".
  for (const std::string& bit : bits) {
    if (!spoken.empty()) spoken += ", ";
    spoken += bit;
  }
  return spoken;
}

}  // namespace plimo::chat
