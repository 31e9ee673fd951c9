#pragma once

// The plan card a bot message shows in place of its text while the plan it names is the chat's
// current plan: the headline counts, the progress bar, up to four lines of work, the counts of what
// is not listed, and a link into the plan panel. When the chat's plan is another one, or none, the
// message's own text shows again. The card is drawn anew only when the plan object, the minute or the
// interface language changed.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtkmm/box.h>

#include "app/async/change_watch.h"
#include "app/records/chat_message.h"
#include "app/records/plan_rules.h"

namespace plimo {
class AppState;
}

namespace plimo::chat {

struct PlanCardLine {
  PlanStatus status = PlanStatus::pending;
  std::string title;
  std::string group;
  bool failed = false;
  int64_t groupId = -1;  // -1 for an unfiled job
};

struct PlanCardFacts {
  std::string label;  // "KẾ HOẠCH · 2 đang làm · 7 chờ"
  std::vector<PlanCardLine> lines;
  std::string rest;   // "+2 đang làm · 7 chờ ở 3 nhóm · 3 xong trong 24 giờ", or ""
};

PlanCardFacts planCardFacts(const ChatPlan& plan, double now);

class PlanCard : public Gtk::Box {
 public:
  // `fallback` (the message's text view) is held by the card and shown instead of it while the plan
  // is not the named one. `state` outlives the card.
  PlanCard(AppState& state, int64_t chatId, ChatMessage message, std::function<void()> onOpen, Gtk::Widget& fallback,
           std::function<double()> now);
  ~PlanCard() override;
  int64_t wakes() const { return _wakes; }  // test seam

  // How many times the card was drawn anew.
  int64_t draws() const { return _draws; }

 private:
  void _changed();
  Gtk::Widget* _card(const ChatPlan& plan, double now);

  AppState& _state;
  int64_t _chat;
  ChatMessage _message;
  std::function<void()> _onOpen;
  Gtk::Widget& _fallback;
  std::function<double()> _now;
  const ChatPlan* _cachedPlan = nullptr;
  int64_t _cachedMinute = 0;
  std::string _cachedLanguage;
  Gtk::Widget* _shown = nullptr;
  int64_t _draws = 0;
  // The core of the state and the chat's pins: no other area wakes the card.
  async::ChangeWatch _stateChanged;
  int64_t _wakes = 0;
};

}  // namespace plimo::chat
