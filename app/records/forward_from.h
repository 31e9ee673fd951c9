#pragma once

// Where a forwarded message came from; the bubble names it in "Chuyển tiếp từ {name}".

#include <cstdint>
#include <optional>
#include <string>

#include "app/kit/json_read.h"
#include "app/records/instant.h"

namespace plimo {

struct ForwardFrom {
  int64_t id = 0;  // the origin's id, 0 when not given
  std::string name;
  std::string kind;             // the origin's kind as the server names it
  std::optional<Instant> date;  // when the forwarded message was first sent
  bool deleted = false;         // the origin's account was deleted

  // None for a value that is not an object; otherwise never fails. "id" is an integer, or a number
  // cut toward zero, else 0; "date" a number of seconds above 0 (fractions allowed), else none.
  static std::optional<ForwardFrom> tryParse(const Json& value);
  // "id", "name", "kind", then "date" in whole seconds only when set, then "deleted": true only when
  // set.
  Json toJson() const;

  // The deleted-account text for a deleted origin, else the name.
  std::string shownName() const;

  friend bool operator==(const ForwardFrom&, const ForwardFrom&) = default;
};

}  // namespace plimo
