#pragma once

// VideoBubble: the video of one chat message. Until the user starts it, a still: a dark panel with
// a play badge, a chip with the known length and the file size, and the download button. A tap
// checks that the file still exists, builds the playback's engines and plays in place; the player
// can move to a full-screen page and back (the bubble then shows a placeholder); a failure shows a
// panel with retry and download. At most one video plays in the application: starting one stops
// any other, which returns to its still.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <gtkmm/box.h>
#include <gtkmm/window.h>
#include <sigc++/connection.h>

#include "app/records/chat_file.h"
#include "app/state/app_state.h"
#include "app/transfers/download_progress.h"
#include "app/voice/video_engine.h"

namespace plimo::video {

class VideoBubble;
class VideoPlayerView;
struct FullScreenPage;

struct VideoBubbleInput {
  ChatFile file;
  double width = 300;   // at least 160
  std::string label;    // the file size as the row words it ("2.5 MB")
  std::function<void()> download;
  std::shared_ptr<DownloadProgressNotifier> progress;  // may be null
  std::function<void()> cancel;                        // may be empty
};

// What every bubble of one state shares: the bubble that plays, the lengths learned so far, and
// the playbacks of bubbles whose row is being rebuilt (the new bubble of the same file takes its
// playback over; one nobody takes by the next turn of the loop is stopped).
struct VideoBubbles {
  struct Parked {
    std::shared_ptr<voice::VideoEngine> engine;
    std::shared_ptr<FullScreenPage> page;
  };
  VideoBubble* current = nullptr;
  std::map<std::string, voice::VideoTime> durations;  // by file id; kept for the whole run
  // By file id; the idle step that stops what nobody took holds it weakly, as the state may go first.
  std::shared_ptr<std::map<std::string, Parked>> parked = std::make_shared<std::map<std::string, Parked>>();
};

// The bubble's box for `file` in `width`: its shape (16:9 when unknown), at most 420 high, at least
// 120, narrowed (not below 160) for a tall video.
std::pair<double, double> videoBubbleSize(const ChatFile& file, double width);

class VideoBubble : public Gtk::Box {
 public:
  static constexpr const char* kCannotPlay = "Không phát được video này.";
  // The full-screen page fades in and out over these.
  static constexpr std::chrono::milliseconds kPageIn{140};
  static constexpr std::chrono::milliseconds kPageOut{180};

  VideoBubble(AppState& state, async::Clock& clock, VideoBubbleInput input);
  ~VideoBubble() override;

  // The still's tap (and the failure panel's retry).
  void start();
  bool playing() const { return _engine != nullptr; }
  bool fullScreen() const { return _page != nullptr; }
  const std::string& failure() const { return _failure; }

 private:
  async::Task<void> _start();
  void _stop(bool rebuild = true);
  void _fail(const std::string& text);
  void _retry();
  void _fullScreen();
  void _pageClosed(const std::shared_ptr<FullScreenPage>& page);
  void _adopt();
  // Leaves the playback for the row's next bubble of the same file; stopped if none takes it by the
  // next idle turn.
  void _park();
  bool _inWindow() const;
  // Ends a playback that no bubble shows any more: the page closes, the window leaves full screen
  // and the engines are disposed, each a frame after the other.
  static void release(std::shared_ptr<voice::VideoEngine> engine, std::shared_ptr<FullScreenPage> page,
                      Gtk::Window* window);
  void _statusChanged(const voice::VideoStatus& status);
  void _rebuild();
  Gtk::Widget* _still();
  Gtk::Widget* _placeholder();
  bool _onScreen() const;

  AppState& _state;
  async::Clock& _clock;
  VideoBubbleInput _in;
  std::shared_ptr<voice::VideoEngine> _engine;
  std::string _failure;
  std::shared_ptr<FullScreenPage> _page;
  VideoPlayerView* _view = nullptr;
  sigc::connection _following;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace plimo::video
