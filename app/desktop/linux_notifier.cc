/*
 * Builds desktop notifications, sends them over the bus and routes the service's signals back to
 * callbacks. Showing and forgetting are queued as steps on one chain, so a step sees the ids that
 * earlier ones registered. A shown notification's id is stored under its key, if it has one, and
 * beside its callback; a later one with the same key replaces it. Action signals look the callback
 * up by id, and closed signals drop what is stored for that id. Queued steps hold the shared state
 * strongly, while the signal handlers hold it weakly.
 */
#include "app/desktop/linux_notifier.h"

#include <glib.h>

#include <algorithm>

#include "app/desktop/bus_call.h"

namespace plimo::desktop {

namespace {

constexpr const char* kDesktopEntry = "com.brastell.plimochat";
constexpr const char* kEllipsis = "…";

// Trims white space (any Unicode space) at both ends.
std::string trimmed(const std::string& line) {
  // The text must be valid UTF-8, since the GLib calls step by whole characters; previewLines
  // repairs it before coming here.
  const char* begin = line.c_str();
  const char* end = begin + line.size();
  while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    const char* last = g_utf8_find_prev_char(begin, end);
    // The null result means no character start was found before `end`, so there is nothing more to
    // trim.
    if (!last || !g_unichar_isspace(g_utf8_get_char(last))) break;
    end = last;
  }
  return std::string(begin, end);
}

std::string rightTrimmed(const std::string& text) {
  std::string out = text;
  while (!out.empty()) {
    const char* last = g_utf8_find_prev_char(out.c_str(), out.c_str() + out.size());
    if (!last || !g_unichar_isspace(g_utf8_get_char(last))) break;
    out.resize(static_cast<size_t>(last - out.c_str()));
  }
  return out;
}

bool endsWith(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// g_filename_to_uri escapes special characters but fails on a path that is not absolute; the plain
// prefix is the fallback. Its result is allocated by GLib and has to be freed here.
std::string fileUri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) return "file://" + path;
  std::string out = uri;
  g_free(uri);
  return out;
}

}  // namespace

std::string previewLines(const std::string& text) {
  std::string valid = text;
  // The length is passed, so a NUL byte inside the text counts as invalid too and is replaced, not
  // taken as the end.
  if (!g_utf8_validate(valid.c_str(), static_cast<gssize>(valid.size()), nullptr)) {
    gchar* fixed = g_utf8_make_valid(valid.c_str(), static_cast<gssize>(valid.size()));
    valid = fixed;
    g_free(fixed);
  }
  std::vector<std::string> lines;
  size_t at = 0;
  // `at` may equal the size, after a final newline or for an empty text; that last pass yields an
  // empty line, which is dropped.
  while (at <= valid.size()) {
    size_t end = valid.find('\n', at);
    if (end == std::string::npos) end = valid.size();
    std::string line = trimmed(valid.substr(at, end - at));
    if (!line.empty()) lines.push_back(std::move(line));
    at = end + 1;
  }
  std::vector<std::string> kept;
  for (size_t i = 0; i < lines.size() && i < 2; ++i) {
    std::string line = lines[i];
    // Counts code points, not bytes. A line of 100 keeps its first 89, loses any space at the cut,
    // and gets the ellipsis, so it ends at 90 or fewer.
    if (g_utf8_strlen(line.c_str(), static_cast<gssize>(line.size())) > 90) {
      const char* cut = g_utf8_offset_to_pointer(line.c_str(), 89);
      line = rightTrimmed(std::string(line.c_str(), cut)) + kEllipsis;
    }
    kept.push_back(std::move(line));
  }
  // More than two lines means kept[1] exists. A second line that was itself cut already ends in
  // the ellipsis and doesn't get another.
  if (lines.size() > 2 && !endsWith(kept[1], kEllipsis)) kept[1] += kEllipsis;
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '\n';
    out += kept[i];
  }
  return out;
}

