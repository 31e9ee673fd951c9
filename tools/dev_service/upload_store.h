#pragma once

// Resumable uploads: reservations on a chat, the upload URL that takes byte ranges under an upload
// ticket, and the receipt of a complete upload. Kept beside the world through Model::extra.
//
//   POST <chat path>/uploads {"name", "size", "mime", "kind"}   → {"upload_id", "url", "ticket", "chunk"}
//   POST <chat path>/uploads/{id}/ticket {}                     → the same, with a fresh ticket
//   HEAD /api/v1/uploads/{id}   Authorization: PLIMO-Upload <t>  → 200, "Upload-Offset: <bytes held>"
//   PUT  /api/v1/uploads/{id}   Content-Range: bytes a-b/size    → {"offset"} and, once whole, {"receipt"}
//
// Control: GET /_control/uploads; POST /_control/uploads/settings {"chunk" (any JSON, null leaves it
// out), "ticket_ttl_ms", "reservations_left" (after that many the store answers 404; null: no end)}; POST /_control/uploads/{id} {"offset"} keeps only that many bytes (what a
// server holds after a connection broke mid-chunk); POST /_control/files {"account", "peer", "name",
// "mime", "text" or "size"} stores a file in the person chat of the two accounts and answers {"id",
// "size"} (its bytes: "text", or `size` bytes of a fixed pattern).
// POST /_control/accounts/{id}/limits {"file_bytes", "store"} sets what the account answer's "limits"
// say: the largest file, and a file store (an object with "url") or none (null).

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "tools/dev_service/http_types.h"

namespace plimo::dev {

class Model;

struct UploadRecord {
  std::string id;
  int64_t account = 0;
  int64_t chat = 0;  // the model's chat key
  std::string name;
  std::string mime;
  std::string kind;
  int64_t size = 0;
  std::string bytes;  // what the server holds: the first `offset` bytes
  int64_t offset = 0;
  std::string ticket;
  int64_t ticketExpiryMs = 0;
  std::string receipt;  // "" until complete
};

struct UploadStore {
  std::map<std::string, UploadRecord> uploads;
  std::map<std::string, std::string> receipts;  // receipt → upload id
  // The "chunk" of the next reservation and ticket answers; null leaves it out.
  Json chunk = 1048576;
  int64_t ticketLifetimeMs = 600000;
  // How many more reservations are taken before the store answers 404; none: no end.
  std::optional<int64_t> reservationsLeft;
};

// The complete upload that a receipt names, or null.
const UploadRecord* uploadByReceipt(Model& model, const std::string& receipt);

// The bytes of the demo files that POST /_control/files makes of a size: byte i is (i * 7 + 3) % 251.
std::string patternBytes(int64_t size);

}  // namespace plimo::dev
