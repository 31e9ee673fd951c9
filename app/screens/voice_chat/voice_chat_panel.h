#pragma once

// VoiceChatPanel: the full view of a running voice chat with a bot, docked as a column beside the
// application or covering it. It draws a snapshot (PanelInputs, taken from the driver and the app
// state by its host) and reports presses through PanelActions; it holds no voice chat logic itself.
// The clock line is redrawn alone by tick(), so the once-a-second clock does not rebuild the panel.

#include "app/async/clock.h"
#include "app/controls/avatar_view.h"
#include "app/async/observable_value.h"
#include "app/screens/voice_chat/voice_chat_ring.h"
#include "app/screens/voice_chat/voice_chat_texts.h"
#include "app/screens/voice_chat/voice_mascot.h"

#include <gtkmm.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace plimo::voice_chat_views {

struct PanelActions {
  std::function<void()> minimize, end, toggleMute, holdDown, holdUp, tap, toggleBargeIn, nextRoute;
  // The barge-in reminder was closed; the host keeps it closed.
  std::function<void()> closeReminder;
};

// The control row's extra state, beside the texts.
struct PanelControls {
  bool muted = false;
  int routes = 0;             // offered audio routes
  std::string routeName;      // the current route's name
  bool routeHeadset = false;  // headphones icon, else a loudspeaker
  bool routeSpeaker = false;  // the route button shows active
  std::optional<int> segment; // the voice player's segment within the read window
  bool reminder = false;      // the barge-in reminder shows
};

class RoundDisc;

class VoiceChatPanel : public Gtk::EventBox {
 public:
  static constexpr int kDockedWidth = 380;

  explicit VoiceChatPanel(PanelActions actions);
  ~VoiceChatPanel() override;

  // The microphone's level (dBFS) that the listening ring follows; both must outlive the panel.
  // Without one the ring stays still. Takes effect at the next show().
  void setLevelSource(async::ObservableValue<double>& level, async::Clock& clock);
  // The animated mascot in the ring's place, following `driver`, with the look `styleOf` gives
  // whenever `appChanged` fires; `loops`, `driver` and `appChanged` must outlive the panel, or be
  // replaced. Without one the panel shows the ring. Takes effect at the next show().
  void setMascot(MascotLoops& loops, voice_chat::VoiceChatDriver& driver, sigc::signal<void()>& appChanged,
                 MascotController::StyleOf styleOf);

  // Where the header's avatar of the bot finds its picture; without it the letter tile shows.
  void setAvatarSources(AvatarSources sources) { _avatarSources = sources; }
  // The docked header's audio device chip and the device notice line among the status lines; the
  // panel keeps them across rebuilds. Either may be null.
  void setDockedParts(std::unique_ptr<Gtk::Widget> deviceChip, std::unique_ptr<Gtk::Widget> noticeLine);

  void show(const PanelInputs& inputs, const PanelControls& controls);
  // Redraws only the clock line (and, while the bot works, the title) for `nowMs`.
  void tick(int64_t nowMs);
  // Only the reading highlight, as the voice player moves on.
  void setSegment(std::optional<int> segment);

  // How many round controls the row shows.
  int controlCount() const { return _controlCount; }
  // The listening ring, kept across rebuilds while its size is unchanged.
  VoiceChatRing* ring() { return _ring.get(); }
  VoiceMascot* mascot() { return _mascot.get(); }
  Avatar* avatar() { return _avatar.get(); }
  // The body tap is live (the bot speaks, or a hold waits for a tap).
  bool bodyTapEnabled() const { return _bodyTap; }

 private:
  // A round control of the control row. The row and its buttons, faces included, stay across
  // rebuilds (only their looks change), so that a press that a rebuild comes in the middle of ends
  // on the button it began on: holding to talk changes the view at once, and the release must still
  // end the hold.
  struct Round {
    Gtk::Button* button = nullptr;
    Gtk::Box* face = nullptr;
    RoundDisc* disc = nullptr;
    Gtk::Label* glyph = nullptr;
    Gtk::Label* words = nullptr;
    std::function<void()> tap;
    bool hold = false;     // pressing and letting go act, not a tap
    bool holding = false;  // pressed as a hold and not yet let go
  };

  void _build();
  void _readingText();
  void _dropMascot();
  // The row's control `key` with this look and action, placed in the row at `position`.
  void _round(int position, const char* icon, const std::string& label, int diameter, std::optional<uint32_t> fill,
              bool active, const std::string& key, std::function<void()> tap, bool hold = false);
  Round& _roundOf(const std::string& key);
  // The control `key` while it stands in the row; null once it left.
  Round* _find(const std::string& key);
  // Ends the hold of control `key` when it holds: the button came up, or its press was cut short.
  void _letGo(const std::string& key);

  PanelActions _actions;
  PanelInputs _in;
  PanelControls _controls;
  Gtk::Overlay _overlay;
  Gtk::Box _column{Gtk::ORIENTATION_VERTICAL, 10};
  Gtk::Label* _clock = nullptr;
  Gtk::Label* _title = nullptr;
  Gtk::Label* _reading = nullptr;
  async::ObservableValue<double> _silence{-100.0};
  async::ObservableValue<double>* _levelSource = &_silence;
  async::Clock* _levelClock = &async::Clock::real();
  std::unique_ptr<VoiceChatRing> _ring;
  MascotLoops* _mascotLoops = nullptr;
  sigc::signal<void()>* _appChanged = nullptr;
  MascotController::StyleOf _styleOf;
  std::unique_ptr<DriverMascotSource> _mascotSource;
  const void* _mascotDriver = nullptr;
  // After the ring it falls back to, so it goes first.
  std::unique_ptr<VoiceMascot> _mascot;
  AvatarSources _avatarSources;
  std::unique_ptr<Avatar> _avatar;
  std::unique_ptr<Gtk::Widget> _deviceChip;
  std::unique_ptr<Gtk::Widget> _noticeLine;
  // The controls of the row by key, and the row, kept in the column across rebuilds. The row goes
  // first, so that nothing of its buttons finds the controls gone.
  std::map<std::string, Round> _rounds;
  Gtk::Box _row{Gtk::ORIENTATION_HORIZONTAL, 0};
  int _controlCount = 0;
  bool _bodyTap = false;
};

// How many controls the row holds: three docked or with more than one route, else two.
int controlCountFor(bool docked, int routes);

}  // namespace plimo::voice_chat_views
