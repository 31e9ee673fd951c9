#pragma once

// The application-side queue between the application state and the device message store. Every
// change the state wants on the device is recorded as one store operation with a running number; a
// flush takes them all as one StoreBatch with the servers' sync marks. A small mirror tells what the
// store will know once the queue is applied (each chat's server, which chats reach the live head), and
// fences keep a page that was asked for before a local change from being written after it.
//
// Main thread only. NoStoreRecorder stands in when there is no store.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/kit/json_read.h"
#include "app/store/store_batch.h"
#include "app/store/store_results.h"

namespace plimo {

// One page of history read from a server, as the reader hands it to the recorder.
struct StorePage {
  int64_t chat = 0;
  std::string home;  // the server origin the page came from
  PageKind kind = PageKind::newest;
  int64_t askedAt = 0;  // what ask() answered when the read was asked
  std::vector<Json> messages;
  std::optional<int64_t> after;
  std::optional<int64_t> before;
  bool hasNewer = false;
  bool hasOlder = false;
  bool live = false;
  int64_t sortDate = 0;
  std::optional<Json> summary;
  bool usedNow = false;
};

class StoreRecorder {
 public:
  // The current sync mark (or none) of every server origin the state knows.
  using MarksOf = std::function<std::map<std::string, std::optional<StoreMark>>()>;
  // Schedules the flush.
  using Changed = std::function<void()>;
  // Compared by identity only.
  using Holder = const void*;

  StoreRecorder(MarksOf marksOf, Changed changed);
  virtual ~StoreRecorder() = default;
  StoreRecorder(const StoreRecorder&) = delete;
  StoreRecorder& operator=(const StoreRecorder&) = delete;

  // ---- Mirror and state ----
  // Replaces the mirrored homes and the live-head set by those of the stored chats.
  virtual void load(const std::vector<StoreChat>& chats);
  virtual void reset();
  // The server the store holds the chat under, or none.
  virtual std::optional<std::string> storeHome(int64_t chat) const;
  virtual bool headLive(int64_t chat) const;
  // Set while the state restores chats from the store: rows and use times are not recorded then.
  virtual bool loading() const { return _loading; }
  virtual void setLoading(bool loading) { _loading = loading; }

  // ---- Recording ----
  virtual void homes(const ChatHomes& map);
  virtual void chatRow(int64_t chat, int64_t sortDate, const std::optional<Json>& summary,
                       const std::optional<std::string>& home = std::nullopt);
  virtual void usedAt(int64_t chat, int64_t time);
  // A message that does not read as a chat message is refused (logged) and never recorded.
  virtual void put(int64_t chat, const std::string& home, const Json& message, int64_t sortDate);
  virtual void deleteMessage(int64_t chat, const std::string& home, int64_t id);
  virtual void reaction(int64_t chat, const std::string& home, int64_t id, const std::optional<std::string>& reaction);
  virtual void voiceListened(int64_t chat, const std::string& home, int64_t id);
  virtual void filesGone(const std::vector<std::string>& ids);
  virtual void block(const std::vector<int64_t>& ids);
  virtual void unblockAllGroups();
  virtual void wipeChat(int64_t chat, bool secure = false);
  virtual void dropChat(int64_t chat);
  virtual void tooLong(int64_t chat, const std::string& home, bool known, const std::vector<int64_t>& stale = {});
  // True when the chat was moved to `home` (it was mirrored elsewhere or not at all).
  virtual bool confirmHome(int64_t chat, const std::string& home);
  virtual void dropHome(const std::string& origin, const std::optional<StoreMark>& mark);
  virtual void clampHome(const std::string& origin, const std::vector<int64_t>& chats);
  // A page with a message that does not read as a chat message is refused whole (logged).
  virtual void page(const StorePage& page);

  // ---- Fences and reads ----
  virtual int64_t ask();
  virtual void settle(int64_t askedAt);
  virtual bool mayWrite(int64_t chat, int64_t askedAt) const;
  virtual bool clampedSince(int64_t chat, int64_t askedAt) const;
  virtual void fenceChat(int64_t chat);
  virtual void clearAll();
  // The store was made anew and holds nothing: the chats and the homes map are written again as they
  // come (a chat's next operation brings its row), and nothing asked before is written.
  virtual void emptied();

