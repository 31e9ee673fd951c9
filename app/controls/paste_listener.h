#pragma once

// The chat screen's paste listener and file picker.
//
// AttachmentListener watches every key event of its window before the focused control sees it.
// Ctrl+V (or Meta/Super+V) and Shift+Insert start a paste of files: the clipboard's file paths when it
// has any (missing files skipped), else its picture, converted to PNG off the UI loop and named
// "anh-dan-<milliseconds>.png". The listener never takes the key, so the focused text field still
// pastes text as usual. A key held down starts one paste, not one per repeat.

#include <gdk/gdk.h>
#include <gtkmm/clipboard.h>
#include <gtkmm/window.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/async/task_group.h"
#include "app/localstores/incoming_file.h"

namespace plimo {

class AttachmentListener {
 public:
  using OnFiles = std::function<void(std::vector<std::shared_ptr<IncomingFile>>)>;

  // `clipboard`: the clipboard to read (default: the window's CLIPBOARD selection). A pasted
  // picture is named after the wall time of `clock`, which must outlive the listener.
  AttachmentListener(Gtk::Window& window, async::Clock& clock, OnFiles onFiles,
                     Glib::RefPtr<Gtk::Clipboard> clipboard = {});
  ~AttachmentListener();
  AttachmentListener(const AttachmentListener&) = delete;
  AttachmentListener& operator=(const AttachmentListener&) = delete;

  // Adds and removes the key handler; a paste that is running when stop() is called still delivers.
  void start();
  void stop();
  bool started() const { return _press.connected(); }

  // Ctrl, Meta or Super with V, or Shift with Insert; other modifiers do not matter.
  static bool isPasteChord(guint keyval, guint state);

  // What the key handler does with one event: a press that is not a repeat and is a paste chord
  // starts a paste. Always false ("not handled").
  bool onKey(GdkEventType type, guint keyval, guint16 keycode, guint state);

  // Pastes started so far, and whether one is still running.
  size_t pastesStarted() const { return _pastesStarted; }
  bool pasting() const { return !_pastes.empty(); }

 private:
  bool _onPress(GdkEventKey* event);
  bool _onRelease(GdkEventKey* event);
  async::Task<void> _paste();
  async::Task<void> _pasteSteps();

  Gtk::Window* _window;
  async::Clock& _clock;
  OnFiles _onFiles;
  Glib::RefPtr<Gtk::Clipboard> _clipboard;
  sigc::connection _press;
  sigc::connection _release;
  sigc::connection _focusOut;
  std::set<guint16> _down;  // hardware keys held, to tell a repeat from a press
  size_t _pastesStarted = 0;
  async::TaskGroup _pastes{"paste"};  // last: cancelled first when the listener goes away
};

// Opens the file chooser for any kind of file, several allowed; one record per chosen file, none
// when the user cancels.
async::Task<std::vector<std::shared_ptr<IncomingFile>>> pickIncomingFiles(Gtk::Window* parent);

// The records of clipboard or dropped paths: one per path that names an existing plain file, in
// order; the others are skipped.
async::Task<std::vector<std::shared_ptr<IncomingFile>>> incomingFilesFromPaths(std::vector<std::filesystem::path> paths);

}  // namespace plimo
