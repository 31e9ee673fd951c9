// Memory of views that build their rows again from their inputs, printed one line each: the voice
// chat panel and the typing card in a shown window, rebuilt 2,000 times, one idle turn after each
// rebuild, with the resident memory the rebuilds added (goal: under 20 MB; kept rows grow it by
// hundreds). Needs a display.

#include <gtkmm.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "app/async/virtual_clock.h"
#include "app/localisation/localisation.h"
#include "app/screens/chat/rows/typing_rows.h"
#include "app/screens/voice_chat/voice_chat_panel.h"

namespace {

using namespace plimo;

constexpr int kRebuilds = 2000;

double residentMb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void idleTurn() {
  while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
}

// Shows `view`, rebuilds it `kRebuilds` times and prints the memory that added.
void measure(const char* name, Gtk::Widget& view, const std::function<void(int)>& rebuild) {
  Gtk::Window window;
  window.set_default_size(420, 720);
  window.add(view);
  rebuild(0);
  window.show_all();
  // A few rounds first: fonts, styles and caches settle before the count starts.
  for (int round = 1; round <= 50; ++round) {
    rebuild(round);
    idleTurn();
  }
  const double before = residentMb();
  for (int round = 0; round < kRebuilds; ++round) {
    rebuild(round);
    idleTurn();
  }
  const double after = residentMb();
  std::printf("%s rebuilt %d times: resident memory %.1f MB before, %.1f MB after, growth %.1f MB (goal: under 20 MB)\n",
              name, kRebuilds, before, after, after - before);
  window.remove();
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  Gtk::Main::init_gtkmm_internals();
  setCurrentLanguage("vi");

  voice_chat_views::VoiceChatPanel panel{voice_chat_views::PanelActions{}};
  measure("the voice chat panel", panel, [&](int round) {
    voice_chat_views::PanelInputs in;
    in.botName = "Echo";
    in.nowMs = 100000 + round;
    in.connectedAt = 96000;
    in.state = round % 2 == 0 ? voice_chat::VoiceChatState::speaking : voice_chat::VoiceChatState::listening;
    in.transcript = "Lượt " + std::to_string(round);
    panel.show(in, voice_chat_views::PanelControls{.muted = round % 2 == 1});
  });

  async::VirtualClock clock;
  chat::TypingBubble bubble(clock, [] { return Instant(std::chrono::milliseconds(1'700'000'000'000)); },
                            chat::TypingInputs{}, [](const WorkJob&) {});
  measure("the typing card", bubble, [&](int round) {
    chat::TypingInputs in;
    in.status = "Bước " + std::to_string(round);
    for (int i = 0; i < 1 + round % 5; ++i) in.jobs.push_back(WorkJob{.title = "Việc " + std::to_string(i + 1)});
    bubble.setInputs(std::move(in));
  });
  return 0;
}