// One pass over the input, so the "&" of an entity just written is not escaped again: "a<b" gives
// "a&lt;b". Going byte by byte is fine in UTF-8, where bytes of longer characters never equal
// these three.
std::string escapeMarkup(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

std::optional<uint32_t> LinuxNotifier::State::idOf(const std::string& key) const {
  for (const auto& [k, id] : idsByKey) {
    if (k == key) return id;
  }
  return std::nullopt;
}

// A known key gets its new id in place and so keeps its position, which is what makes keys() list
// by first registration.
void LinuxNotifier::State::registerKey(const std::string& key, uint32_t id) {
  for (auto& [k, registered] : idsByKey) {
    if (k == key) {
      registered = id;
      return;
    }
  }
  idsByKey.emplace_back(key, id);
}

// A call entry takes precedence over a click entry with the same id, and an unknown action on a
// call ends here without trying the click.
void LinuxNotifier::State::action(uint32_t id, const std::string& key) {
  if (auto call = callActions.find(id); call != callActions.end()) {
    if (key == "answer" || key == "decline" || key == "default") {
      CallAction run = call->second;  // the callback may forget the notification
      run(key);
    }
    return;
  }
  if (auto click = clickActions.find(id); click != clickActions.end()) {
    if (key == "default" || key == "reply") {
      // Copied for the same reason as above: the click may lead to its own entry being erased
      // while it runs.
      Click run = click->second;
      if (run) run();
    }
  }
}

void LinuxNotifier::State::closed(uint32_t id) {
  clickActions.erase(id);
  callActions.erase(id);
  // Matches by id, not key: once a key has moved to a newer id, a late close of the old one leaves
  // it registered. After a match, the next notification with that key starts afresh.
  std::erase_if(idsByKey, [id](const auto& entry) { return entry.second == id; });
}

async::Task<std::unique_ptr<LinuxNotifier>> LinuxNotifier::connect(GDBusConnection* connection, std::string icon,
                                                                   Label openLabel, Label replyLabel) {
  if (!connection || g_dbus_connection_is_closed(connection)) co_return nullptr;
  auto state = std::make_shared<State>(connection);
  state->icon = std::move(icon);
  state->openLabel = std::move(openLabel);
  state->replyLabel = std::move(replyLabel);
  try {
    state->caps = co_await state->bus.capabilities();
  } catch (const BusError& error) {
    // A remote error leaves `caps` empty, and _capabilities reads that as a reason to ask again.
    if (!error.remote()) co_return nullptr;
  }
  // The handlers go to a bus that the state itself owns, so a strong pointer in them could keep
  // the state alive through itself. A signal that comes after the state is gone does nothing.
  std::weak_ptr<State> weak = state;
  co_await state->bus.listen(
      [weak](uint32_t id, const std::string& key) {
        if (auto s = weak.lock()) s->action(id, key);
      },
      [weak](uint32_t id) {
        if (auto s = weak.lock()) s->closed(id);
      });
  co_return std::unique_ptr<LinuxNotifier>(new LinuxNotifier(std::move(state)));
}

async::Task<std::set<std::string>> LinuxNotifier::_capabilities(std::shared_ptr<State> state) {
  if (state->caps) co_return *state->caps;
  try {
    std::set<std::string> caps = co_await state->bus.capabilities();
    // Stored only on success, so later notifications skip the question while a failure leaves it
    // open.
    state->caps = caps;
    co_return caps;
  } catch (const BusError&) {
    // Treated as no capabilities for this notification only.
    co_return std::set<std::string>();
  }
}

async::Task<NotifyRequest> LinuxNotifier::_request(std::shared_ptr<State> state, std::string title,
                                                   std::string body, std::optional<std::string> picture,
                                                   std::optional<std::string> key, bool silent) {
  std::set<std::string> caps = co_await _capabilities(state);
  NotifyRequest r;
  r.body = previewLines(body);
  // Escaped after the preview is cut: the other way round, "&amp;" would count as five code points
  // and could be split in the middle.
  if (caps.contains("body-markup")) r.body = escapeMarkup(r.body);
  // Zero asks the service for a new notification. The id is looked up when the step runs, so it
  // includes what earlier steps registered.
  if (key) r.replacesId = state->idOf(*key).value_or(0);
  // The list alternates action key and label; the keys are the ones State::action accepts for a
  // click.
  if (caps.contains("actions")) r.actions = {"default", state->openLabel(), "reply", state->replyLabel()};
  r.hints = {{"desktop-entry", std::string(kDesktopEntry)}, {"category", std::string("im.received")},
             {"urgency", int64_t{1}}};
  if (silent) {
    r.hints.emplace_back("suppress-sound", true);
  } else {
    r.hints.emplace_back("sound-name", std::string("message-new-instant"));
  }
  if (picture && !picture->empty()) r.hints.emplace_back("image-path", fileUri(*picture));
  r.icon = state->icon;
  r.summary = std::move(title);
  co_return r;
}

async::Task<NotifyRequest> LinuxNotifier::request(std::string title, std::string body,
                                                  std::optional<std::string> picture, std::optional<std::string> key,
                                                  bool silent) {
  co_return co_await _request(_state, std::move(title), std::move(body), std::move(picture), std::move(key), silent);
}

async::Task<void> LinuxNotifier::show(std::string title, std::string body, std::optional<std::string> picture,
                                      std::optional<std::string> key, Click onClick, bool silent) {
  std::shared_ptr<State> state = _state;
  std::function<async::Task<void>()> step = [state, title, body, picture, key, onClick,
                                             silent]() -> async::Task<void> {
    // The coroutine takes everything as parameters, which are copied into its own frame. Captures
    // would live in the lambda object and could be gone when the coroutine resumes after a wait.
    return [](std::shared_ptr<State> s, std::string title, std::string body, std::optional<std::string> picture,
              std::optional<std::string> key, Click onClick, bool silent) -> async::Task<void> {
      NotifyRequest r = co_await _request(s, title, body, picture, key, silent);
      uint32_t replaced = r.replacesId;
      uint32_t id = co_await s->bus.notify(std::move(r));
      // The service may answer with a different id than the one to be replaced; the old id's click
      // is then dropped. If notify throws, none of these lines run and the earlier registration
      // stands.
      if (replaced != 0 && replaced != id) s->clickActions.erase(replaced);
      if (key) s->registerKey(*key, id);
      // A missing click is stored as one that does nothing, so the stored function is always
      // callable.
      s->clickActions[id] = onClick ? onClick : Click([] {});
    }(state, title, body, picture, key, onClick, silent);
  };
  co_await _chain.push(std::move(step));
}

async::Task<void> LinuxNotifier::showCall(std::string key, std::string title, std::string body,
                                          std::string answerLabel, std::string declineLabel,
                                          std::optional<std::string> picture, CallAction onAction) {
  std::shared_ptr<State> state = _state;
  std::function<async::Task<void>()> step = [=]() -> async::Task<void> {
    return [](std::shared_ptr<State> s, std::string key, std::string title, std::string body,
              std::string answerLabel, std::string declineLabel, std::optional<std::string> picture,
              CallAction onAction) -> async::Task<void> {
      std::set<std::string> caps = co_await _capabilities(s);
      NotifyRequest r;
      r.replacesId = s->idOf(key).value_or(0);
      // Unlike a message, a call's body is not shortened to a preview; it is only escaped when the
      // service reads markup.
      r.body = caps.contains("body-markup") ? escapeMarkup(body) : body;
      r.actions = {"answer", answerLabel, "decline", declineLabel};
      r.hints = {{"desktop-entry", std::string(kDesktopEntry)},
                 {"category", std::string("call.incoming")},
                 {"urgency", int64_t{2}},
                 {"suppress-sound", true}};
      if (picture && !picture->empty()) r.hints.emplace_back("image-path", fileUri(*picture));
      r.icon = s->icon;
      r.summary = title;
      uint32_t replaced = r.replacesId;
      uint32_t id = co_await s->bus.notify(std::move(r));
      // As in show, but for call actions: an id the service did not reuse must not keep its
      // callback.
      if (replaced != 0 && replaced != id) s->callActions.erase(replaced);
      s->registerKey(key, id);
      s->callActions[id] = onAction;
    }(state, key, title, body, answerLabel, declineLabel, picture, onAction);
  };
  co_await _chain.push(std::move(step));
}

async::Task<void> LinuxNotifier::_forget(std::shared_ptr<State> s, std::string key) {
  std::optional<uint32_t> id = s->idOf(key);
  // All local traces go before the wait for the bus, so an action signal arriving meanwhile finds
  // no callback. A key without an id sends nothing.
  std::erase_if(s->idsByKey, [&key](const auto& entry) { return entry.first == key; });
  if (!id) co_return;
  s->clickActions.erase(*id);
  s->callActions.erase(*id);
  try {
    co_await s->bus.close(*id);
  } catch (const BusError&) {
    // The key and id are gone already; the desktop keeps the notice until it times out.
  }
}

async::Task<void> LinuxNotifier::forget(std::string key) {
  std::shared_ptr<State> state = _state;
  std::function<async::Task<void>()> step = [state, key]() { return _forget(state, key); };
  co_await _chain.push(std::move(step));
}

async::Task<void> LinuxNotifier::forgetAll() {
  std::shared_ptr<State> state = _state;
  std::function<async::Task<void>()> step = [state]() -> async::Task<void> {
    return [](std::shared_ptr<State> s) -> async::Task<void> {
      // The keys are copied first because _forget erases from idsByKey, and a closed signal may do
      // so during a wait; looping over the vector itself would break.
      std::vector<std::string> keys;
      for (const auto& entry : s->idsByKey) keys.push_back(entry.first);
      // Calls _forget directly: this already runs as a step, and waiting here for another queued
      // step would mean waiting behind itself. A bus error on one key doesn't stop the rest.
      for (const std::string& key : keys) co_await _forget(s, key);
    }(state);
  };
  co_await _chain.push(std::move(step));
}

std::vector<std::string> LinuxNotifier::keys() const {
  std::vector<std::string> out;
  for (const auto& entry : _state->idsByKey) out.push_back(entry.first);
  return out;
}

}  // namespace plimo::desktop
