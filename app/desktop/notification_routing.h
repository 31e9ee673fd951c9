#pragma once

// The application's one entry point for desktop notifications: keeps them in call order, looks up
// the sender's picture, shows them through the session-bus notifier and falls back to the
// platform's plain notifications when that fails.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/async/clock.h"
#include "app/async/task.h"
#include "app/async/work_queue.h"
#include "app/desktop/linux_notifier.h"
#include "app/records/message_notice.h"

namespace plimo::desktop {

// The body of a fallback notification: at most 200 code points, then "…".
std::string notifyPreview(const std::string& text);

// The notification icon: the installed icon's name when the installed picture exists, else the full
// path of the bundle's tray picture under `dataFolder` ("assets/tray/plimochat.png"), else "".
std::string linuxIcon(const std::string& installedPicture, const std::string& dataFolder);

// The installed icon's 128-pixel picture: its place under the first of `dataFolders` (the desktop's
// data folders, the user's first) that holds it, else its place under /usr/share.
std::string installedIconPicture(const std::vector<std::string>& dataFolders);

class NotificationRouting {
 public:
  // The local file of an avatar's 128-pixel picture; nothing when there is none. Given the avatar
  // key after the catalogue look-up.
  using PictureLookup = std::function<async::Task<std::optional<std::string>>(std::string avatarKey)>;
  // The catalogue's current key of an avatar id, or nothing.
  using AvatarKeyOf = std::function<std::optional<std::string>(int64_t avatarId)>;
  // Shows a notification through the fallback facility: a fresh identifier, the title, the cut
  // body, the silent flag and the click. Its failures are the facility's own.
  using SystemNotify = std::function<void(const std::string& id, const std::string& title, const std::string& body,
                                          bool silent, std::function<void()> onClick)>;

  // `clock` bounds the picture look-up; it must outlive this object.
  NotificationRouting(async::Clock& clock, PictureLookup picture, AvatarKeyOf avatarKeyOf, SystemNotify systemNotify);
  ~NotificationRouting();

  // Sets up the session-bus way on `connection` (null: none). Never fails: without a notifier every
  // notification goes to the fallback.
  async::Task<void> setup(GDBusConnection* connection, std::string icon,
                          LinuxNotifier::Label openLabel, LinuxNotifier::Label replyLabel);

  // Sets up the session-bus way on a connection of its own to the session bus at `address` (""
  // for the user's session bus), closed again when no notifier comes of it. Never fails.
  async::Task<void> setupOnSessionBus(std::string address, std::string icon, LinuxNotifier::Label openLabel,
                                      LinuxNotifier::Label replyLabel);

  // Completes once the notification was handed over.
  async::Task<void> notifyMessage(std::string title, std::string body, std::string key,
                                  std::optional<int64_t> avatarId, std::string avatarKey,
                                  std::function<void()> onClick, bool silent);
  // A message notice of the app state; `onClick` opens its chat.
  async::Task<void> notifyNotice(const MessageNotice& notice, std::function<void()> onClick);
  async::Task<void> forgetNotification(std::string key);
  async::Task<void> forgetAllNotifications();
  // Notifications are silent until the returned function is called (once is enough; again does
  // nothing). Several silences may be held at once.
  std::function<void()> silenceNotifications();
  // The caller's picture for the call notifications, bounded like a message's.
  async::Task<std::optional<std::string>> callPicture(std::string avatarKey, std::optional<int64_t> avatarId);

  // Null before `setup` and when the session-bus way could not be set up.
  LinuxNotifier* linuxNotifier() const { return _shared->notifier.get(); }

 private:
  struct Shared {
    std::unique_ptr<LinuxNotifier> notifier;
    std::set<std::shared_ptr<int>> silences;
    SystemNotify systemNotify;
    void fallback(const std::string& title, const std::string& body, bool silent, std::function<void()> onClick) const;
  };
  static async::Task<void> _show(std::shared_ptr<Shared> shared, async::Task<std::optional<std::string>> picture,
                                 std::string title, std::string body, std::string key,
                                 std::function<void()> onClick, bool silent);

  async::Clock& _clock;
  PictureLookup _picture;
  AvatarKeyOf _avatarKeyOf;
  std::shared_ptr<Shared> _shared;
  async::WorkQueue _order;
};

}  // namespace plimo::desktop
