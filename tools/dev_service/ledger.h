#pragma once

// The ledger of texts and files the service received with a client id: per chat, in the order first
// received, each client id once with how often it came again. A test reads it to prove that every
// text and file arrived exactly once and in order, whatever the network did to the answers.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/dev_service/http_types.h"

namespace plimo::dev {

struct Services;

struct LedgerEntry {
  std::string clientId;
  std::string text;
  int64_t sender = 0;
  int64_t message = 0;
  // A file message's file name and album ("" for a text and for a file outside an album).
  std::string file;
  std::string album;
  // Sends of the same client id after the first (answered with the message already made).
  int repeats = 0;
};

class Ledger {
 public:
  // `chat` is the service's own chat id.
  void record(int64_t chat, int64_t sender, const std::string& clientId, const std::string& text, int64_t message);
  // A file message (its caption as the text); a file of a repeated client id counts as a repeat.
  void recordFile(int64_t chat, int64_t sender, const std::string& clientId, const Json& message);
  void clear() { _chats.clear(); }
  // {"chats": [{"chat", "members", "entries": [{"client_id", "text", "from", "message", "repeats"}]}]};
  // a file's entry also has "file" and "album".
  Json toJson(Services& services) const;

 private:
  std::map<int64_t, std::vector<LedgerEntry>> _chats;
};

Ledger& ledgerOf(Services& services);

}  // namespace plimo::dev
