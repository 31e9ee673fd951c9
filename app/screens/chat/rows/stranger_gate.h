#pragma once

// A stranger's pictures or video held back behind a tap-to-load placeholder: the placeholder tells
// what waits and how large it is, and a tap shows the media and keeps it shown wherever the same
// files are drawn (until sign-out, as the app state keeps the allowed files).

#include <cstdint>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <sigc++/signal.h>

#include "app/records/chat_file.h"

namespace plimo::chat {

// What the app state knows of files sent by strangers.
class StrangerFiles {
 public:
  virtual ~StrangerFiles() = default;
  // The file is from a stranger and the chat's person is not known as a contact.
  virtual bool held(int64_t chat, const ChatFile& file) const = 0;
  virtual bool allowed(const std::string& fileId) const = 0;
  virtual void allow(const std::vector<std::string>& fileIds) = 0;
  // Emitted when the allowed files change.
  virtual sigc::signal<void()>& allowedChanged() = 0;
};

class StrangerGate : public Gtk::Box {
 public:
  // `files`: one video, or the pictures of the message group. `child` is the media view (managed or
  // owned by the gate's parent); `files` share it. `source` outlives the gate.
  StrangerGate(StrangerFiles& source, int64_t chat, std::vector<ChatFile> files, double width, Gtk::Widget& child);
  // The source outlives the gate: a gate gone while holding must stop listening to it.
  ~StrangerGate() override;

  bool holding() const { return _placeholder != nullptr; }

 private:
  void _sync();
  bool _stillHeld() const;

  StrangerFiles& _source;
  int64_t _chat;
  std::vector<ChatFile> _files;
  double _width;
  Gtk::Widget& _child;
  Gtk::EventBox* _placeholder = nullptr;
  sigc::connection _allowed;
};

}  // namespace plimo::chat
