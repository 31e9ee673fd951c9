#pragma once

// The app state's side of the stranger gate: which files are held and which the user chose to see.

#include "app/screens/chat/rows/stranger_gate.h"
#include "app/state/app_state.h"

namespace plimo::chat {

class StateStrangerFiles : public StrangerFiles {
 public:
  // `state` outlives this and every gate built over it.
  explicit StateStrangerFiles(AppState& state);
  ~StateStrangerFiles() override;

  bool held(int64_t chat, const ChatFile& file) const override;
  bool allowed(const std::string& fileId) const override;
  void allow(const std::vector<std::string>& fileIds) override;
  sigc::signal<void()>& allowedChanged() override { return _changed; }

 private:
  AppState& _state;
  sigc::signal<void()> _changed;
  sigc::connection _shown;
};

}  // namespace plimo::chat
