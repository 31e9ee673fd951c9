#pragma once

// The person card of the calls tab: the person's picture and names, the message, voice call and
// (for now disabled) video call actions, and the latest calls with the person from the call history
// the tab holds, kept in step with it.

#include <functional>

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>
#include <sigc++/connection.h>

#include "app/controls/avatar_view.h"
#include "app/records/bot_info.h"

namespace plimo {

class AppState;

namespace calls_view {

// The recent calls the card lists at most.
inline constexpr size_t kPeerCardCalls = 10;

class CallPeerCard : public Gtk::Box {
 public:
  // `state` outlives the card; `onMessage` is the "Nhắn tin" action.
  CallPeerCard(AppState& state, BotInfo peer, std::function<void()> onMessage, AvatarSources avatars = {});
  ~CallPeerCard() override;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void _rebuild();

  AppState& _state;
  BotInfo _peer;
  std::function<void()> _onMessage;
  AvatarSources _avatars;
  Gtk::ScrolledWindow _scroll;
  Gtk::Box _column{Gtk::ORIENTATION_VERTICAL, 0};
  sigc::connection _watch;
};

// The look the calls views share (missed calls in rose, the section headings, the card's actions).
void installCallsStyles();

// Places a call to `peer` from a calls view: with the person of the chat map's profile for its id
// when there is one, else of `peer` itself. A person who takes no calls from the user gets the warning
// toast on `context`.
void callPeer(AppState& state, const BotInfo& peer, Gtk::Widget& context);

}  // namespace calls_view
}  // namespace plimo
