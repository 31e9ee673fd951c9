#pragma once

// Clip files: where a take is recorded and stays while the person listens back, until the outbox
// moves it into its own folder or the take is thrown away. The folder is private to the user (never
// a fixed name in the shared temporary folder, where someone else could plant it first).
//
// A deletion is retried; one that keeps failing leaves a marker (the clip's path + ".delete") so the
// sweep at the next start finishes it. A marker never outlives a successful deletion of its clip.

#include "app/async/clock.h"
#include "app/async/task.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace plimo::voice {

// "voice" in the application's cache folder.
std::filesystem::path defaultVoiceClipFolder();

// The deletions and the sweep are coroutines that use this object: it must outlive them (the
// application keeps one for the whole run).
class VoiceClipFiles {
 public:
  VoiceClipFiles(std::filesystem::path folder, async::Clock& clock);

  const std::filesystem::path& folder() const { return _folder; }

  // folder/<clipId>.<ext>, making the folder private first. Throws when the folder is refused or the
  // id or extension could name anything but a file in it.
  std::filesystem::path clipPath(std::string_view clipId, std::string_view ext) const;

  // Writes a whole new clip (never over an existing file) with mode 0600 and flushes it. Throws.
  void write(const std::filesystem::path& path, std::string_view bytes) const;
  // The whole clip. Throws.
  std::string read(const std::filesystem::path& path) const;
  // Bytes of the clip, or -1 on any failure.
  int64_t size(const std::filesystem::path& path) const;

  // Deletes the clip: up to three attempts, 50 ms then 100 ms apart; after the last failure it leaves
  // the marker. A clip already gone counts as deleted. Never fails.
  async::Task<void> remove(std::filesystem::path path);

  // Once at start, not awaited by it: finishes marked deletions (young clips included) and deletes
  // unmarked clips older than a day. Never fails.
  async::Task<void> sweep();

 private:
  void clearMarker(const std::filesystem::path& path) const;
  void leaveMarker(const std::filesystem::path& path) const;

  std::filesystem::path _folder;
  async::Clock& _clock;
};

}  // namespace plimo::voice
