// The avatar catalogue: its records and JSON forms, the built-in catalogue, and the shared holder's
// cache and conditional refresh against the double.

#include "app/records/avatar_catalog.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/api/api.h"
#include "app/api/avatar_catalog_book.h"
#include "app/api/avatars_api.h"
#include "app/localstores/local_store.h"
#include "tests/app/api/endpoint_fixture.h"

namespace plimo::testing {
namespace {

// Keeps order and duplicates, so comparing two results checks the sequence as well as the
// membership.
std::vector<std::string> idsOf(const std::vector<AvatarPreset>& presets) {
  std::vector<std::string> ids;
  for (const AvatarPreset& p : presets) ids.push_back(p.id);
  return ids;
}

// A small catalogue that parses, built anew on each call so a test can spoil its copy freely. The
// version is a number here and the season is null, two forms that the reader has to accept.
Json smallCatalogue() {
  return Json{{"presets", Json::array({Json{{"id", "fox"}, {"vi", "Cáo"}, {"en", "Fox"}, {"group", "animals"},
                                            {"set", "general"}}})},
              {"sets", Json::array({Json{{"id", "general"}, {"vi", "Mẫu"}, {"en", "Pictures"}, {"for", "all"}}})},
              {"season", nullptr},
              {"version", 3}};
}

// ---- Records --------------------------------------------------------------------------------------------

TEST(AvatarCatalogTest, BuiltInHasSixSetsAndTheirPresetsInOrder) {
  const AvatarCatalog& c = AvatarCatalog::builtIn();
  ASSERT_EQ(c.sets.size(), 6u);
  EXPECT_EQ(c.sets[1], (AvatarSet{"group", "Mẫu nhóm", "Group pictures", "group"}));
  // The total is the sum of the sets checked below: 90 general, 30 group and four seasonal sets of
  // 10.
  ASSERT_EQ(c.presets.size(), 160u);
  EXPECT_EQ(c.presets.front(), (AvatarPreset{"fox", "Cáo", "Fox", "animals", "general"}));
  EXPECT_EQ(c.presets.back().id, "vn-robot");
  // An empty version and tag and a missing fetch time mark a catalogue that never came from the
  // service; the holder tests rely on this to recognise the built-in one.
  EXPECT_EQ(c.version, "");
  EXPECT_EQ(c.etag, "");
  EXPECT_FALSE(c.season);
  EXPECT_FALSE(c.fetchedAtMs);

  // ofSet() keeps catalogue order. The group set has five sections of six, so index 6 is the first
  // picture of the second section and index 29 the last of all.
  std::vector<std::string> group = idsOf(c.ofSet("group"));
  ASSERT_EQ(group.size(), 30u);
  EXPECT_EQ(group[0], "g-team");
  EXPECT_EQ(group[6], "g-grad");
  EXPECT_EQ(group[29], "g-cloud");
  EXPECT_EQ(c.ofSet("general").size(), 90u);
  for (const char* set : {"halloween", "christmas", "tet", "holiday"}) EXPECT_EQ(c.ofSet(set).size(), 10u) << set;

  // Every preset is named in both languages, and ids are unique.
  std::set<std::string> ids;
  for (const AvatarPreset& p : c.presets) {
    EXPECT_FALSE(p.vi.empty()) << p.id;
    EXPECT_FALSE(p.en.empty()) << p.id;
    // insert() reports false in its second member when the id was already there, which is how a
    // duplicate shows up.
    EXPECT_TRUE(ids.insert(p.id).second) << p.id;
  }
}

TEST(AvatarCatalogTest, BuiltInSetsAndEveryPresetInItsSectionInOrder) {
  const AvatarCatalog& c = AvatarCatalog::builtIn();
  const std::vector<AvatarSet> sets = {
      {"general", "Mẫu", "Pictures", "all"},      {"group", "Mẫu nhóm", "Group pictures", "group"},
      {"halloween", "Halloween", "Halloween", "all"}, {"christmas", "Giáng sinh", "Christmas", "all"},
      {"tet", "Tết", "Lunar New Year", "all"},     {"holiday", "Đại lễ", "National holidays", "all"}};
  EXPECT_EQ(c.sets, sets);

  // One run of neighbouring presets that share a set and a group. The order of the runs, and of
  // the ids within them, is the order expected in the catalogue.
  struct Section {
    const char* set;
    const char* group;
    std::vector<std::string> ids;
  };
  const std::vector<Section> sections = {
      {"general", "animals", {"fox", "cat", "dog", "bear", "panda", "bunny", "owl", "penguin", "koala", "lion",
                              "tiger", "frog", "raccoon", "whale", "chick", "octopus", "elephant", "monkey", "pig",
                              "cow", "hedgehog", "turtle", "unicorn", "sloth"}},
      {"general", "robots", {"robot-round", "robot-box", "robot-visor", "robot-cyclops", "robot-tv", "robot-bolt",
                             "robot-cat", "robot-dome", "robot-ears", "robot-chat", "bot-antenna", "bot-smile",
                             "bot-bulb", "bot-drone", "bot-secretary", "bot-guard", "bot-pixel", "bot-drop",
                             "bot-moon", "bot-gift", "bot-star", "bot-scientist"}},
      {"general", "people", {"boy", "girl", "bun", "beard", "hijab", "curly", "grandpa", "astronaut", "chef",
                             "artist", "scholar", "grandma", "ao-dai", "specs", "cap", "braids", "gamer", "doctor",
                             "engineer", "cook", "musician", "athlete"}},
      {"general", "nature", {"planet", "moon", "sun", "mountain", "wave", "cactus", "mushroom", "rocket"}},
      {"general", "shapes", {"bauhaus", "hex-bloom", "orbit", "prism", "petals", "arches", "checker", "sunburst",
                             "zigzag", "polka", "tile", "cube", "triangles", "halfmoons"}},
      {"group", "work", {"g-team", "g-rocket", "g-chart", "g-briefcase", "g-board", "g-idea"}},
      {"group", "study", {"g-grad", "g-books", "g-magnifier", "g-flask", "g-pencil", "g-globe"}},
      {"group", "family", {"g-home", "g-heart", "g-coffee", "g-cake", "g-campfire", "g-highfive"}},
      {"group", "hobby", {"g-music", "g-gamepad", "g-football", "g-camera", "g-suitcase", "g-noodles"}},
      {"group", "tech", {"g-bots", "g-chat", "g-code", "g-spark", "g-server", "g-cloud"}},
      {"halloween", "halloween", {"hw-pumpkin", "hw-ghost", "hw-cat", "hw-hat", "hw-bat", "hw-skull",
                                  "hw-cauldron", "hw-vampire", "hw-mummy", "hw-candy"}},
      {"christmas", "christmas", {"xm-santa", "xm-reindeer", "xm-tree", "xm-snowman", "xm-gift", "xm-bells",
                                  "xm-snowflake", "xm-ginger", "xm-penguin", "xm-robot"}},
      {"tet", "tet", {"tet-envelope", "tet-mai", "tet-dao", "tet-banhchung", "tet-lantern", "tet-firework",
                      "tet-fruits", "tet-goat", "tet-cat", "tet-robot"}},
      {"holiday", "holiday", {"vn-flag", "vn-star", "vn-lotus", "vn-fireworks", "vn-dove", "vn-nonla", "vn-aodai",
                              "vn-drum", "vn-ribbon", "vn-robot"}},
  };
  std::vector<std::string> expected;
  // Runs on across sections and is never reset. The 24 animals take positions 0 to 23, so the
  // first robot is expected at position 24.
  size_t at = 0;
  for (const Section& section : sections) {
    for (const std::string& id : section.ids) {
      expected.push_back(id);
      // Stops the test before the indexing below if the catalogue is shorter than the table.
      ASSERT_LT(at, c.presets.size());
      EXPECT_EQ(c.presets[at].set, section.set) << id;
      EXPECT_EQ(c.presets[at].group, section.group) << id;
      ++at;
    }
  }
  // Checks the table itself, so an id lost from it by mistake is reported here and not as a fault
  // of the catalogue.
  ASSERT_EQ(expected.size(), 160u);
  // The loop compared only set and group by position; this catches ids swapped within a section
  // and presets beyond the end of the table.
  EXPECT_EQ(idsOf(c.presets), expected);
}

TEST(AvatarCatalogTest, NamedExamplesKeepTheirNames) {
  // Keyed by preset id, with the Vietnamese name first and the English name second. Presets
  // without an entry are skipped in the loop.
  std::map<std::string, std::pair<std::string, std::string>> named{
      {"robot-round", {"Rô-bốt tròn", "Round robot"}}, {"ao-dai", {"Cô gái áo dài", "Áo dài girl"}},
      {"g-team", {"Đồng đội", "Team"}},                {"hw-pumpkin", {"Bí ngô cười", "Smiling pumpkin"}},
      {"tet-envelope", {"Bao lì xì", "Lucky envelope"}}, {"vn-lotus", {"Hoa sen", "Lotus"}}};
  for (const AvatarPreset& p : AvatarCatalog::builtIn().presets) {
    auto found = named.find(p.id);
    if (found == named.end()) continue;
    EXPECT_EQ(p.vi, found->second.first);
    EXPECT_EQ(p.en, found->second.second);
  }
}

TEST(AvatarCatalogTest, CacheFormKeepsItsKeyOrder) {
  AvatarCatalog c = AvatarCatalog::fromJson(smallCatalogue(), "\"e1\"", 1700000000123);
  // The numeric 3 of the source is held as text, and the cache form below writes it back as a
  // string.
  EXPECT_EQ(c.version, "3");
  // Compared as text because key order would not show when comparing parsed objects by key. The
  // quotes belong to the tag itself, hence the escapes.
  EXPECT_EQ(kit::dumpJson(c.toJson()),
            R"({"version":"3","presets":[{"id":"fox","vi":"Cáo","en":"Fox","group":"animals","set":"general"}],)"
            R"("sets":[{"id":"general","vi":"Mẫu","en":"Pictures","for":"all"}],"season":null,"etag":"\"e1\"",)"
            R"("fetched_at":1700000000123})");
  // The tag and the fetch time are passed beside the JSON, so a full round trip has to hand over
  // both again.
  AvatarCatalog back = AvatarCatalog::fromJson(c.toJson(), c.etag, c.fetchedAtMs);
  EXPECT_EQ(back, c);
  EXPECT_EQ(c.seenAt(5).fetchedAtMs, 5);
}

TEST(AvatarCatalogTest, MalformedCataloguesAreRefused) {
  // Each spoil function edits one field of an otherwise valid catalogue, so the error can only
  // come from that field. The whole message is compared: mistakes inside a preset or set give a
  // short text, while wrong top-level lists and versions also name the catalogue and the key.
  struct Case {
    const char* name;
    std::function<void(Json&)> spoil;
    std::string error;
  };
  std::vector<Case> cases = {
      {"preset name is a number", [](Json& j) { j["presets"][0]["vi"] = 5; }, "not a string"},
      {"set without for", [](Json& j) { j["sets"][0].erase("for"); }, "not a string"},
      {"preset that is not an object", [](Json& j) { j["presets"][0] = "fox"; }, "not a string"},
      {"season is a number", [](Json& j) { j["season"] = 5; }, "season"},
      {"presets missing", [](Json& j) { j.erase("presets"); }, "avatar catalogue: presets: expected list"},
      {"version is a list", [](Json& j) { j["version"] = Json::array(); }, "avatar catalogue: version: expected text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json j = smallCatalogue();
    c.spoil(j);
    try {
      AvatarCatalog::fromJson(j, "", std::nullopt);
      // Reached only when fromJson() accepted the spoiled catalogue without throwing.
      ADD_FAILURE() << "read";
    } catch (const FormatError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  // The accepted counterparts: a season given as text is kept, and an absent version reads as
  // empty although one of the wrong type is refused.
  Json seasonal = smallCatalogue();
  seasonal["season"] = "tet";
  seasonal.erase("version");
  AvatarCatalog c = AvatarCatalog::fromJson(seasonal, "", std::nullopt);
  EXPECT_EQ(c.season, "tet");
  EXPECT_EQ(c.version, "");
}

// ---- The shared holder ------------------------------------------------------------------------------------

class AvatarBookTest : public EndpointTest {
 protected:
  // Dropped requests count too, so this measures attempts and not successes.
  size_t fetches() { return service.requestsTo("GET", "/api/v1/avatars/presets").size(); }
  // Empty both when nothing was asked and when the last request carried no tag; only a check of
  // fetches() tells the two apart.
  std::optional<std::string> lastTag() {
    auto log = service.requestsTo("GET", "/api/v1/avatars/presets");
    return log.empty() ? std::nullopt : log.back().header("If-None-Match");
  }

  // Shares the fixture's clock, so advancing that clock ages the catalogue without any real
  // waiting.
  AvatarCatalogBook book{clock};
  MemoryStore store;
};

TEST_F(AvatarBookTest, OfflineFirstRunKeepsTheBuiltInCatalogue) {
  int changes = 0;
  book.changed().connect([&] { ++changes; });
  service.dropNext("GET", "/api/v1/avatars/presets");
  finish(book.refresh(*api, store));
  // Finding nothing in the store still completes the restore.
  EXPECT_TRUE(book.restored());
  EXPECT_EQ(book.catalog(), AvatarCatalog::builtIn());
  EXPECT_EQ(book.catalog().presets.size(), 160u);
  EXPECT_EQ(idsOf(book.catalog().ofSet("group")), idsOf(AvatarCatalog::builtIn().ofSet("group")));
  // The built-in catalogue has no fetch time, so it counts as stale and a later refresh with
  // ifStale will ask again.
  EXPECT_TRUE(book.stale());
  EXPECT_EQ(fetches(), 1u);
  EXPECT_FALSE(lastTag());
  EXPECT_EQ(changes, 0);
  // A failed fetch writes nothing, so the built-in catalogue does not end up in the cache.
  EXPECT_FALSE(store.get(AvatarCatalogBook::kStoreKey));
}

TEST_F(AvatarBookTest, FetchCachesThenNotModifiedKeepsPresetsAndMovesTheFetchTime) {
  finish(book.refresh(*api, store));
  AvatarCatalog first = book.catalog();
  EXPECT_EQ(first.season, "tet");
  EXPECT_EQ(first.version, "2025.1");
  EXPECT_FALSE(first.etag.empty());
  EXPECT_EQ(first.fetchedAtMs, clock.wallMs());
  EXPECT_FALSE(lastTag());
  ASSERT_TRUE(store.get(AvatarCatalogBook::kStoreKey));
  // The cache holds exactly the text of toJson(), with tag and fetch time inside, so the next run
  // can restore both.
  EXPECT_EQ(*store.get(AvatarCatalogBook::kStoreKey), kit::dumpJson(first.toJson()));

  // One hour past the 24 for which a catalogue counts as fresh.
  clock.advance(std::chrono::hours(25));
  EXPECT_TRUE(book.stale());
  finish(book.refresh(*api, store, true));
  EXPECT_EQ(fetches(), 2u);
  EXPECT_EQ(lastTag(), first.etag);
  EXPECT_EQ(service.requestLog().back().status, 304);
  EXPECT_EQ(book.catalog().presets, first.presets);
  EXPECT_EQ(book.catalog().etag, first.etag);
  // A 304 has no new presets but confirms the old ones, so freshness is counted from this answer
  // and not from the first download.
  EXPECT_EQ(book.catalog().fetchedAtMs, clock.wallMs());
  EXPECT_FALSE(book.stale());

  // Fresh for 24 hours: a refresh that asks only when stale does not ask.
  clock.advance(std::chrono::hours(23));
  // 23 hours after the 304 but 48 after the first download: the request is spared only because the
  // fetch time was moved.
  finish(book.refresh(*api, store, true));
  EXPECT_EQ(fetches(), 2u);
  // Without ifStale (as after each sign-in) it asks again, cheaply.
  finish(book.refresh(*api, store));
  EXPECT_EQ(fetches(), 3u);
}

TEST_F(AvatarBookTest, ConcurrentRefreshesShareOneRequest) {
  // Holds the answer back until release(), so the second refresh is sure to begin while the first
  // is still waiting.
  service.holdNext("GET", "/api/v1/avatars/presets");
  auto a = start(completed(book.refresh(*api, store)));
  // The built-in catalogue is stale, so this call would have sent a request of its own had it not
  // joined the running one.
  auto b = start(completed(book.refresh(*api, store, true)));
  // The request must have reached the double before release() is called, or there would be no held
  // answer to let go.
  ASSERT_TRUE(waitHeld());
  service.release();
  ASSERT_TRUE(waitReal([&] { return a->done && b->done; }));
  EXPECT_EQ(fetches(), 1u);
  EXPECT_EQ(book.catalog().season, "tet");
}

TEST_F(AvatarBookTest, MalformedAnswerLeavesTheOldCatalogueAndAsksAgainWithoutTag) {
  Json bad = smallCatalogue();
  bad["season"] = 5;
  // The status and tag look like a normal success; only the body is wrong, so the refusal has to
  // come from reading it.
  service.failNext("GET", "/api/v1/avatars/presets", 200, {{"ETag", "\"x\""}}, bad);
  finish(book.refresh(*api, store));
  EXPECT_EQ(book.catalog(), AvatarCatalog::builtIn());
  // Without a fetch time the catalogue stays stale, which is why the ifStale refresh below asks at
  // once.
  EXPECT_FALSE(book.catalog().fetchedAtMs);
  finish(book.refresh(*api, store, true));
  EXPECT_EQ(fetches(), 2u);
  // The tag of the refused answer was not kept. Sending it could bring a 304 for a catalogue that
  // was never taken over.
  EXPECT_FALSE(lastTag());
}

TEST_F(AvatarBookTest, RestoresTheCacheOnceAndSendsItsTag) {
  // Fetched one second ago by the test clock, so the restored catalogue is fresh and the first
  // refresh ends without a request.
  AvatarCatalog cached = AvatarCatalog::fromJson(smallCatalogue(), "\"old\"", clock.wallMs() - 1000);
  store.set(AvatarCatalogBook::kStoreKey, kit::dumpJson(cached.toJson()));
  finish(book.refresh(*api, store, true));
  EXPECT_EQ(book.catalog(), cached);
  EXPECT_EQ(fetches(), 0u);

  // A later change of the stored text is not read again in this run.
  store.set(AvatarCatalogBook::kStoreKey, "{}");
  finish(book.refresh(*api, store));
  // The tag comes from the catalogue in memory; had the store been read again, the empty object
  // would have offered none.
  EXPECT_EQ(lastTag(), "\"old\"");
  // The cached season was null, so this value shows that the fetched catalogue has replaced the
  // cached one.
  EXPECT_EQ(book.catalog().season, "tet");
}

TEST_F(AvatarBookTest, CacheWithoutIntegerFetchTimeIsStaleAndItsTagIsNotSent) {
  Json cached = AvatarCatalog::fromJson(smallCatalogue(), "\"old\"", std::nullopt).toJson();
  // Text where a number is expected: the entry is still usable, but its age is unknown.
  cached["fetched_at"] = "yesterday";
  store.set(AvatarCatalogBook::kStoreKey, kit::dumpJson(cached));
  // Dropping the request leaves the restored catalogue in place, so the checks below see the cache
  // and not an answer.
  service.dropNext("GET", "/api/v1/avatars/presets");
  finish(book.refresh(*api, store, true));
  // The single preset comes from the cache; the built-in catalogue would have 160.
  EXPECT_EQ(book.catalog().presets.size(), 1u);
  EXPECT_FALSE(book.catalog().fetchedAtMs);
  EXPECT_EQ(fetches(), 1u);
  // The cached text does contain a tag, yet the request goes out unconditionally because the fetch
  // time could not be read.
  EXPECT_FALSE(lastTag());
}

TEST_F(AvatarBookTest, UnreadableCacheLeavesTheBuiltInCatalogue) {
  store.set(AvatarCatalogBook::kStoreKey, "not json");
  // With no answer to take over, the catalogue seen below is the result of the failed restore
  // alone.
  service.dropNext("GET", "/api/v1/avatars/presets");
  finish(book.refresh(*api, store));
  EXPECT_EQ(book.catalog(), AvatarCatalog::builtIn());
}

TEST_F(AvatarBookTest, RequestCarriesOnlyTheAuthorisationAndNoCapabilities) {
  finish(book.refresh(*api, store));
  auto log = service.requestsTo("GET", "/api/v1/avatars/presets");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].query, "");
  EXPECT_EQ(log[0].header("Authorization"), "Bearer " + me.token);
}

TEST_F(AvatarBookTest, RefusedSessionDoesNotSignOut) {
  int unauthorized = 0;
  api->session().onUnauthorized = [&] { ++unauthorized; };
  api->session().token = "expired";
  // Calls the endpoint directly, without the book, so the exception reaches the test and its
  // status can be checked.
  auto answer = failure<ApiException>(AvatarsApi::avatarCatalog(*api, ""));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 401);
  // The 401 is reported to the caller alone; the session's handler stays silent, so a refused
  // catalogue request cannot end the session.
  EXPECT_EQ(unauthorized, 0);
}

}  // namespace
}  // namespace plimo::testing
