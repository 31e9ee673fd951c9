/*
 * Converts the avatar catalogue between JSON and records and answers small queries on it. Reading
 * gathers both lists, the season and the version into a local record inside one try block, so a
 * failure anywhere yields no partial catalogue. The entity tag and fetch time travel beside the
 * JSON as arguments on the way in, but are written into it on the way out.
 */
#include "app/records/avatar_catalog.h"

#include <stdexcept>
#include <utility>

// The two shape errors the catalogue names itself ("not a string", "season") are FormatErrors and
// pass through; any other failure of the read is reported with the catalogue's prefix.

namespace plimo {
namespace {

std::string text(const Json& entry, const char* key) {
  const Json* value = kit::member(entry, key);
  if (value == nullptr || !value->is_string()) throw FormatError("not a string");
  return value->get<std::string>();
}

// Returns a reference into `value`, which must stay alive while the list is walked. For a missing
// "sets" the caller finally sees "avatar catalogue: sets: expected list".
const Json& list(const Json& value, const char* key) {
  const Json* member = kit::member(value, key);
  if (member == nullptr || !member->is_array()) throw std::runtime_error(std::string(key) + ": expected list");
  return *member;
}

// A numeric version is kept as its JSON text, so 3 becomes "3"; missing or null gives "", and a
// boolean, list or object fails the read.
std::string versionText(const Json& value) {
  const Json* version = kit::member(value, "version");
  if (version == nullptr || version->is_null()) return "";
  if (version->is_string()) return version->get<std::string>();
  if (version->is_number()) return kit::dumpJson(*version);
  throw std::runtime_error("version: expected text");
}

}  // namespace

AvatarCatalog AvatarCatalog::fromJson(const Json& value, std::string etag, std::optional<int64_t> fetchedAtMs) {
  AvatarCatalog catalog;
  try {
    if (!value.is_object()) throw std::runtime_error("expected object");
    for (const Json& entry : list(value, "presets")) {
      // The values fill the struct by position. All five are strings, so a changed field order in
      // AvatarPreset would still compile and silently mix them up.
      catalog.presets.push_back(AvatarPreset{text(entry, "id"), text(entry, "vi"), text(entry, "en"),
                                             text(entry, "group"), text(entry, "set")});
    }
    for (const Json& entry : list(value, "sets")) {
      catalog.sets.push_back(AvatarSet{text(entry, "id"), text(entry, "vi"), text(entry, "en"), text(entry, "for")});
    }
    if (const Json* season = kit::member(value, "season"); season != nullptr && !season->is_null()) {
      if (!season->is_string()) throw FormatError("season");
      catalog.season = season->get<std::string>();
    }
    catalog.version = versionText(value);
  } catch (const FormatError&) {
    throw;
  } catch (const std::exception& e) {
    throw FormatError(std::string("avatar catalogue: ") + e.what());
  }
  // Taken from the arguments alone: "etag" and "fetched_at" inside a cached form are ignored here,
  // so whoever restores one must extract and pass them.
  catalog.etag = std::move(etag);
  catalog.fetchedAtMs = fetchedAtMs;
  return catalog;
}

Json AvatarCatalog::toJson() const {
  Json presetList = Json::array();
  for (const AvatarPreset& p : presets) {
    presetList.push_back(Json{{"id", p.id}, {"vi", p.vi}, {"en", p.en}, {"group", p.group}, {"set", p.set}});
  }
  Json setList = Json::array();
  for (const AvatarSet& s : sets) {
    setList.push_back(Json{{"id", s.id}, {"vi", s.vi}, {"en", s.en}, {"for", s.forWhom}});
  }
  Json out = Json::object();
  out["version"] = version;
  out["presets"] = std::move(presetList);
  out["sets"] = std::move(setList);
  // An absent season is written as null, which fromJson reads back as none.
  out["season"] = season ? Json(*season) : Json(nullptr);
  out["etag"] = etag;
  out["fetched_at"] = fetchedAtMs ? Json(*fetchedAtMs) : Json(nullptr);
  return out;
}

AvatarCatalog AvatarCatalog::seenAt(int64_t nowMs) const {
  AvatarCatalog copy = *this;
  copy.fetchedAtMs = nowMs;
  return copy;
}

std::vector<AvatarPreset> AvatarCatalog::ofSet(std::string_view setId) const {
  std::vector<AvatarPreset> out;
  for (const AvatarPreset& p : presets) {
    if (p.set == setId) out.push_back(p);
  }
  return out;
}

}  // namespace plimo
