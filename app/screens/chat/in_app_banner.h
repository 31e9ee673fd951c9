#pragma once

// The in-app banner of a new message in another chat: a card that slides in at the top of the window
// with the newest note, the count of stacked notes of its chat and a line for notes of other chats.
// There is at most one in the whole application: a note that arrives while it is shown joins it and
// keeps it 4.28 s longer. A tap opens the newest note's chat; an upward swipe hides it.
//
// ChatBanner keeps the one banner in two process-wide slots; the view lives on the overlay host's
// notices layer and runs on the host's clock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include <gtkmm/widget.h>

#include "app/controls/avatar_view.h"
#include "app/state/alerts/alerts_state.h"

namespace plimo::chat {

// What the banner shows of its stacked notes, from the newest one's point of view.
struct BannerCounts {
  int sameChat = 0;    // notes of the newest note's chat, the newest included
  int others = 0;      // notes of other chats
  int otherChats = 0;  // distinct other chats
  friend bool operator==(const BannerCounts&, const BannerCounts&) = default;
};
BannerCounts bannerCounts(const std::vector<InAppNote>& notes);

class ChatBannerView;

class ChatBanner {
 public:
  static constexpr std::chrono::milliseconds kHideAfter{4280};
  static constexpr std::chrono::milliseconds kMotion{280};

  // Adds `note` to the banner on screen unless it is leaving; else places a new banner on the overlay
  // host above `context` (nothing without one). `open` gets the chat id a tap opens; `avatars` give
  // the sender's picture.
  static void show(Gtk::Widget& context, const InAppNote& note, std::function<void(int64_t)> open,
                   AvatarSources avatars = {});
  // Removes the banner at once, without its leave motion.
  static void clear();
  // The banner view on screen, or null.
  static ChatBannerView* current();
};

// The banner on screen (built by ChatBanner).
class ChatBannerView {
 public:
  virtual ~ChatBannerView() = default;
  virtual const std::vector<InAppNote>& notes() const = 0;
  virtual bool leaving() const = 0;
  // The card on screen, for finding its labels by key.
  virtual Gtk::Widget& widget() = 0;
};

}  // namespace plimo::chat
