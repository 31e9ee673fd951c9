/*
 * Reads a bot's usage report from JSON and keeps a server clock running from it. Parsing has two
 * kinds of failure: a missing essential member yields none for that window or for the whole usage,
 * while a time out of range throws through every level and rejects the report. The report stores
 * the server's time next to the device's monotonic reading, and the two together later give the
 * current server time.
 */
#include "app/records/usage_report.h"

#include <algorithm>

#include "app/kit/format_error.h"
#include "app/kit/json_read.h"

namespace plimo {
namespace {

// A time beyond the dates an instant can hold makes the whole answer unreadable: the caller keeps
// what it read before instead of showing a card measured against nonsense.
Instant readableTime(int64_t seconds, const char* field) {
  std::optional<Instant> at = instantFromSeconds(seconds);
  if (!at) throw FormatError(std::string("usage: \"") + field + "\" is out of range");
  return *at;
}

}  // namespace

std::optional<UsageWindow> UsageWindow::tryParse(const Json& value) {
  if (!kit::isObject(value)) return std::nullopt;
  std::optional<std::string> label = kit::asString(kit::memberOrNull(value, "label"));
  std::optional<double> used = kit::finiteNumber(kit::memberOrNull(value, "used_percent"));
  if (!label || !used) return std::nullopt;
  UsageWindow window;
  window.label = std::move(*label);
  // Keeps the figure within the range of a percentage: 130 becomes 100 and -5 becomes 0.
  window.usedPercent = std::clamp(*used, 0.0, 100.0);
  // A reset time that is absent or not an integer leaves resetsAt empty; only an integer out of
  // range throws.
  if (std::optional<int64_t> resets = kit::asInt(kit::memberOrNull(value, "resets_at"))) {
    window.resetsAt = readableTime(*resets, "resets_at");
  }
  window.note = kit::stringOr(value, "note");
  return window;
}

std::optional<BotUsage> BotUsage::tryParse(const Json& value) {
  if (!kit::isObject(value)) return std::nullopt;
  std::optional<std::string> provider = kit::asString(kit::memberOrNull(value, "provider"));
  std::optional<int64_t> updated = kit::asInt(kit::memberOrNull(value, "updated_at"));
  if (!provider || !updated) return std::nullopt;
  BotUsage usage;
  usage.provider = std::move(*provider);
  usage.updatedAt = readableTime(*updated, "updated_at");
  usage.plan = kit::stringOr(value, "plan");
  usage.account = kit::stringOr(value, "account");
  usage.status = kit::stringOr(value, "status", "ok");
  usage.note = kit::stringOr(value, "note");
  // Not kit::listOr: a window with an unreadable time spoils the whole answer, not just its entry.
  if (const Json* windows = kit::member(value, "windows"); windows != nullptr && windows->is_array()) {
    for (const Json& entry : *windows) {
      // An entry that yields none is skipped and the others stay.
      if (std::optional<UsageWindow> window = UsageWindow::tryParse(entry)) usage.windows.push_back(std::move(*window));
    }
  }
  return usage;
}

UsageReport UsageReport::fromJson(const Json& value, const async::Clock& clock) {
  UsageReport report;
  report.usage = BotUsage::tryParse(kit::memberOrNull(value, "usage"));
  std::optional<int64_t> now = kit::asInt(kit::memberOrNull(value, "now"));
  // Called only for its exception; the result is dropped. It also bounds serverNow before now()
  // multiplies it by 1000.
  if (now) readableTime(*now, "now");
  report.serverNow = now ? *now : clock.wallMs() / 1000;
  // Must be taken together with serverNow, as now() measures the time passed from this reading.
  report.receivedAtMs = clock.monotonicMs();
  return report;
}

Instant UsageReport::now(const async::Clock& clock) const {
  // With serverNow 1000, receivedAtMs 5000 and a monotonic reading of 7500, 2500 ms have passed
  // and the result is 1002500 ms. Only differences of the monotonic clock are used, so changing
  // the device's date has no effect.
  int64_t passed = clock.monotonicMs() - receivedAtMs;
  return Instant(std::chrono::milliseconds(serverNow * 1000 + passed));
}

}  // namespace plimo
