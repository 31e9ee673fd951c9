#pragma once

// The pending texts of one account on one server: texts sent with retries allowed that the server
// has not confirmed yet, kept in the device key-value store so that after a restart they can be shown
// again and confirmed. The whole list is saved after every change; at most the 50 newest are kept.
//
// Stored under "plimochat.pending_texts.v1.<origin as a URI component>.<account id>" as a JSON array,
// oldest first.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/async/task.h"
#include "app/async/work_queue.h"
#include "app/kit/json_read.h"
#include "app/localstores/local_store.h"
#include "app/records/instant.h"

namespace plimo {

// A date and time on the local clock, without a zone, to the microsecond.
using LocalDateTime = std::chrono::local_time<std::chrono::microseconds>;

// "2026-03-05T14:07:09.250", with three more digits when the microseconds are not zero; years
// outside 0..9999 take a sign and six digits ("-000001-...", "+010000-...").
std::string formatLocalDateTime(LocalDateTime t);
// Reads an ISO 8601 date-time: a date ("2026-03-05" or "20260305", years of four to six digits with
// an optional sign) optionally followed by "T" or " " and a time ("14:07", "14:07:09", with a
// fraction after "." or ","), optionally followed by "Z" or an offset ("+07:00", "+0700", "+07").
// A time with a zone is converted to the local clock. None for anything else, or a field out of range.
std::optional<LocalDateTime> parseLocalDateTime(std::string_view text);
// Between instants and the local clock of this device (its time zone, with daylight saving).
LocalDateTime localFromInstant(Instant t);
Instant instantFromLocal(LocalDateTime t);

struct PendingText {
  int64_t chat = 0;
  std::string clientId;  // not empty
  std::string text;
  LocalDateTime date{};  // the staged message's date
  std::optional<int64_t> replyTo;
  std::string epoch;  // the home sync position when sent; "" and no pts when there was none
  std::optional<int64_t> pts;
  bool mayHaveArrived = true;  // the server may already have received it
  bool person = false;  // the chat is a person chat

  // "chat", "client_id", "text", "date"; "reply_to", "epoch", "pts" when set; "may_have_arrived":
  // false only when false; "p": true only when true.
  Json toJson() const;
  // None unless the element is well formed (see the key table of toJson).
  static std::optional<PendingText> fromJson(const Json& value);

  friend bool operator==(const PendingText&, const PendingText&) = default;
};

class PendingTexts {
 public:
  static constexpr size_t kMaxTexts = 50;

  // `baseUrl`: the home server's base address. The store must outlive the saves of this object.
  PendingTexts(LocalStore& store, std::string_view baseUrl);

  // "plimochat.pending_texts.v1." + encoded origin + "." + account id.
  std::string keyFor(int64_t accountId) const;

  // Stores the newest 50 texts (by date; equal dates keep their order) behind the previous save.
  async::Task<void> save(int64_t accountId, std::vector<PendingText> texts);
  // The stored texts, oldest first, at most 50, after every save asked before; never fails.
  async::Task<std::vector<PendingText>> load(int64_t accountId);

  // The newest `kMaxTexts`, oldest first; a stable order for equal dates.
  static std::vector<PendingText> newest(std::vector<PendingText> texts);

 private:
  LocalStore* _store;
  std::string _encodedOrigin;
  async::WorkQueue _saves;
};

}  // namespace plimo
