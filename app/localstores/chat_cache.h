#pragma once

// The JSON chat cache: per server origin and user, one snapshot of the signed-in state (chat list,
// the last messages of each chat, sync marks, chat homes, whether older history exists), shown at
// start before the server answers.
//
// A snapshot is bounded (200 chats, 60 messages per chat, 8388608 bytes of text), encoded and hashed
// on a short-lived thread of its own, written through a temporary file that replaces the target in
// one step (folders 0700, files 0600 from creation), and not written at all when its bytes did not
// change since the last write of this run. Writes and wipes run one after the other in call order;
// reads and lastUserId wait behind them.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/kit/json_read.h"
#include "app/records/chat_message.h"
#include "app/records/chat_summary.h"
#include "app/records/sync_mark.h"

namespace plimo {

struct ChatCacheData {
  static constexpr int kVersion = 1;
  static constexpr size_t kMaxChats = 200;
  static constexpr size_t kMaxMessagesPerChat = 60;
  static constexpr size_t kMaxBytes = 8388608;

  int64_t user = 0;
  std::string origin;  // the account's home origin (the server's base URL as text)
  std::vector<ChatSummary> chats;
  std::map<int64_t, std::vector<ChatMessage>> messages;
  std::map<std::string, SyncMark> marks;  // by origin
  std::map<int64_t, std::string> homes;  // chat id → origin; "" is the home server
  std::map<int64_t, bool> hasOlder;

  // The whole snapshot, unbounded: "v", "user", "origin", "chats", "messages", "marks", "homes",
  // "hasOlder".
  Json toJson() const;
  // None unless the object has "v" 1, the expected user and origin, and well-formed "chats",
  // "messages", "marks" and "homes" ("hasOlder" may be missing).
  static std::optional<ChatCacheData> fromJson(const Json& json, const std::string& origin, int64_t user);

  // The text that is written: the 200 chats with the newest last messages, each with its 60
  // highest-id messages, rows dropped from the end until the text fits in kMaxBytes.
  std::string encodeBounded() const;
};

class ChatCache {
 public:
  virtual ~ChatCache() = default;
  // The snapshot of the user at the origin, or none; never fails.
  virtual async::Task<std::optional<ChatCacheData>> read(int64_t user, std::string origin) = 0;
  // Completes when the write has ended; never fails.
  virtual async::Task<void> write(ChatCacheData snapshot) = 0;
  // Completes when the cache is empty; the file cache passes a failure on.
  virtual async::Task<void> wipe() = 0;
  // The user last written for the origin, or none.
  virtual async::Task<std::optional<int64_t>> lastUserId(std::string origin) = 0;
};

// The cache files under `root`: one folder per origin (the first 16 hexadecimal digits of the
// origin's SHA-256), holding "<user>.json" and "last-user".
class FileChatCache final : public ChatCache {
 public:
  explicit FileChatCache(std::filesystem::path root);
  ~FileChatCache() override;
  FileChatCache(const FileChatCache&) = delete;
  FileChatCache& operator=(const FileChatCache&) = delete;

  async::Task<std::optional<ChatCacheData>> read(int64_t user, std::string origin) override;
  async::Task<void> write(ChatCacheData snapshot) override;
  async::Task<void> wipe() override;
  async::Task<std::optional<int64_t>> lastUserId(std::string origin) override;

  const std::filesystem::path& root() const;
  // Where the snapshots lie, for tests that look at the files.
  std::filesystem::path originFolder(const std::string& origin) const;  // test seam
  std::filesystem::path snapshotFile(const std::string& origin, int64_t user) const;  // test seam

  struct State;

 private:
  std::shared_ptr<State> _state;
};

// Bounded texts in memory; encoded on the caller's thread.
class MemoryChatCache final : public ChatCache {
 public:
  async::Task<std::optional<ChatCacheData>> read(int64_t user, std::string origin) override;
  async::Task<void> write(ChatCacheData snapshot) override;
  async::Task<void> wipe() override;
  async::Task<std::optional<int64_t>> lastUserId(std::string origin) override;

 private:
  std::map<std::string, std::map<int64_t, std::string>> _texts;
  std::map<std::string, int64_t> _lastUser;
};

// "plimochat/cache" under the data base ($XDG_DATA_HOME when absolute, else $HOME/.local/share).
// The device message store keeps its files in the same folders.
std::filesystem::path chatCacheDir();
// The application's cache: the file cache in chatCacheDir().
std::unique_ptr<ChatCache> chatCache();

}  // namespace plimo
