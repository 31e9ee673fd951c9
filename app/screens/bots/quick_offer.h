#pragma once

// Quick sign-in for next time: the bottom sheet that offers it, and the flow that turns it on (the
// enrolment, the password when the service wants it, the outcome told on the calling screen). Both
// reach the app state only through QuickCalls. Every wait may outlast the calling screen: messages and
// dialogs show only while it is still there.

#include <memory>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>

#include "app/async/deferred.h"
#include "app/async/task.h"
#include "app/controls/gradient_button.h"
#include "app/state/quick/quick_calls.h"

namespace plimo {

// The sheet's content: the method's icon, the title, the text, "Bật" and "Để sau". Follows the
// calls' changes (the method's name).
class QuickOfferSheet : public Gtk::Box {
 public:
  // `answer` settles with true ("Bật") or false ("Để sau"); the sheet's other ends are the caller's.
  QuickOfferSheet(QuickCalls& calls, async::Deferred<std::optional<bool>> answer);
  ~QuickOfferSheet() override;

  // "face" or "fingerprint".
  std::string iconName() const { return _icon.get_text(); }

 private:
  void _refresh();

  QuickCalls& _calls;
  async::Deferred<std::optional<bool>> _answer;
  Gtk::Label _icon;
  Gtk::Label _title;
  Gtk::Label _text;
  GradientButton _on;
  Gtk::Button _later;
  sigc::connection _changed;
};

// The offer: recorded as made at once, then the sheet; "Bật" runs enableQuickFlow while the screen
// of `context` is there. Unless quick sign-in ended up on, the account's answer is recorded as put
// off before it completes.
async::Task<void> offerQuickSheet(Gtk::Widget& context, std::shared_ptr<QuickCalls> calls);

// Turns quick sign-in on, asking for the password as long as the service wants it and the user types
// one: true when it is on at the end.
async::Task<bool> enableQuickFlow(Gtk::Widget& context, std::shared_ptr<QuickCalls> calls);

}  // namespace plimo
