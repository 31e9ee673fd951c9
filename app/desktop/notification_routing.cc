/*
 * Shows message notifications one after another while their pictures are looked up in parallel. A
 * message starts its look-up at once and pushes a step onto `_order`; forgetting goes through the
 * same queue, so it keeps its place among the shows. Steps hold the `Shared` state rather than the
 * routing object, which keeps the notifier, the silences and the fallback alive for as long as a
 * step needs them. The notifier stays null until `setup` succeeds; a step that finds it null, or
 * whose show throws, uses the plain fallback.
 */
#include "app/desktop/notification_routing.h"

#include <glib.h>

#include <filesystem>

#include "app/async/deferred.h"
#include "app/async/microtask.h"
#include "app/async/sleep.h"
#include "app/desktop/bus_call.h"

namespace plimo::desktop {

namespace {

// Counted from the start of the look-up, not from the notification's turn: one that spent 3 s
// behind others waits at most about 1 s more.
constexpr async::Millis kPictureLimit{4000};

// Settles with the look-up's answer or, after the limit, with nothing; whichever comes first.
struct PictureRace {
  async::Deferred<std::optional<std::string>> result;
  async::Clock* clock = nullptr;
  // Zero when there is no timer left to cancel.
  uint64_t timer = 0;
  void settle(std::optional<std::string> path) {
    // The look-up and the timer both end here; the second to arrive is dropped.
    if (result.settled()) return;
    if (timer) clock->cancel(timer);
    result.resolve(std::move(path));
  }
};

// Holds the race by value, so a look-up that outlasts the limit still has something to settle
// after `callPicture` has returned.
async::Task<void> runLookup(std::shared_ptr<PictureRace> race, async::Task<std::optional<std::string>> lookup) {
  std::optional<std::string> path;
  try {
    path = co_await std::move(lookup);
  } catch (...) {
    // A failed look-up is a notification without a picture.
  }
  race->settle(std::move(path));
}

}  // namespace

std::string notifyPreview(const std::string& text) {
  // Repaired first, because the GLib calls below expect valid UTF-8.
  gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  std::string out = valid;
  g_free(valid);
  // Counts code points, not bytes: 200 accented letters pass uncut, while 201 become the first 200
  // plus the ellipsis.
  if (g_utf8_strlen(out.c_str(), -1) <= 200) return out;
  // The byte where code point 200 (from zero) starts, so the cut never splits a multi-byte
  // character.
  const char* cut = g_utf8_offset_to_pointer(out.c_str(), 200);
  return std::string(out.c_str(), cut) + "…";
}

std::string linuxIcon(const std::string& installedPicture, const std::string& dataFolder) {
  std::error_code error;
  // With an error code, `exists` answers false for a path it cannot examine instead of throwing.
  if (std::filesystem::exists(installedPicture, error)) return "com.brastell.plimochat";
  std::filesystem::path bundled = std::filesystem::path(dataFolder) / "assets/tray/plimochat.png";
  // Made absolute because another process reads the path, with its own working directory.
  if (std::filesystem::exists(bundled, error)) return std::filesystem::absolute(bundled, error).string();
  return "";
}

std::string installedIconPicture(const std::vector<std::string>& dataFolders) {
  const std::filesystem::path place = "icons/hicolor/128x128/apps/com.brastell.plimochat.png";
  std::error_code error;
  for (const std::string& folder : dataFolders) {
    // An empty entry would leave a relative path, tested against the current directory.
    if (folder.empty()) continue;
    const std::filesystem::path picture = std::filesystem::path(folder) / place;
    if (std::filesystem::exists(picture, error)) return picture.string();
  }
  // Returned without a check that it exists; `linuxIcon` makes that check on the path it is given.
  return (std::filesystem::path("/usr/share") / place).string();
}

void NotificationRouting::Shared::fallback(const std::string& title, const std::string& body, bool silent,
                                           std::function<void()> onClick) const {
  if (!systemNotify) return;
  // A new id for each call, so one fallback notification does not take the place of another.
  gchar* uuid = g_uuid_string_random();
  std::string id = uuid;
  g_free(uuid);
  // Handled here because `_show` calls this as its last resort, with no handler around it.
  try {
    systemNotify(id, title, notifyPreview(body), silent, std::move(onClick));
  } catch (const std::exception& error) {
    g_message("plimochat: notifications: fallback failed: %s", error.what());
  }
}

// `systemNotify` goes into the shared state because queued steps call it; the two look-up
// functions stay here, where `callPicture` uses them before anything is queued.
NotificationRouting::NotificationRouting(async::Clock& clock, PictureLookup picture, AvatarKeyOf avatarKeyOf,
                                         SystemNotify systemNotify)
    : _clock(clock), _picture(std::move(picture)), _avatarKeyOf(std::move(avatarKeyOf)),
      _shared(std::make_shared<Shared>()) {
  _shared->systemNotify = std::move(systemNotify);
}

NotificationRouting::~NotificationRouting() = default;

async::Task<void> NotificationRouting::setup(GDBusConnection* connection, std::string icon,
                                             LinuxNotifier::Label openLabel, LinuxNotifier::Label replyLabel) {
  if (!connection) co_return;
  // A reference of its own, so the state is still there when the connect resumes.
  std::shared_ptr<Shared> shared = _shared;
  try {
    shared->notifier =
        co_await LinuxNotifier::connect(connection, std::move(icon), std::move(openLabel), std::move(replyLabel));
  } catch (const std::exception& error) {
    g_message("plimochat: notifications: no session-bus notifier: %s", error.what());
  }
}

async::Task<void> NotificationRouting::setupOnSessionBus(std::string address, std::string icon,
                                                         LinuxNotifier::Label openLabel,
                                                         LinuxNotifier::Label replyLabel) {
  // Keeps the connection referenced while `setup`, which takes a bare pointer, is waiting.
  async::GObjectPtr<GDBusConnection> connection;
  try {
    connection = co_await openBus(std::move(address));
  } catch (const std::exception& error) {
    g_message("plimochat: notifications: no session bus: %s", error.what());
    co_return;
  }
  co_await setup(connection.get(), std::move(icon), std::move(openLabel), std::move(replyLabel));
  // `setup` does not throw on a failed connect; the null notifier is the sign of it.
  if (!_shared->notifier) g_dbus_connection_close(connection.get(), nullptr, nullptr, nullptr);
}

async::Task<std::optional<std::string>> NotificationRouting::callPicture(std::string avatarKey,
                                                                        std::optional<int64_t> avatarId) {
  // The catalogue's key wins over the one passed in: with "a1" given and "b2" current, "b2" is
  // looked up. If the catalogue has none, "a1" stays.
  if (avatarId && _avatarKeyOf) {
    if (std::optional<std::string> current = _avatarKeyOf(*avatarId)) avatarKey = *current;
  }
  if (avatarKey.empty() || !_picture) co_return std::nullopt;
  auto race = std::make_shared<PictureRace>();
  race->clock = &_clock;
  // Weak, so the pending timer does not keep the race alive.
  std::weak_ptr<PictureRace> weak = race;
  race->timer = _clock.schedule(kPictureLimit, [weak] {
    if (auto r = weak.lock()) {
      // Cleared first, so `settle` does not cancel the timer that is just firing.
      r->timer = 0;
      r->settle(std::nullopt);
    }
  });
  async::Task<std::optional<std::string>> lookup;
  try {
    lookup = _picture(avatarKey);
  } catch (...) {
    // The look-up may throw before it gives a task; the wait below then ends at once, without a
    // picture.
    race->settle(std::nullopt);
  }
  // If already settled, `lookup` is still the empty task and must not be awaited.
  if (!race->result.settled()) async::spawn(runLookup(race, std::move(lookup)), "notifications");
  std::optional<std::string> path = co_await race->result.wait();
  co_return path;
}

async::Task<void> NotificationRouting::_show(std::shared_ptr<Shared> shared,
                                             async::Task<std::optional<std::string>> picture, std::string title,
                                             std::string body, std::string key, std::function<void()> onClick,
                                             bool silent) {
  std::optional<std::string> path;
  try {
    path = co_await std::move(picture);
  } catch (...) {
  }
  // Read after the wait for the picture, so a silence taken or released meanwhile counts.
  bool quiet = silent || !shared->silences.empty();
  // Tested at the step's turn, so a message queued before `setup` finished can still use the
  // notifier.
  if (!shared->notifier) {
    shared->fallback(title, body, quiet, onClick);
    co_return;
  }
  try {
    co_await shared->notifier->show(title, body, path, key, onClick, quiet);
  } catch (const std::exception& error) {
    g_message("plimochat: notifications: session bus failed, using the fallback: %s", error.what());
    // The silences are read again, since they may have changed while the show was awaited.
    shared->fallback(title, body, silent || !shared->silences.empty(), onClick);
  }
}

async::Task<void> NotificationRouting::notifyMessage(std::string title, std::string body, std::string key,
                                                     std::optional<int64_t> avatarId, std::string avatarKey,
                                                     std::function<void()> onClick, bool silent) {
  // Started before queueing, so the look-up overlaps with the notifications ahead of it; the
  // queued step owns it from here.
  auto picture = std::make_shared<async::Task<std::optional<std::string>>>(callPicture(avatarKey, avatarId));
  std::shared_ptr<Shared> shared = _shared;
  // `std::function` needs a copyable callable, so the task sits behind a shared pointer. The step
  // moves the task out and can therefore run only once.
  std::function<async::Task<void>()> step = [shared, picture, title, body, key, onClick, silent]() {
    return _show(shared, std::move(*picture), title, body, key, onClick, silent);
  };
  co_await _order.push(std::move(step));
}

async::Task<void> NotificationRouting::notifyNotice(const MessageNotice& notice, std::function<void()> onClick) {
  // An avatar id that tests false is passed as nothing, and `callPicture` then keeps the notice's
  // own key without asking the catalogue.
  co_await notifyMessage(notice.title, notice.body, notice.key, notice.avatarId ? std::optional(notice.avatarId) : std::nullopt,
                         notice.avatarKey, std::move(onClick), notice.silent);
}

async::Task<void> NotificationRouting::forgetNotification(std::string key) {
  std::shared_ptr<Shared> shared = _shared;
  std::function<async::Task<void>()> step = [shared, key]() -> async::Task<void> {
    // The inner lambda captures nothing: its parameters are copied into the coroutine's frame,
    // while captures would live in the lambda object, which is gone by the time it resumes.
    return [](std::shared_ptr<Shared> s, std::string key) -> async::Task<void> {
      // One turn of the loop first, so a show queued in the same turn has registered its key.
      async::Deferred<void> turn;
      async::queueMicrotask([turn]() mutable { turn.resolve(); });
      co_await turn.wait();
      if (s->notifier) co_await s->notifier->forget(key);
    }(shared, key);
  };
  co_await _order.push(std::move(step));
}

async::Task<void> NotificationRouting::forgetAllNotifications() {
  std::shared_ptr<Shared> shared = _shared;
  // Takes its turn like a show, after the notifications asked for earlier and before later ones.
  std::function<async::Task<void>()> step = [shared]() -> async::Task<void> {
    return [](std::shared_ptr<Shared> s) -> async::Task<void> {
      if (s->notifier) co_await s->notifier->forgetAll();
    }(shared);
  };
  co_await _order.push(std::move(step));
}

std::function<void()> NotificationRouting::silenceNotifications() {
  // Only the pointer's identity counts, not the number. With two silences held, releasing one
  // leaves the other in the set and notifications stay quiet.
  auto token = std::make_shared<int>(0);
  _shared->silences.insert(token);
  std::weak_ptr<Shared> weak = _shared;
  // Holding the token keeps its address from being reused, so a second call cannot erase someone
  // else's silence; the weak pointer makes a call after the routing is gone do nothing.
  return [weak, token] {
    if (auto s = weak.lock()) s->silences.erase(token);
  };
}

}  // namespace plimo::desktop
