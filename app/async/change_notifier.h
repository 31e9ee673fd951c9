#pragma once

// Tells listeners that something changed, without saying what: the base of every observable object
// (an observable value, and the application state's change notification). Listeners read the new
// state from the object itself. Main thread only.

#include <sigc++/signal.h>

namespace plimo::async {

class ChangeNotifier {
 public:
  ChangeNotifier() = default;
  ChangeNotifier(const ChangeNotifier&) = delete;
  ChangeNotifier& operator=(const ChangeNotifier&) = delete;

  // Emitted after each change. Connect with sigc::mem_fun or sigc::track_obj, so a listener that
  // goes away takes its connection with it.
  sigc::signal<void()>& signalChanged() { return _changed; }

 protected:
  ~ChangeNotifier() = default;
  void notifyChanged() { _changed.emit(); }

 private:
  sigc::signal<void()> _changed;
};

}  // namespace plimo::async
