#pragma once

// What the other side of a group or bot chat is doing while no message has come yet: the row at the
// newest end of the list shows bouncing dots while someone types, or, while a bot works, a card with
// how long it has worked, its current status and the list of its running jobs. The card's times
// tick every second while the bot's turn runs and every minute once it has ended (then the status
// line goes and times read in whole minutes).

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/label.h>

#include "app/async/clock.h"
#include "app/controls/shown_ticker.h"
#include "app/controls/shown_loop.h"
#include "app/records/instant.h"
#include "app/records/work_job.h"

namespace plimo::chat {

class JobList;
class RoundedBox;

// Three dots bouncing in a 1200 ms wave on the shared beat (still in the last 14 % of the wave, where
// every dot rests); still at 45 % opacity when the desktop turns animations off. Not spoken.
class TypingDots : public Gtk::DrawingArea {
 public:
  // The wave runs on the beat of `clock`, which outlives the dots. `colour` none: the palette's teal.
  TypingDots(async::Clock& clock, double size, std::optional<uint32_t> colour = std::nullopt);
  // The lift of dot `i` (0 to 1) at phase `p` of the wave, animations on.
  static double lift(double p, int i);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  double _size;
  uint32_t _colour;
  ShownLoop _wave;
};

struct TypingInputs {
  std::string kind = "typing";
  std::string status;
  std::optional<Instant> since;
  std::vector<WorkJob> jobs;
  bool turnRunning = true;
  std::string anchorKey;  // put around the card so the screen can find its box
  friend bool operator==(const TypingInputs&, const TypingInputs&) = default;
};

class TypingBubble : public Gtk::Box {
 public:
  // `clock` times the ticks; `now` gives the time the card shows against (the plan's clock); both
  // outlive the bubble.
  TypingBubble(async::Clock& clock, std::function<Instant()> now, TypingInputs inputs,
               std::function<void(const WorkJob&)> onJob);
  ~TypingBubble() override;

  // Builds the card again only when the inputs changed.
  void setInputs(TypingInputs inputs);
  bool working() const;
  // The header line of a working card ("Đang làm việc · 59 giây"), "" while typing.
  std::string header() const { return _header; }
  // The one label the card is read as.
  std::string spoken() const { return _spoken; }
  JobList* jobList() const { return _jobList; }
  // How often the card ticks now, none when it does not.
  std::optional<async::Millis> tickPeriod() const;

 private:
  void _build();
  void _schedule();
  // The header and spoken texts as of `now`.
  void _texts(Instant now);
  void _retime();
  std::string _shownStatus() const { return _in.turnRunning ? _in.status : std::string(); }

  async::Clock& _clock;
  std::function<Instant()> _now;
  TypingInputs _in;
  std::function<void(const WorkJob&)> _onJob;
  RoundedBox* _card = nullptr;
  JobList* _jobList = nullptr;
  Gtk::Label* _headerLabel = nullptr;
  std::string _header;
  std::string _spoken;
  // The shared tickers, while shown and the card has times that move.
  ShownTicker _seconds;
  ShownTicker _minutes;
};

}  // namespace plimo::chat
