/*
 * Turns a paste chord, or a choice in the file dialog, into IncomingFile records. A key event goes
 * through onKey, which filters out repeats and adds a paste to the task group; _pasteSteps then
 * asks the clipboard for file paths first and for a picture only when there are none. The
 * clipboard's callbacks are wrapped in Deferreds, so the steps read as one sequence although the
 * main loop runs between them. Results reach the owner through the OnFiles callback, whereas the
 * picker returns its list to the caller.
 */
#include "app/controls/paste_listener.h"

#include <glib.h>
#include <glibmm/convert.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/selectiondata.h>

#include <string>
#include <utility>

#include "app/async/deferred.h"
#include "app/controls/file_uris.h"
#include "app/async/off_loop.h"
#include "app/localisation/localisation.h"

namespace plimo {

namespace {

// One of these bits is enough. Super may be reported as the real modifier Mod4, so both masks are
// listed.
constexpr guint kCommandMasks = GDK_CONTROL_MASK | GDK_META_MASK | GDK_SUPER_MASK | GDK_MOD4_MASK;

async::Task<std::vector<std::string>> requestUris(Glib::RefPtr<Gtk::Clipboard> clipboard) {
  async::Deferred<std::vector<std::string>> done;
  // The callback holds its own copy of the Deferred, not a reference into this coroutine's frame,
  // which may already be gone if the paste is cancelled before the clipboard answers.
  clipboard->request_uris([done](const std::vector<Glib::ustring>& uris) mutable {
    done.resolve(std::vector<std::string>(uris.begin(), uris.end()));
  });
  co_return co_await done.wait();
}

async::Task<std::vector<std::string>> requestTargets(Glib::RefPtr<Gtk::Clipboard> clipboard) {
  async::Deferred<std::vector<std::string>> done;
  clipboard->request_targets([done](const std::vector<Glib::ustring>& targets) mutable {
    done.resolve(std::vector<std::string>(targets.begin(), targets.end()));
  });
  co_return co_await done.wait();
}

async::Task<std::string> requestContents(Glib::RefPtr<Gtk::Clipboard> clipboard, std::string target) {
  async::Deferred<std::string> done;
  clipboard->request_contents(target, [done](const Gtk::SelectionData& data) mutable {
    const int length = data.get_length();
    const guint8* bytes = data.get_data();
    // GTK gives a negative length when the contents could not be fetched. That case and empty data
    // both become an empty string, on which _pasteSteps stops.
    if (length <= 0 || bytes == nullptr) {
      done.resolve(std::string());
    } else {
      done.resolve(std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)));
    }
  });
  co_return co_await done.wait();
}

// A PNG offered as such is taken as it is; otherwise the first picture type the clipboard offers.
std::optional<std::string> pictureTarget(const std::vector<std::string>& targets) {
  // A full pass for PNG comes first, so the order of the offer does not matter: image/jpeg
  // followed by image/png still picks image/png.
  for (const std::string& target : targets) {
    if (target == "image/png") return target;
  }
  for (const std::string& target : targets) {
    if (target.starts_with("image/")) return target;
  }
  return std::nullopt;
}

}  // namespace

AttachmentListener::AttachmentListener(Gtk::Window& window, async::Clock& clock, OnFiles onFiles,
                                       Glib::RefPtr<Gtk::Clipboard> clipboard)
    : _window(&window), _clock(clock), _onFiles(std::move(onFiles)), _clipboard(std::move(clipboard)) {
  if (!_clipboard) _clipboard = Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD);
}

AttachmentListener::~AttachmentListener() { stop(); }

void AttachmentListener::start() {
  // Connecting again would overwrite the stored connections, and stop() could then no longer
  // remove the earlier handlers.
  if (started()) return;
  // Connected before the window's own handler, which hands the key to the focused control.
  _press = _window->signal_key_press_event().connect(sigc::mem_fun(*this, &AttachmentListener::_onPress), false);
  _release =
      _window->signal_key_release_event().connect(sigc::mem_fun(*this, &AttachmentListener::_onRelease), false);
  _focusOut = _window->signal_focus_out_event().connect(
      [this](GdkEventFocus*) {
        _down.clear();  // releases that happen elsewhere are never seen
        return false;
      },
      false);
}

void AttachmentListener::stop() {
  _press.disconnect();
  _release.disconnect();
  _focusOut.disconnect();
  // A key still held now may be released while nothing listens. Left in the set, its next press
  // after a restart would pass for a repeat.
  _down.clear();
}

bool AttachmentListener::isPasteChord(guint keyval, guint state) {
  if ((keyval == GDK_KEY_v || keyval == GDK_KEY_V) && (state & kCommandMasks) != 0) return true;
  return (keyval == GDK_KEY_Insert || keyval == GDK_KEY_KP_Insert) && (state & GDK_SHIFT_MASK) != 0;
}

