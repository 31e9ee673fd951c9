/*
 * Answers the stranger gate's questions from the state's file outbox and passes the outbox's
 * change signal on without its argument.
 */
#include "app/screens/chat/state_stranger_files.h"

#include "app/state/files/file_outbox.h"

namespace plimo::chat {

StateStrangerFiles::StateStrangerFiles(AppState& state) : _state(state) {
  _shown = _state.fileOutbox().strangerFilesShown().changed().connect(
      [this](const std::set<std::string>&) { _changed.emit(); });
}

// The slot captures `this` and the state outlives this object, so the connection has to end here.
StateStrangerFiles::~StateStrangerFiles() { _shown.disconnect(); }

bool StateStrangerFiles::held(int64_t chat, const ChatFile& file) const {
  return _state.fileOutbox().heldFromStranger(chat, file);
}

bool StateStrangerFiles::allowed(const std::string& fileId) const {
  return _state.fileOutbox().strangerFilesShown().value().contains(fileId);
}

void StateStrangerFiles::allow(const std::vector<std::string>& fileIds) {
  _state.fileOutbox().showStrangerFiles(fileIds);
}

}  // namespace plimo::chat
