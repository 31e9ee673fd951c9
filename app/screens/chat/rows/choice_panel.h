#pragma once

// The choice of a bot message drawn under its bubble in place of the option buttons: one card per
// option with its number, its label, the bot's suggestion and the rating model's percentage, then a
// line that explains the percentages. While the percentages are awaited the cards hold placeholders
// until a deadline; once an option is picked its card is marked and the others are dimmed and inert.
//
// The panel keeps no copy of the message: every change of it builds a new panel. Its only effect is
// `onPick` with the activated option's index.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>

#include "app/appearance/plimo_palette.h"
#include "app/async/clock.h"
#include "app/controls/shown_loop.h"
#include "app/records/choice_info.h"
#include "app/records/instant.h"
#include "app/screens/chat/rows/width_clamped_box.h"

namespace plimo::chat {

// The placeholder of a percentage still awaited: a streak whose opacity swells from 0.05 to 0.12 and
// back once every 1,600 ms while it shines (on the beat of `clock`, only while on screen), else stays
// at 0.05.
class ChoiceShimmer : public Gtk::DrawingArea {
 public:
  ChoiceShimmer(async::Clock& clock, bool shining);
  double opacity() const;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  bool _shining;
  ShownLoop _shine;
};

struct ChoicePanelInput {
  ChoiceInfo choice;
  Instant date{};    // the message's
  Instant seenAt{};  // when this device first showed the message
  std::optional<int64_t> pickedFrom;  // read from the user's later message
  std::optional<std::string> staged;  // callback data of the option picked in the composer
  std::function<void(int64_t index)> onPick;
  // Opens the explanation of the percentages at the rating line; none: the rating info card.
  std::function<void(Gtk::Widget& anchor)> onInfo;
  double maxWidth = 470;
  // The palette of the rating line, which stands on the chat's wallpaper; null: the current palette.
  const PlimoPalette* wallPalette = nullptr;
  // Activating a card leaves the keyboard focus where it was (the composer's).
  bool keepFocus = false;
  // The ratings came while the panel was shown: the bars grow and the numbers fade in over 280 ms
  // (at once when the desktop turns animations off). A panel first shown with ratings shows them at once.
  bool scoresArrived = false;
};

class ChoicePanel : public WidthClampedBox {
 public:
  // `clock` ends the wait for the percentages; it outlives the panel.
  ChoicePanel(async::Clock& clock, ChoicePanelInput input);

  // Placeholders stand in for the percentages now.
  bool pending() const { return _pending; }
  // The picked option: the server's pick, else the one read from the user's answer.
  std::optional<int64_t> picked() const;
  // The card of option `index` (a button; inert once an option is picked).
  Gtk::Button* card(size_t index) const { return index < _cards.size() ? _cards[index] : nullptr; }
  // How far the bars have grown and the numbers faded in, 0 to 1.
  double grown() const { return _grow; }

 protected:
  void clampWidth(int& minimum, int& natural) const override;

 private:
  void _armPending();
  void _build();
  void _growStep();
  Gtk::Button* _card(size_t index);
  Gtk::Widget* _sourceLine();
  bool _scoreColumn() const { return _in.choice.scores.has_value() || _pending; }
  std::string _spoken(size_t index) const;

  async::Clock& _clock;
  ChoicePanelInput _in;
  bool _pending = false;
  async::Timer _pendingTimer;
  double _grow = 1;
  int64_t _growStart = 0;
  async::Timer _growTimer;
  std::vector<Gtk::Widget*> _growing;  // the bars and the numbers, redrawn as they grow
  int _pctWidth = 40;
  std::vector<Gtk::Button*> _cards;
};

}  // namespace plimo::chat
