#pragma once

// The store operations that the application records and the batch that carries them to the store
// worker. Everything here is a plain value: a batch is moved to the worker thread whole and never
// touched by the recorder again.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/kit/json_read.h"

namespace plimo {

// The sync position of one server origin as the store keeps it.
struct StoreMark {
  std::string epoch;
  int64_t pts = 0;
  bool operator==(const StoreMark&) const = default;
};

enum class PageKind { newest, before, around, newer };
// blind: the store does not hold the message's current state; gone: deleted locally;
// row: the stored row was changed locally (the worker's own kind).
enum class TouchKind { blind, gone, row };

// Chat id to server origin ("" is the home server).
using ChatHomes = std::map<int64_t, std::string>;

// Every operation carries `seq`, the recorder's running number when it was recorded. Server origins
// are texts ("" for the home server); message and summary bodies are the records' JSON objects.
struct HomesOp {
  static constexpr const char* kName = "HomesOp";
  int64_t seq = 0;
  ChatHomes homes;
};

struct UsedAtOp {
  static constexpr const char* kName = "UsedAtOp";
  int64_t seq = 0;
  int64_t chat = 0;
  int64_t usedAt = 0;
};

struct ChatRowOp {
  static constexpr const char* kName = "ChatRowOp";
  int64_t seq = 0;
  int64_t chat = 0;
  std::optional<std::string> home;  // none keeps the stored home
  std::optional<Json> summary;      // none keeps the stored summary
  int64_t sortDate = 0;
};

struct BlockOp {
  static constexpr const char* kName = "BlockOp";
  int64_t seq = 0;
  std::vector<int64_t> senders;
};

struct ClampHomeOp {
  static constexpr const char* kName = "ClampHomeOp";
  int64_t seq = 0;
  std::string home;
};

struct DropHomeOp {
  static constexpr const char* kName = "DropHomeOp";
  int64_t seq = 0;
  std::string home;
};

struct RehomeOp {
  static constexpr const char* kName = "RehomeOp";
  int64_t seq = 0;
  int64_t chat = 0;
  std::string home;
};

struct DropChatOp {
  static constexpr const char* kName = "DropChatOp";
  int64_t seq = 0;
  int64_t chat = 0;
};

struct WipeChatOp {
  static constexpr const char* kName = "WipeChatOp";
  int64_t seq = 0;
  int64_t chat = 0;
  bool secure = false;
};

struct TooLongOp {
  static constexpr const char* kName = "TooLongOp";
  int64_t seq = 0;
  int64_t chat = 0;
  std::string home;
  std::vector<int64_t> stale;
};

struct PageOp {
  static constexpr const char* kName = "PageOp";
  int64_t seq = 0;
  int64_t chat = 0;
  int64_t askedAt = 0;
  std::string home;
  PageKind kind = PageKind::newest;
  std::vector<Json> messages;  // ascending ids
  std::optional<int64_t> before;
  std::optional<int64_t> after;
  bool hasOlder = false;
  bool hasNewer = false;
  bool live = false;
  bool usedNow = false;  // a new chat row is used at the batch's wall time, else at sortDate
  std::optional<Json> summary;
  int64_t sortDate = 0;
};

struct TouchOp {
  static constexpr const char* kName = "TouchOp";
  int64_t seq = 0;
  int64_t chat = 0;
  int64_t id = 0;
  std::string home;
  TouchKind kind = TouchKind::blind;
};

struct FilesGoneOp {
  static constexpr const char* kName = "FilesGoneOp";
  int64_t seq = 0;
  std::vector<std::string> files;
};

struct VoiceListenedOp {
  static constexpr const char* kName = "VoiceListenedOp";
  int64_t seq = 0;
  int64_t chat = 0;
  int64_t id = 0;
  std::string home;
};

struct ReactionOp {
  static constexpr const char* kName = "ReactionOp";
  int64_t seq = 0;
  int64_t chat = 0;
  int64_t id = 0;
  std::string home;
  std::optional<std::string> reaction;  // none stores a JSON null
};

struct DeleteOp {
  static constexpr const char* kName = "DeleteOp";
  int64_t seq = 0;
  int64_t chat = 0;
  int64_t id = 0;
  std::string home;
};

struct PutOp {
  static constexpr const char* kName = "PutOp";
  int64_t seq = 0;
  int64_t chat = 0;
  std::string home;
  Json message;
};

using StoreOp = std::variant<HomesOp, UsedAtOp, ChatRowOp, BlockOp, ClampHomeOp, DropHomeOp, RehomeOp, DropChatOp,
                             WipeChatOp, TooLongOp, PageOp, TouchOp, FilesGoneOp, VoiceListenedOp, ReactionOp,
                             DeleteOp, PutOp>;

int64_t seqOf(const StoreOp& op);
const char* nameOf(const StoreOp& op);

// One flush of the recorder.
struct StoreBatch {
  int64_t generation = 0;
  std::vector<StoreOp> ops;
  std::map<std::string, StoreMark> marks;  // origin to mark; only origins not held
  std::optional<int64_t> lowWater;         // smallest seq of a read still outstanding
  int64_t wallMs = 0;                      // the application's wall time when it handed the batch over
};

}  // namespace plimo