  // ---- Marks ----
  virtual void hold(const std::string& origin, Holder holder);
  virtual void release(const std::string& origin, Holder holder);
  virtual std::vector<Holder> tookMark(const std::string& origin);
  virtual std::optional<StoreMark> fencedMark(const std::string& origin) const;

  // ---- Flush ----
  virtual std::optional<StoreBatch> take(int64_t generation);

  // For tests.
  int64_t seq() const { return _seq; }
  size_t queued() const { return _queue.size(); }

 protected:
  // For NoStoreRecorder.
  StoreRecorder() = default;

 private:
  void queue(StoreOp op);
  int64_t fence(int64_t chat);
  void pruneFences();
  std::optional<int64_t> lowWater() const;
  bool source(int64_t chat, const std::string& home, int64_t id, TouchKind kind, int64_t sortDate = 0);

  MarksOf _marksOf;
  Changed _changed;
  int64_t _seq = 0;
  bool _loading = false;
  std::vector<StoreOp> _queue;
  std::map<int64_t, std::string> _mirror;
  std::set<int64_t> _liveHeads;
  std::map<int64_t, int64_t> _chatFences;
  std::map<std::string, int64_t> _homeFences;
  std::map<int64_t, int64_t> _clamps;
  int64_t _clearFence = 0;
  std::map<std::string, std::optional<StoreMark>> _fencedMarks;
  std::map<std::string, std::vector<Holder>> _holds;
  std::map<int64_t, int64_t> _asks;
  std::optional<ChatHomes> _lastHomes;
};

// Records nothing: used when the device has no message store.
class NoStoreRecorder : public StoreRecorder {
 public:
  NoStoreRecorder() = default;

  void load(const std::vector<StoreChat>&) override {}
  void reset() override {}
  std::optional<std::string> storeHome(int64_t) const override { return std::nullopt; }
  bool headLive(int64_t) const override { return false; }
  bool loading() const override { return _loadingFlag; }
  void setLoading(bool loading) override { _loadingFlag = loading; }
  void homes(const ChatHomes&) override {}
  void chatRow(int64_t, int64_t, const std::optional<Json>&, const std::optional<std::string>& = std::nullopt) override {}
  void usedAt(int64_t, int64_t) override {}
  void put(int64_t, const std::string&, const Json&, int64_t) override {}
  void deleteMessage(int64_t, const std::string&, int64_t) override {}
  void reaction(int64_t, const std::string&, int64_t, const std::optional<std::string>&) override {}
  void voiceListened(int64_t, const std::string&, int64_t) override {}
  void filesGone(const std::vector<std::string>&) override {}
  void block(const std::vector<int64_t>&) override {}
  void unblockAllGroups() override {}
  void wipeChat(int64_t, bool = false) override {}
  void dropChat(int64_t) override {}
  void tooLong(int64_t, const std::string&, bool, const std::vector<int64_t>& = {}) override {}
  bool confirmHome(int64_t, const std::string&) override { return false; }
  void dropHome(const std::string&, const std::optional<StoreMark>&) override {}
  void clampHome(const std::string&, const std::vector<int64_t>&) override {}
  void page(const StorePage&) override {}
  int64_t ask() override { return 0; }
  void settle(int64_t) override {}
  bool mayWrite(int64_t, int64_t) const override { return false; }
  bool clampedSince(int64_t, int64_t) const override { return false; }
  void fenceChat(int64_t) override {}
  void clearAll() override {}
  void emptied() override {}
  void hold(const std::string&, Holder) override {}
  void release(const std::string&, Holder) override {}
  std::vector<Holder> tookMark(const std::string&) override { return {}; }
  std::optional<StoreMark> fencedMark(const std::string&) const override { return std::nullopt; }
  std::optional<StoreBatch> take(int64_t) override { return std::nullopt; }

 private:
  bool _loadingFlag = false;
};

}  // namespace plimo
