#pragma once

// The SQL side of the device message store: applies write batches in one transaction each (with the
// page writes) and answers boot and history reads. Lives on the store worker's thread and uses the
// connection that the host opened; it does not own it.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "app/store/sqlite_db.h"
#include "app/store/store_batch.h"
#include "app/store/store_results.h"

namespace plimo::store {

class DeviceStoreWorker {
 public:
  explicit DeviceStoreWorker(SqliteDb& db) : _db(db) {}
  DeviceStoreWorker(const DeviceStoreWorker&) = delete;
  DeviceStoreWorker& operator=(const DeviceStoreWorker&) = delete;

  int64_t generation() const { return _generation; }
  void setGeneration(int64_t generation) { _generation = generation; }

  // Applies the operations and sync marks of one batch in one transaction, or nothing: on failure the
  // file and the ledgers are as before and the error goes on. A batch of another generation is a
  // no-operation (answers false).
  bool apply(const StoreBatch& batch);

  // Every chat row, and the newest windows of the first `windows` chats.
  StoreBoot boot(size_t windows = kStartWindows);
  std::optional<StoreWindow> readNewest(int64_t chat, const std::string& origin, int64_t limit);
  std::optional<StoreWindow> readBefore(int64_t chat, const std::string& origin, int64_t before, int64_t limit);
  std::optional<StoreWindow> readAround(int64_t chat, const std::string& origin, int64_t id, int64_t limit);
  std::optional<StoreWindow> readAfter(int64_t chat, const std::string& origin, int64_t after, int64_t limit);

  // The ledgers, which keep a page read before a local change from undoing that change.
  struct TouchKey {
    int64_t chat = 0;
    int64_t home = 0;
    int64_t id = 0;
    auto operator<=>(const TouchKey&) const = default;
  };
  struct Touch {
    int64_t seq = 0;
    TouchKind kind = TouchKind::blind;
    bool operator==(const Touch&) const = default;
  };
  const std::map<TouchKey, Touch>& touches() const { return _touches; }
  const std::map<std::string, int64_t>& goneFiles() const { return _goneFiles; }

  // Messages whose JSON cannot be stored (not an object, no integer "id") are skipped, never stored.
  static bool storable(const Json& message);
  // The "id" of a storable message.
  static int64_t idOf(const Json& message);

  using SqlArg = std::variant<int64_t, std::string, SqlNull>;

 private:
  void applyOp(const StoreOp& op);
  void applyOp(const HomesOp& op);
  void applyOp(const UsedAtOp& op);
  void applyOp(const ChatRowOp& op);
  void applyOp(const BlockOp& op);
  void applyOp(const ClampHomeOp& op);
  void applyOp(const DropHomeOp& op);
  void applyOp(const RehomeOp& op);
  void applyOp(const DropChatOp& op);
  void applyOp(const WipeChatOp& op);
  void applyOp(const TooLongOp& op);
  void applyOp(const PageOp& op);
  void applyOp(const TouchOp& op);
  void applyOp(const FilesGoneOp& op);
  void applyOp(const VoiceListenedOp& op);
  void applyOp(const ReactionOp& op);
  void applyOp(const DeleteOp& op);
  void applyOp(const PutOp& op);

  void write(int64_t chat, int64_t home, const Json& message, bool quotes);
  // SQL of a fixed text is prepared once per connection and cached; a text built for one list length
  // (IN lists of a slice) is prepared for its use only, or the cache would keep every length.
  enum class Shape { fixed, perLength };
  void setBody(const std::string& expression, const std::vector<SqlArg>& args, const std::string& condition,
               const std::vector<SqlArg>& conditionArgs, Shape shape = Shape::fixed);
  void patch(const char* opName, int64_t seq, int64_t chat, const std::string& origin, int64_t id,
             const std::string& expression, const std::vector<SqlArg>& args, const std::string& extraCondition = {});
  void touch(int64_t chat, int64_t home, int64_t id, int64_t seq, TouchKind kind);
  void setGoneFile(const std::string& file, int64_t seq);
  std::optional<int64_t> home(int64_t chat, const std::string& origin, const char* opName);
  void wipeChat(int64_t chat, bool secure);
  void saveMark(const std::string& origin, const StoreMark& mark);
  void afterCommit(const StoreBatch& batch);

  // Reads.
  std::optional<int64_t> readHome(int64_t chat, const std::string& origin);
  std::vector<Json> rows(int64_t chat, int64_t home, int64_t lo, int64_t hi, int64_t limit, bool newestFirst);
  StoreWindow window(int64_t chat, int64_t home, int64_t rangeLo, int64_t rangeHi, int64_t lo, int64_t hi,
                     std::vector<Json> messages);

  SqliteDb& _db;
  int64_t _generation = 0;
  int64_t _seq = 0;  // seq of the operation being applied
  int64_t _wallMs = 0;  // wall time of the batch being applied
  std::map<TouchKey, Touch> _touches;
  std::map<std::string, int64_t> _goneFiles;
  std::vector<std::function<void()>> _undo;
};

}  // namespace plimo::store
