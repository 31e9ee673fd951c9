// The composer's files: admitting offered files into the tray, removing a tile, the attach button's
// chooser, and the tray after a failed send that was not retried.

#include <glibmm/main.h>

#include <algorithm>

#include "app/controls/paste_listener.h"
#include "app/controls/toast.h"
#include "app/kit/log.h"
#include "app/localisation/localisation.h"
#include "app/localstores/incoming_file.h"
#include "app/records/chat_id.h"
#include "app/screens/chat/composer/composer_view.h"
#include "app/state/files/file_outbox.h"

namespace plimo::chat {

composer::FileLimits ComposerView::_limits() const {
  composer::FileLimits limits;
  limits.isGroup = _isGroup();
  limits.groupFilesOn = _state.fileOutbox().groupFilesOn();
  if (const Account* user = _state.user()) {
    limits.largestFile = user->limits.fileBytes;
    limits.hasFileStore = user->limits.store.has_value();
  }
  return limits;
}

void ComposerView::addFiles(std::vector<composer::FilePtr> files) {
  composer::FileAdmission admitted = composer::admitFiles(_files, std::move(files), _limits());
  // The tray owns only what it took; the rest is let go at once.
  for (const composer::FilePtr& file : admitted.released) async::spawn(file->dispose(), "composer");
  if (!admitted.warning.empty()) {
    toast(*this, admitted.warning, std::nullopt, /*warning=*/true);
    return;
  }
  _files.insert(_files.end(), admitted.taken.begin(), admitted.taken.end());
  _refresh();
  if (!admitted.note.empty()) toast(*this, admitted.note);
  std::weak_ptr<char> alive = _alive;
  Glib::signal_idle().connect_once([this, alive] {
    if (!alive.expired()) focusField();
  });
}

void ComposerView::_removeFile(size_t index) {
  if (_sending || index >= _files.size()) return;
  const composer::FilePtr file = _files[index];
  _files.erase(_files.begin() + static_cast<std::ptrdiff_t>(index));
  async::spawn(file->dispose(), "composer");
  _refresh();
}

async::Task<void> ComposerView::attach() {
  std::weak_ptr<char> alive = _alive;
  if (_isGroup() && !_state.fileOutbox().groupFilesOn()) {
    toast(*this, std::string(tr("Nhóm chưa gửi được ảnh, video hay tệp.")), std::nullopt, /*warning=*/true);
    co_return;
  }
  std::vector<composer::FilePtr> picked;
  try {
    if (_hooks.pickFiles) {
      picked = co_await _hooks.pickFiles();
    } else {
      auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
      picked = co_await pickIncomingFiles(window != nullptr && window->get_is_toplevel() ? window : nullptr);
    }
  } catch (const std::exception& e) {
    logError("composer", e);
    co_return;
  }
  if (alive.expired()) {
    // The screen closed while the chooser was open: the picked files are dropped.
    for (const composer::FilePtr& file : picked) async::spawn(file->dispose(), "composer");
    co_return;
  }
  if (!picked.empty()) addFiles(std::move(picked));
}

async::Task<std::string> ComposerView::_mendReleased(std::vector<composer::FilePtr> files) {
  std::weak_ptr<char> alive = _alive;
  // A send that was not retried keeps its files in the tray on failure, but the state may already
  // have released some of them (those the server took before the failure). A released record reads
  // nothing: it never stays in the tray. One the server has is dropped; one it lacks is opened again
  // from its path, or dropped when it has none or the path no longer reads.
  const std::vector<composer::FilePtr> unsent = _state.fileOutbox().unsentFiles(_chat, files);
  std::vector<std::string> sent, reopened, dropped;
  for (const composer::FilePtr& file : files) {
    if (alive.expired()) co_return {};
    auto at = std::find(_files.begin(), _files.end(), file);
    if (at == _files.end() || !file->released()) continue;
    if (std::find(unsent.begin(), unsent.end(), file) == unsent.end()) {
      _files.erase(at);
      sent.push_back(file->name());
      continue;
    }
    composer::FilePtr fresh;
    if (file->path()) {
      IncomingFile::HandleOptions options;
      options.name = file->name();
      options.mime = file->mime();
      try {
        fresh = co_await IncomingFile::fromHandle(*file->path(), std::move(options));
      } catch (const IncomingFileReadException&) {
      }
    }
    if (alive.expired()) {
      if (fresh) async::spawn(fresh->dispose(), "composer");
      co_return {};
    }
    at = std::find(_files.begin(), _files.end(), file);
    if (at == _files.end()) {
      if (fresh) async::spawn(fresh->dispose(), "composer");
      continue;
    }
    if (fresh) {
      *at = fresh;
      reopened.push_back(file->name());
    } else {
      _files.erase(at);
      dropped.push_back(file->name());
    }
  }
  if (sent.empty() && reopened.empty() && dropped.empty()) co_return {};
  auto join = [](const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += (out.empty() ? "\"" : ", \"") + name + "\"";
    return out;
  };
  std::vector<std::string> lines;
  if (!sent.empty()) lines.push_back(trf("Đã gửi {names}, bỏ khỏi khay.", {{"names", join(sent)}}));
  if (!reopened.empty()) lines.push_back(trf("Đã mở lại {names}.", {{"names", join(reopened)}}));
  if (!dropped.empty()) lines.push_back(trf("Không đọc lại được {names}, bỏ khỏi khay.", {{"names", join(dropped)}}));
  std::string note;
  for (const std::string& line : lines) note += (note.empty() ? "" : " ") + line;
  _refresh();
  co_return note;
}

}  // namespace plimo::chat
