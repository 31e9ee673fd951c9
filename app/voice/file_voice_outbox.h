#pragma once

// The durable store of unsent voice messages: a private folder with "index.json", which lists the
// entries in the order they were first saved, and one clip file per entry, named client id + "." +
// ext. The upload queue saves an entry here before it tries to send it and removes it once the
// message has gone, so a voice message survives a crash or a restart together with its audio.
//
// Every operation is a plain call on the loop's thread, so one runs only after the previous one has
// ended, whether that one succeeded or failed. The index is read from disk once and then kept in memory; each change rewrites the file
// whole ("index.json.new" flushed, then renamed over "index.json").

#include "app/async/clock.h"
#include "app/kit/json_read.h"
#include "app/voice/outbox_entry.h"
#include "app/voice/voice_outbox_store.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace plimo::voice {

class FileVoiceOutbox : public VoiceOutboxStore {
 public:
  // `folder`: the outbox's own folder ("voice-outbox" in the application's data folder), made
  // private on first use. `clipFolder`: where the recorder writes clips; the only place from which a
  // clip left half-moved by a crash is taken back in. Nothing touches the disk here.
  FileVoiceOutbox(std::filesystem::path folder, std::filesystem::path clipFolder, async::Clock& clock);

  // Every entry whose clip is in the folder, by ascending `seq`, each with `clipPath` and `size` set.
  // Finishes moves that a crash interrupted and removes leftovers (see the .cc). Throws when the folder
  // cannot be made private or listed, or when a needed index write fails.
  std::vector<OutboxEntry> load() override;

  // Stores or refreshes `entry` and moves its clip into the folder; afterwards `clipPath` names the
  // clip there. On failure the index no longer names the entry, `saved` turns false, the failure is
  // logged and thrown.
  void put(OutboxEntry& entry) override;

  // Forgets `entry` and deletes its clip; a clip already gone is no failure.
  void remove(const OutboxEntry& entry) override;

  // The index file could not be read in this run: it was set aside, and clips without an entry are
  // kept for the rest of the run, since they may belong to the entries it held.
  bool indexWasBad() const { return _indexWasBad; }

  const std::filesystem::path& folder() const { return _folder; }

 private:
  void ensureFolder();
  Json& index();
  void writeIndex();
  std::filesystem::path clipFileOf(const OutboxEntry& entry) const;
  bool insideClipFolder(const std::filesystem::path& path) const;
  void tidy(const std::vector<OutboxEntry>& kept);

  std::filesystem::path _folder;
  std::filesystem::path _clipFolder;
  async::Clock& _clock;
  bool _folderReady = false;
  // Client id -> entry object (with "from" while a move into the folder is pending), in the order
  // the ids were first stored.
  std::optional<Json> _index;
  bool _indexWasBad = false;
};

// Moves the clip `from` to `to` in one step; across file systems through a copy at `to` + ".part"
// (created exclusively, mode 0600) renamed over `to`, then deletes `from`. Throws on failure, leaving
// nothing under `to`.
void moveClip(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace plimo::voice
