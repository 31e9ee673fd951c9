// The avatar preset catalogue, with an entity tag so that an unchanged catalogue costs a 304.
#include <glib.h>

#include "tools/dev_service/model_social.h"
#include "tools/dev_service/router.h"
#include "tools/dev_service/routes.h"
#include "tools/dev_service/services.h"

namespace plimo::dev {
namespace {

// Builds the whole answer from constants. Each row's last field names the id of one of the sets
// above it, so a new row needs an existing set or a new entry there. Any edit to this data, the
// version text included, changes the body and with it the entity tag.
Json catalogue() {
  Json sets = Json::array({
      Json{{"id", "general"}, {"vi", "Mẫu"}, {"en", "Pictures"}, {"for", "all"}},
      Json{{"id", "group"}, {"vi", "Mẫu nhóm"}, {"en", "Group pictures"}, {"for", "group"}},
      Json{{"id", "tet"}, {"vi", "Tết"}, {"en", "Lunar New Year"}, {"for", "all"}},
  });
  struct Row {
    const char* id;
    const char* vi;
    const char* en;
    const char* group;
    const char* set;
  };
  static const Row kRows[] = {
      {"fox", "Cáo", "Fox", "animals", "general"},
      {"cat", "Mèo", "Cat", "animals", "general"},
      {"panda", "Gấu trúc", "Panda", "animals", "general"},
      {"robot-round", "Rô-bốt tròn", "Round robot", "robots", "general"},
      {"bot-smile", "Bot mỉm cười", "Smiling bot", "robots", "general"},
      {"ao-dai", "Cô gái áo dài", "Áo dài girl", "people", "general"},
      {"astronaut", "Phi hành gia", "Astronaut", "people", "general"},
      {"planet", "Hành tinh", "Planet", "nature", "general"},
      {"orbit", "Quỹ đạo", "Orbit", "shapes", "general"},
      {"g-team", "Đồng đội", "Team", "work", "group"},
      {"g-books", "Sách vở", "Books", "study", "group"},
      {"g-coffee", "Cà phê", "Coffee", "family", "group"},
      {"tet-envelope", "Bao lì xì", "Lucky envelope", "tet", "tet"},
      {"tet-mai", "Hoa mai", "Apricot blossom", "tet", "tet"},
  };
  Json presets = Json::array();
  for (const Row& row : kRows) {
    presets.push_back(Json{{"id", row.id}, {"vi", row.vi}, {"en", row.en}, {"group", row.group}, {"set", row.set}});
  }
  return Json{{"presets", presets}, {"sets", sets}, {"season", "tet"}, {"version", "2025.1"}};
}

Reply presets(Services& services, Request& request) {
  // Runs on each request before the tag is compared, so a client with a current copy goes through
  // it too. The returned account is not needed.
  callerAccount(services, request);
  // The three statics are built once, on the first request that gets this far, and each uses the
  // one before it: catalogue, then its text, then the tag. Their order must stay.
  static const Json kCatalogue = catalogue();
  static const std::string kBody = dumpJson(kCatalogue);
  static const std::string kTag = [] {
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, kBody.c_str(), static_cast<gssize>(kBody.size()));
    // The first 16 of the digest's 64 hex digits are kept. The quotes are part of an entity tag's
    // syntax, so the tag is 18 characters long and is compared with them.
    std::string tag = std::string("\"") + std::string(digest).substr(0, 16) + "\"";
    g_free(digest);
    return tag;
  }();
  std::optional<std::string> ifNoneMatch = request.header("If-None-Match");
  // The header must equal the tag exactly; any other value, or no header, gets the full catalogue.
  if (ifNoneMatch && *ifNoneMatch == kTag) {
    Reply reply = Reply::text(304, "", "");
    // The 304 has an empty body but repeats the tag, so the client can go on using it for its
    // stored copy.
    reply.headers.emplace_back("ETag", kTag);
    return reply;
  }
  Reply reply = Reply::ok(kCatalogue);
  reply.headers.emplace_back("ETag", kTag);
  return reply;
}

}  // namespace

void addAvatarRoutes(Router& router, Services& services) {
  Services* s = &services;
  // Only GET is registered, so the router answers another method on this path with a 405.
  router.add("GET", "/api/v1/avatars/presets", [s](Request& r) { return presets(*s, r); });
}

}  // namespace plimo::dev
