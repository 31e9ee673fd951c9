#pragma once

// One page of message search results from one server. Strict: a value of the wrong kind fails the
// whole page with FormatError.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/kit/json_read.h"
#include "app/records/chat_message.h"

namespace plimo {

struct SearchHit {
  int64_t chat = 0;
  std::string kind;    // the chat's kind; "group" marks a group chat
  std::string server;  // origin of the server that answered
  ChatMessage message;
  std::string field;    // which part matched; "voice" (a transcript) and "file" (a file name) are special
  std::string snippet;  // the text to show, with the matched words in it
  // Matched ranges of `snippet`: start and length in UTF-16 code units.
  std::vector<std::pair<int64_t, int64_t>> hl;
  std::optional<std::string> senderName;  // for messages that carry a sender

  static SearchHit fromJson(const Json& value, const std::string& server);

  friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

struct SearchPage {
  std::vector<SearchHit> results;
  std::optional<std::string> next;  // cursor of the next page; none on the last page
  std::optional<int64_t> total;     // sent when the count was asked
  bool totalCapped = false;         // `total` is a lower bound
  bool building = false;            // the server is still building its index
  bool timeout = false;             // the server stopped before the end

  static SearchPage fromJson(const Json& value, const std::string& server);

  friend bool operator==(const SearchPage&, const SearchPage&) = default;
};

}  // namespace plimo
