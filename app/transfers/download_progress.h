#pragma once

// The progress of one download, and the observable value views watch it through.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/async/observable_value.h"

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

// The download's progress as views watch it.
using DownloadProgressNotifier = async::ObservableValue<DownloadProgress>;

}  // namespace plimo

template <>
struct std::hash<plimo::DownloadProgress> {
  size_t operator()(const plimo::DownloadProgress& p) const noexcept;
};
