#pragma once

// The chat screen's voice message actions: a click on the record button and Control+Shift+M start a
// locked take; pressing the button and holding it records while held (up to the lock locks the take,
// a slide to the left cancels it, letting go sends it); the record bar takes the composer's place while the chat has a take or a held clip, and its
// send, cancel (with undo), pause and resume land here. A voice reply keeps the composer's reply
// target until the reply is delivered. Nothing of the chat's voice, a voice message or a voice chat,
// reaches a bot before the chat's consent question allowed it. The microphone fault card shows above the composer while the
// session's fault belongs to this chat.

#include <gdk/gdk.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <sigc++/connection.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/async/task_group.h"
#include "app/records/chat_message.h"
#include "app/screens/voice/hold_to_record.h"
#include "app/screens/voice/record_bar.h"
#include "app/state/app_state.h"
#include "app/state/voice_send/voice_outbox.h"

namespace plimo::voice_views {

class ChatVoiceActions {
 public:
  struct Hooks {
    // The composer's reply target; none when it has none.
    std::function<std::optional<ChatMessage>()> replyTarget;
    std::function<void()> clearReply;
    // Voice messages may be recorded in this chat now.
    std::function<bool()> voiceAllowed;
    // The chat's consent question as its texts ask it: true when the voice may go to the bots.
    // Without one the question is asked here.
    std::function<async::Task<bool>()> consent;
  };
  // The bar and the fault card go at the end of `place` (the composer comes after them); `composer`
  // hides while the bar shows.
  // All of them outlive the actions.
  ChatVoiceActions(AppState& state, int64_t chat, Gtk::Button& record, Gtk::Box& place, Gtk::Widget& composer,
                   Hooks hooks);
  ~ChatVoiceActions();

  // A take of this chat runs or a clip of it is held for listening back.
  bool here() const;
  // Control+Shift+M: sends what is recorded here, else starts a locked take. True when handled.
  bool key(GdkEventKey* event);
  // Escape's turn: cancels the take or held clip of this chat.
  void cancel();
  // The screen is left or hidden: a live take of this chat stops for listening back.
  void away();
  // The app state changed: voice replies that are finished let go of their reply target.
  void stateChanged();

  RecordBar* bar() { return _bar; }
  async::Task<void> start();
  // Sends the take or held clip of this chat once the chat's consent allows it.
  async::Task<void> send();
  // Starts a voice chat with the chat's bot once the chat's consent allows it.
  void startVoiceChat();
  async::Task<void> cancelTake();
  async::Task<void> resume();

 private:
  async::Task<void> _start(bool locked);
  // The hold on the record button: pressed, and let go.
  void _holdDown();
  void _letGo();
  bool _holdingHere() const;
  std::optional<std::pair<int64_t, voice::RecordedClip>> _heldTake();
  async::Task<std::optional<std::pair<int64_t, voice::RecordedClip>>> _take();
  async::Task<bool> _consent();
  async::Task<void> _startVoiceChat();
  void _follow();
  void _rebuild();
  bool _wide() const;

  AppState& _state;
  const int64_t _chat;
  Gtk::Button& _record;
  Gtk::Box& _place;
  Gtk::Widget& _composer;
  Hooks _hooks;
  PreviewItems _previews;
  Gtk::Box _slot{Gtk::ORIENTATION_VERTICAL, 0};
  RecordBar* _bar = nullptr;
  Gtk::Widget* _fault = nullptr;
  std::optional<bool> _shownWide;
  std::vector<std::pair<VoiceOutbox::VoiceEntry, ChatMessage>> _voiceReplies;
  sigc::connection _sessionLink;
  sigc::connection _pending;
  sigc::connection _recordLink;
  sigc::connection _sizeLink;
  std::unique_ptr<HoldToRecord> _hold;
  bool _holdStarting = false;
  bool _letGoWaiting = false;
  std::shared_ptr<char> _alive = std::make_shared<char>();
  async::TaskGroup _tasks{"chat voice"};
};

}  // namespace plimo::voice_views
