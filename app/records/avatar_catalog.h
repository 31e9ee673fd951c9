#pragma once

// The catalogue of preset avatars: ready-made pictures chosen by id ("preset:" + id), grouped into
// sets and editor sections. The server's catalogue replaces the built-in one once it is known.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/kit/json_read.h"

namespace plimo {

struct AvatarPreset {
  std::string id;
  std::string vi;
  std::string en;
  std::string group;  // the editor section that shows it
  std::string set;    // the id of its set

  friend bool operator==(const AvatarPreset&, const AvatarPreset&) = default;
};

struct AvatarSet {
  std::string id;
  std::string vi;
  std::string en;
  std::string forWhom;  // "all", or "group" for pictures meant for groups (JSON "for")

  friend bool operator==(const AvatarSet&, const AvatarSet&) = default;
};

struct AvatarCatalog {
  std::vector<AvatarPreset> presets;  // in the server's order
  std::vector<AvatarSet> sets;        // in the server's order
  std::optional<std::string> season;  // the set in season, put forward by the editor
  std::string version;
  std::string etag;                      // the entity tag of the answer it came from
  std::optional<int64_t> fetchedAtMs;    // last fetch or confirmation, ms since the epoch

  // The catalogue used until the server's is known: six sets, 160 presets.
  static const AvatarCatalog& builtIn();

  // Reads the server's answer (or the cached form). Throws FormatError: "not a string" for a
  // preset or set member that is not text, "season" for a season that is neither text nor null,
  // anything else as "avatar catalogue: " and the reason.
  static AvatarCatalog fromJson(const Json& value, std::string etag, std::optional<int64_t> fetchedAtMs);
  // The cached form: "version", "presets", "sets", "season", "etag", "fetched_at" (ms or null).
  Json toJson() const;
  AvatarCatalog seenAt(int64_t nowMs) const;
  // The presets of one set, in catalogue order.
  std::vector<AvatarPreset> ofSet(std::string_view setId) const;

  friend bool operator==(const AvatarCatalog&, const AvatarCatalog&) = default;
};

// One answer of the catalogue request.
struct AvatarCatalogAnswer {
  std::optional<Json> body;  // none when the server said "not modified"
  std::string etag;          // the answer's entity tag; the sent one when not modified
};

}  // namespace plimo
