#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/dev_service/http_types.h"

namespace plimo::dev {

// What the service saw: HTTP requests, live socket handshakes and frames that clients sent on
// their sockets. One sequence number runs through all three so tests can order them. Control
// requests are never logged.
class RequestLog {
 public:
  // Request bodies are kept up to this size; "body_bytes" always gives the full size.
  static constexpr size_t kBodyLimit = 1 << 20;

  int64_t addRequest(const Request& request);
  void setStatus(int64_t seq, unsigned status);
  // How the answer ended: written whole, or cut off (the client went away, or a drop).
  void setEnded(int64_t seq, bool complete);

  int64_t addHandshake(const Request& request, const std::vector<std::string>& protocols);
  void setHandshakeOutcome(int64_t seq, unsigned status, bool accepted, int64_t account);

  void addFrame(int64_t socket, int64_t account, const std::string& text, bool binary);

  Json requests() const;
  Json handshakes() const;
  Json frames() const;
  void clear();

 private:
  static Json _headersJson(const HeaderList& headers);
  static Json* _find(std::vector<Json>& list, int64_t seq);

  int64_t _nextSeq = 1;
  std::vector<Json> _requests;
  std::vector<Json> _handshakes;
  std::vector<Json> _frames;
};

}  // namespace plimo::dev