bool AttachmentListener::onKey(GdkEventType type, guint keyval, guint16 keycode, guint state) {
  if (type == GDK_KEY_RELEASE) {
    // Keys are tracked by hardware code because the keyval can change while a key is held: pressed
    // as v and released as V once Shift is down, it would never be erased.
    _down.erase(keycode);
    return false;
  }
  if (type != GDK_KEY_PRESS) return false;
  // Every pressed key is recorded, not just those of a chord. Holding V and then adding Ctrl
  // therefore starts no paste, since the V events that follow are repeats until its release.
  const bool repeat = !_down.insert(keycode).second;
  if (!repeat && isPasteChord(keyval, state)) {
    ++_pastesStarted;
    _pastes.add(_paste());
  }
  return false;
}

bool AttachmentListener::_onPress(GdkEventKey* event) {
  return onKey(GDK_KEY_PRESS, event->keyval, event->hardware_keycode, event->state);
}

bool AttachmentListener::_onRelease(GdkEventKey* event) {
  return onKey(GDK_KEY_RELEASE, event->keyval, event->hardware_keycode, event->state);
}

async::Task<void> AttachmentListener::_paste() {
  try {
    co_await _pasteSteps();
  } catch (...) {
    // A clipboard that cannot be read or a picture that cannot be decoded pastes nothing.
  }
}

async::Task<void> AttachmentListener::_pasteSteps() {
  Glib::RefPtr<Gtk::Clipboard> clipboard = _clipboard;
  const std::vector<std::filesystem::path> paths = localFilePaths(co_await requestUris(clipboard));
  // Paths settle the matter even when none of them can be read any more: the paste then delivers
  // nothing and does not fall back to a picture.
  if (!paths.empty()) {
    std::vector<std::shared_ptr<IncomingFile>> files = co_await incomingFilesFromPaths(paths);
    if (!files.empty() && _onFiles) _onFiles(std::move(files));
    co_return;
  }
  std::optional<std::string> target = pictureTarget(co_await requestTargets(clipboard));
  if (!target) co_return;
  std::string picture = co_await requestContents(clipboard, *target);
  if (picture.empty()) co_return;
  // The bytes are moved into the function, so the conversion off the loop owns its input and
  // shares nothing with this frame.
  std::function<std::optional<std::string>()> convert = [picture = std::move(picture)] {
    return clipboardPictureToPng(picture);
  };
  std::optional<std::string> png = co_await async::runOffLoop<std::optional<std::string>>(std::move(convert));
  if (!png) co_return;
  const std::string name = "anh-dan-" + std::to_string(_clock.wallMs()) + ".png";
  std::vector<std::shared_ptr<IncomingFile>> files{IncomingFile::fromBytes(name, *png, "image/png")};
  if (_onFiles) _onFiles(std::move(files));
}

async::Task<std::vector<std::shared_ptr<IncomingFile>>> incomingFilesFromPaths(std::vector<std::filesystem::path> paths) {
  std::vector<std::shared_ptr<IncomingFile>> files;
  for (const std::filesystem::path& path : paths) {
    IncomingFile::HandleOptions options;
    try {
      // Awaited one at a time, which keeps the records in the order of the paths. The path list is
      // a by-value parameter, so it outlives these waits.
      files.push_back(co_await IncomingFile::fromHandle(path, std::move(options)));
    } catch (const IncomingFileReadException&) {
      // Gone since it was copied, or not a plain file: skipped.
    }
  }
  co_return files;
}

async::Task<std::vector<std::shared_ptr<IncomingFile>>> pickIncomingFiles(Gtk::Window* parent) {
  const std::string title(tr("Chọn tệp"));
  Glib::RefPtr<Gtk::FileChooserNative> chooser =
      parent != nullptr ? Gtk::FileChooserNative::create(title, *parent, Gtk::FILE_CHOOSER_ACTION_OPEN)
                        : Gtk::FileChooserNative::create(title, Gtk::FILE_CHOOSER_ACTION_OPEN);
  chooser->set_select_multiple(true);
  chooser->set_modal(true);
  async::Deferred<int> answered;
  auto connection = chooser->signal_response().connect([answered](int response) mutable { answered.resolve(response); });
  // Hidden again when the caller stops waiting (the screen closed).
  struct HideOnExit {
    Glib::RefPtr<Gtk::FileChooserNative> chooser;
    ~HideOnExit() { chooser->hide(); }
  } hideOnExit{chooser};
  chooser->show();
  const int response = co_await answered.wait();
  connection.disconnect();
  std::vector<std::shared_ptr<IncomingFile>> files;
  if (response != GTK_RESPONSE_ACCEPT) co_return files;
  for (const Glib::RefPtr<Gio::File>& chosen : chooser->get_files()) {
    const std::string path = chosen->get_path();
    // A chosen file without a local path, such as one at a remote location, gives an empty string
    // here and is left out.
    if (path.empty()) continue;
    IncomingFile::HandleOptions options;
    options.readLastModified = true;
    try {
      files.push_back(co_await IncomingFile::fromHandle(path, std::move(options)));
    } catch (const IncomingFileReadException&) {
    }
  }
  co_return files;
}

}  // namespace plimo
