#pragma once

// Counts the application's own sound outputs that play now (the voice player, voice samples, the
// video engine); the voice chat treats a count of one or more as the application making sound.
// Listeners hear when the count goes from 0 to 1 and from 1 to 0.

#include "app/async/change_notifier.h"

#include <functional>
#include <memory>

namespace plimo::voice {

class AppAudioOutput : public async::ChangeNotifier {
 public:
  AppAudioOutput() = default;

  // One more output; the returned action ends it, once (running it again does nothing). It may run
  // after the counter is gone.
  std::function<void()> begin();
  int count() const { return _state->count; }
  void dispose();

 private:
  struct State {
    int count = 0;
    bool disposed = false;
    AppAudioOutput* owner = nullptr;
  };
  std::shared_ptr<State> _state = std::make_shared<State>(State{0, false, this});

 public:
  ~AppAudioOutput() { _state->owner = nullptr; }
};

}  // namespace plimo::voice
