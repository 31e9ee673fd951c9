#pragma once

// A person's full profile and presence. Both readers never fail.

#include <cstdint>
#include <optional>
#include <string>

#include "app/kit/json_read.h"
#include "app/records/instant.h"

namespace plimo {

struct PersonStatus {
  bool online = false;
  bool hidden = false;  // the person hides the exact time
  std::optional<Instant> lastSeen;
  bool known = false;  // the server sent a status at all

  // The status of a person the server said nothing about.
  static PersonStatus empty() { return {}; }

  // A value that is not an object gives the empty status; "last_seen" counts when it is a number of
  // seconds above 0 (fractions allowed).
  static PersonStatus fromJson(const Json& value);
  // Null for the empty status; else "online" and "hidden" (each only when set) and "last_seen" in
  // whole seconds, 0 when none.
  Json toJson() const;

  friend bool operator==(const PersonStatus&, const PersonStatus&) = default;
};

struct PersonInfo {
  int64_t id = 0;
  std::string username;
  std::string name;
  std::string avatar;
  std::string about;
  std::string alias;  // the user's own name for this contact
  bool contact = false;
  bool blocked = false;
  bool stranger = false;
  bool needsUpdate = false;  // the person's app must be updated before it can read new messages
  bool deleted = false;      // the account was deleted
  bool canCall = false;
  bool partial = false;  // the profile is incomplete
  PersonStatus status;

  // Never fails: "id" by the integer-or-cut rule, texts "" unless text ("name" falls back to the user
  // name), flags true only when exactly true. A value that is not an object reads as an empty person.
  static PersonInfo fromJson(const Json& value);
  // "id", "username", "name", "avatar", "about", "kind" ("person"), "alias", "contact", "blocked",
  // "stranger", "needs_update", "deleted" and "partial" (each only when set), "status", "home" (""),
  // "can_call" (only when set).
  Json toJson() const;

  // The alias, else the name, else the user name.
  std::string ownName() const;
  // The deleted-account text for a deleted account, else ownName().
  std::string shownName() const;

  friend bool operator==(const PersonInfo&, const PersonInfo&) = default;
};

// The last-seen line under a person's name at `now`: "" for a deleted account or an unknown status;
// hidden and online win over the time; then minutes, hours, days, and from seven days on the local
// date as dd/MM/yyyy.
std::string personStatusText(const PersonInfo& person, Instant now);

}  // namespace plimo
