#include "app/records/usage_report.h"

#include <algorithm>

#include "app/kit/json_read.h"

namespace plimo {

std::optional<UsageWindow> UsageWindow::tryParse(const Json& value) {
  if (!kit::isObject(value)) return std::nullopt;
  std::optional<std::string> label = kit::asString(kit::memberOrNull(value, "label"));
  std::optional<double> used = kit::finiteNumber(kit::memberOrNull(value, "used_percent"));
  if (!label || !used) return std::nullopt;
  UsageWindow window;
  window.label = std::move(*label);
  window.usedPercent = std::clamp(*used, 0.0, 100.0);
  if (std::optional<int64_t> resets = kit::asInt(kit::memberOrNull(value, "resets_at"))) {
    window.resetsAt = instantFromSeconds(*resets);
  }
  window.note = kit::stringOr(value, "note");
  return window;
}

std::optional<BotUsage> BotUsage::tryParse(const Json& value) {
  if (!kit::isObject(value)) return std::nullopt;
  std::optional<std::string> provider = kit::asString(kit::memberOrNull(value, "provider"));
  std::optional<int64_t> updated = kit::asInt(kit::memberOrNull(value, "updated_at"));
  if (!provider || !updated) return std::nullopt;
  std::optional<Instant> updatedAt = instantFromSeconds(*updated);
  if (!updatedAt) return std::nullopt;
  BotUsage usage;
  usage.provider = std::move(*provider);
  usage.updatedAt = *updatedAt;
  usage.plan = kit::stringOr(value, "plan");
  usage.account = kit::stringOr(value, "account");
  usage.status = kit::stringOr(value, "status", "ok");
  usage.note = kit::stringOr(value, "note");
  usage.windows = kit::listOr<UsageWindow>(value, "windows", UsageWindow::tryParse);
  return usage;
}

UsageReport UsageReport::fromJson(const Json& value, const async::Clock& clock) {
  UsageReport report;
  report.usage = BotUsage::tryParse(kit::memberOrNull(value, "usage"));
  std::optional<int64_t> now = kit::asInt(kit::memberOrNull(value, "now"));
  // Only a server time that is a valid instant is kept; anything else counts as no time.
  report.serverNow = now && instantFromSeconds(*now) ? *now : clock.wallMs() / 1000;
  report.receivedAtMs = clock.monotonicMs();
  return report;
}

Instant UsageReport::now(const async::Clock& clock) const {
  int64_t passed = clock.monotonicMs() - receivedAtMs;
  return Instant(std::chrono::milliseconds(serverNow * 1000 + passed));
}

}  // namespace plimo
