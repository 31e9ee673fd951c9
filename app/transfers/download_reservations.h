#pragma once

// The paths that running downloads hold, so that no two jobs write one path and no sweep removes a
// file in use. Every download manager that writes into the same folders must share one set: their
// owner makes it and hands it to each (a manager without one keeps its own).

#include <filesystem>
#include <set>
#include <string>

namespace plimo {

class DownloadReservations {
 public:
  // The ".part" file that a download to `target` writes first.
  static std::filesystem::path partPathOf(const std::filesystem::path& target);

  bool holds(const std::filesystem::path& path) const { return _paths.count(path.string()) > 0; }
  void hold(const std::filesystem::path& path) { _paths.insert(path.string()); }
  void release(const std::filesystem::path& path) { _paths.erase(path.string()); }

  // A target is held with its ".part" file.
  bool holdsTarget(const std::filesystem::path& target) const;
  void holdTarget(const std::filesystem::path& target);
  void releaseTarget(const std::filesystem::path& target);

 private:
  std::set<std::string> _paths;
};

}  // namespace plimo
