#pragma once

// The progress of one download as views watch it: a value and a notifier that tells its listeners
// when the value changes (setting an equal value tells nobody).

#include <sigc++/signal.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace plimo {

enum class DownloadPhase { waiting, running, done, failed, cancelled };

struct DownloadProgress {
  DownloadPhase phase = DownloadPhase::waiting;
  int64_t received = 0;
  // 0 when unknown.
  int64_t total = 0;
  // "" when none.
  std::string error;

  // received / total clamped to 0..1; none while the total is unknown (below 1).
  std::optional<double> fraction() const;

  friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
};

class DownloadProgressNotifier {
 public:
  DownloadProgressNotifier() = default;
  DownloadProgressNotifier(const DownloadProgressNotifier&) = delete;
  DownloadProgressNotifier& operator=(const DownloadProgressNotifier&) = delete;

  const DownloadProgress& value() const { return _value; }
  // Stores `value` and notifies when it differs from the held one.
  void set(DownloadProgress value);
  // Called with the new value after each change, on the UI loop.
  sigc::signal<void(const DownloadProgress&)>& changed() { return _changed; }

 private:
  DownloadProgress _value;
  sigc::signal<void(const DownloadProgress&)> _changed;
};

}  // namespace plimo

template <>
struct std::hash<plimo::DownloadProgress> {
  size_t operator()(const plimo::DownloadProgress& p) const noexcept;
};
