// The result records of the pin, search, folder, usage, call, voice and speech answers: what each
// reader keeps, drops and refuses.

#include <gtest/gtest.h>

#include "app/api/multipart_form.h"
#include "app/async/virtual_clock.h"
#include "app/records/call_history.h"
#include "app/records/folder_snapshot.h"
#include "app/records/pin_bar_data.h"
#include "app/records/pin_page.h"
#include "app/records/search_page.h"
#include "app/records/speech_start.h"
#include "app/records/turn_ticket.h"
#include "app/records/usage_report.h"
#include "app/records/voice_list.h"

namespace plimo {
namespace {

// Feeds short JSON literals to the record readers and checks what comes out: kept members,
// defaults, dropped entries, or a FormatError. The readers differ in tolerance, so the cases pin
// down for each record which faults are absorbed and which fail the whole answer. Where a result
// depends on the current time, the case passes a virtual clock or a fixed millisecond value, so
// expected times are exact. The cases share no state and can run in any order. The last one covers
// the normalising of form content types instead of a record.
Json parse(const char* text) { return Json::parse(text); }

// ---- Pin bar --------------------------------------------------------------------------------------

TEST(PinSnapshotRecord, KeepsWellFormedPinsAndDefaultsTheRest) {
  // Three of the seven entries survive. Message 6 has a string as its time, 7 has no time, "8" is
  // a string id, and "junk" is no object. Message 9 stays because a mistyped "remember" only falls
  // back to false.
  PinSnapshot bar = PinSnapshot::fromJson(parse(R"({
    "total": 4, "etag": "e7", "remember": {"count": 2, "chars": 90},
    "pins": [
      {"message_id": 5, "pinned_at": 1.5, "remember": true, "preview": "xin chào", "kind": "photo"},
      {"message_id": 6, "pinned_at": "1"},
      {"message_id": 7},
      {"message_id": "8", "pinned_at": 1},
      {"message_id": 9, "pinned_at": 2, "remember": "true"},
      {"message_id": 5, "pinned_at": 3, "preview": "again"},
      "junk"
    ]})"));
  EXPECT_EQ(bar.total, 4);
  EXPECT_EQ(bar.etag, "e7");
  EXPECT_EQ(bar.rememberCount, 2);
  EXPECT_EQ(bar.rememberChars, 90);
  // Repeated messages are not merged here: both pins of message 5 count towards the size, and a
  // lookup by id returns the earlier one.
  ASSERT_EQ(bar.pins.size(), 3u);
  EXPECT_EQ(bar.pins[0], (PinEntry{5, true, "xin chào", "photo"}));
  EXPECT_EQ(bar.pins[1], (PinEntry{9, false, "", "text"}));
  EXPECT_TRUE(bar.isPinned(9));
  EXPECT_FALSE(bar.isPinned(6));
  ASSERT_NE(bar.entry(5), nullptr);
  EXPECT_EQ(bar.entry(5)->preview, "xin chào");  // the first of the two pins of message 5
  EXPECT_EQ(bar.entry(42), nullptr);
}

TEST(PinSnapshotRecord, NeverFailsOnMembersOfTheWrongKind) {
  // Every member present has the wrong JSON kind, and each falls back on its own, so the result
  // equals a default-constructed snapshot. A caller can't tell such an answer from an empty pin
  // bar.
  PinSnapshot bar = PinSnapshot::fromJson(parse(R"({"total": "4", "etag": 3, "remember": [1], "pins": {}})"));
  EXPECT_EQ(bar, PinSnapshot{});
  EXPECT_EQ(PinSnapshot::fromJson(parse("{}")).total, 0);
  EXPECT_EQ(PinSnapshot::fromJson(parse("[]")), PinSnapshot{});
}

TEST(PinBarDataRecord, NeedsPinsAsAnObjectAndReadsPlanAndHiddenTime) {
  PinBarData data = PinBarData::fromJson(parse(R"({"pins": {"total": 1}, "plan": {"v": 2}, "hidden_at": 1700000000.5})"));
  EXPECT_EQ(data.total, 1);
  // A plan object holding only "v" gives no plan, yet the rest of the record is still read.
  EXPECT_FALSE(data.plan);
  EXPECT_EQ(data.hiddenAt, 1700000000.5);
  EXPECT_EQ(PinBarData::fromJson(parse(R"({"pins": {}, "hidden_at": "x"})")).hiddenAt, 0);
  // Stricter than PinSnapshot, which reads a bare list as an empty snapshot: here "pins" must be
  // present and an object, while an empty object is enough.
  EXPECT_THROW(PinBarData::fromJson(parse(R"({"pins": []})")), FormatError);
  EXPECT_THROW(PinBarData::fromJson(parse("{}")), FormatError);
}

TEST(PinPageRecord, ReadsItemsAndLimitsWithTheirDefaults) {
  PinPage page = PinPage::fromJson(parse(R"({"total": 2, "pins": [
    {"message": {"id": 3, "bot_id": 9, "text": "a", "date": 100}, "pinned_at": 1700000000.25,
     "pinned_by": "bot", "remember": true, "pinned_by_id": 77},
    {"message": {"id": 4, "bot_id": 9, "text": "b", "date": 100}, "pinned_at": 5}]})"));
  EXPECT_EQ(page.total, 2);
  EXPECT_EQ(page.maxCount, 10);
  EXPECT_EQ(page.maxChars, 4000);
  ASSERT_EQ(page.items.size(), 2u);
  EXPECT_EQ(page.items[0].message.id, 3);
  EXPECT_TRUE(page.items[0].pinnedByBot);
  EXPECT_TRUE(page.items[0].remember);
  // The wire carries seconds with a fraction, and the fraction must survive: 1700000000.25 s
  // becomes 1700000000250 ms.
  EXPECT_EQ(epochMs(page.items[0].pinnedAt), 1700000000250);
  EXPECT_EQ(page.items[0].pinnedById, 77);
  EXPECT_FALSE(page.items[1].pinnedByBot);
  EXPECT_FALSE(page.items[1].pinnedById);
  // The limits default one by one: "max_count" replaces the 10, while a null "max_chars" counts as
  // absent and keeps 4000. Neither "pins" nor "total" is required.
  PinPage limits = PinPage::fromJson(parse(R"({"remember": {"count": 1, "chars": 2, "max_count": 3, "max_chars": null}})"));
  EXPECT_EQ(limits.count, 1);
  EXPECT_EQ(limits.maxCount, 3);
  EXPECT_EQ(limits.maxChars, 4000);
}

TEST(PinPageRecord, RefusesMembersOfTheWrongKind) {
  // In contrast to the pin bar, one bad pin fails the page. A pin needs both its message and its
  // time, and "pinned_by_id" may be missing but not a string.
  for (const char* text : {R"({"remember": []})", R"({"total": "2"})", R"({"pins": [{"pinned_at": 1}]})",
                           R"({"pins": [{"message": {"id": 1, "bot_id": 2, "text": "", "date": 1}}]})",
                           R"({"pins": [{"message": {"id": 1, "bot_id": 2, "text": "", "date": 1}, "pinned_at": 1,
                              "pinned_by_id": "7"}]})",
                           R"({"pins": {}})"}) {
    EXPECT_THROW(PinPage::fromJson(parse(text)), FormatError) << text;
  }
}

// ---- Folders --------------------------------------------------------------------------------------

TEST(FolderRecords, ReadDefaultsAndDropRepeatedChats) {
  EXPECT_EQ(FolderSnapshot::fromJson(parse("{}")), FolderSnapshot{});
  FolderSnapshot snapshot = FolderSnapshot::fromJson(parse(R"({"version": 3, "folders": [
      {"id": 1, "title": "Việc", "emoji": "💼", "chats": [5, 6, 5, -1000000000002]},
      {"id": 2, "title": null, "chats": null}]})"));
  EXPECT_EQ(snapshot.version, 3);
  ASSERT_EQ(snapshot.folders.size(), 2u);
  // The second 5 is dropped and the first keeps its place, so the order of chats is preserved. The
  // negative id needs more than 32 bits, which is why the ids are int64_t.
  EXPECT_EQ(snapshot.folders[0].chats, (std::vector<int64_t>{5, 6, -1000000000002}));
  EXPECT_EQ(snapshot.folders[1].title, "");
  EXPECT_TRUE(snapshot.folders[1].chats.empty());
  // The lookup returns a pointer into the snapshot's own vector, not a copy, so it must not
  // outlive the snapshot or a change to its folders.
  EXPECT_EQ(snapshot.byId(2), &snapshot.folders[1]);
  EXPECT_EQ(snapshot.byId(9), nullptr);
}

TEST(FolderRecords, AreStrict) {
  // Null is the one wrong kind let through, as the title and chats of folder 2 show above.
  // Otherwise a folder needs an id, and numbers must be whole: 1.5 is refused as a version and as
  // a chat id.
  for (const char* text : {R"({"version": "1"})", R"({"version": 1.5})", R"({"folders": {}})", R"({"folders": [1]})",
                           R"({"folders": [{"title": "x"}]})", R"({"folders": [{"id": 1, "title": 2}]})",
                           R"({"folders": [{"id": 1, "emoji": false}]})", R"({"folders": [{"id": 1, "chats": [1.5]}]})",
                           R"({"folders": [{"id": 1, "chats": "5"}]})"}) {
    EXPECT_THROW(FolderSnapshot::fromJson(parse(text)), FormatError) << text;
  }
}

TEST(FolderRecords, ReorderedPutsTheNamedFoldersFirst) {
  FolderSnapshot snapshot = FolderSnapshot::fromJson(
      parse(R"({"version": 4, "folders": [{"id": 1}, {"id": 2}, {"id": 3}]})"));
  auto ids = [](const FolderSnapshot& s) {
    std::vector<int64_t> out;
    for (const auto& f : s.folders) out.push_back(f.id);
    return out;
  };
  struct Case {
    std::vector<int64_t> order;
    // An unknown id is skipped and unnamed folders follow in their old order: {9, 3} over 1, 2, 3
    // gives 3, 1, 2. A repeated id moves its folder once, so {3, 3, 1} gives the same, and no
    // folder is lost or doubled.
    std::vector<int64_t> expected;
  } cases[] = {{{2, 1}, {2, 1, 3}}, {{9, 3}, {3, 1, 2}}, {{}, {1, 2, 3}}, {{3, 3, 1}, {3, 1, 2}}};
  for (const auto& c : cases) {
    FolderSnapshot out = snapshot.reordered(c.order);
    // Reordering keeps the version the snapshot was read with.
    EXPECT_EQ(out.version, 4);
    EXPECT_EQ(ids(out), c.expected);
  }
}

// ---- Search ---------------------------------------------------------------------------------------

TEST(SearchPageRecord, ReadsHitsWithTheServerAndSender) {
  SearchPage page = SearchPage::fromJson(parse(R"({"results": [
      {"chat": -1000000000001, "kind": "group",
       "message": {"id": 5, "bot_id": -1000000000001, "text": "hẹn gặp", "date": 10,
                   "from": {"id": 8, "username": "lan", "name": "Lan"}},
       "match": {"field": "text", "snippet": "hẹn gặp", "hl": [[0, 3], [4, 3, "extra"]]}},
      {"chat": 8, "kind": "person", "message": {"id": 6, "bot_id": 8, "text": "x", "date": 10},
       "match": {"field": "file", "snippet": "x.pdf", "hl": []}}],
      "next": "c2", "total": 12, "total_capped": "true", "building": true, "timeout": 1})"),
                                         "https://a.example");
  ASSERT_EQ(page.results.size(), 2u);
  EXPECT_EQ(page.results[0].server, "https://a.example");
  EXPECT_EQ(page.results[0].senderName, "Lan");
  // A range is read from its first two numbers and extra elements are ignored, so [4, 3, "extra"]
  // gives {4, 3}. A range with fewer than two fails the page, as the next test shows.
  EXPECT_EQ(page.results[0].hl, (std::vector<std::pair<int64_t, int64_t>>{{0, 3}, {4, 3}}));
  EXPECT_FALSE(page.results[1].senderName);
  EXPECT_TRUE(page.results[1].hl.empty());
  EXPECT_EQ(page.next, "c2");
  EXPECT_EQ(page.total, 12);
  // Flags count only as JSON booleans: the string "true" and the number 1 both read as false
  // without failing the page.
  EXPECT_FALSE(page.totalCapped);
  EXPECT_TRUE(page.building);
  EXPECT_FALSE(page.timeout);
  SearchPage last = SearchPage::fromJson(parse(R"({"results": [], "next": null})"), "s");
  EXPECT_FALSE(last.next);
}

TEST(SearchPageRecord, OneMalformedHitFailsThePage) {
  const char* hit = R"({"chat": 1, "kind": "bot", "message": {"id": 1, "bot_id": 1, "text": "", "date": 1},
                        "match": {"field": "text", "snippet": "", "hl": []}})";
  // Proves that the base hit is accepted, even with an empty text and no ranges, so the refusals
  // below come from their own defects.
  EXPECT_NO_THROW(SearchPage::fromJson(parse((std::string(R"({"results": [)") + hit + "]}").c_str()), ""));
  for (const char* text : {R"({})", R"({"results": [1]})",
                           R"({"results": [{"chat": "1", "kind": "bot", "message": {}, "match": {}}]})",
                           R"({"results": [{"chat": 1, "kind": "bot", "message": {"id": 1, "bot_id": 1, "text": "", "date": 1}}]})",
                           R"({"results": [{"chat": 1, "kind": "bot", "message": {"id": 1, "bot_id": 1, "text": "", "date": 1},
                               "match": {"field": "text", "snippet": "", "hl": [[1]]}}]})"}) {
    EXPECT_THROW(SearchPage::fromJson(parse(text), ""), FormatError) << text;
  }
}

// ---- Usage, relay tickets, calls --------------------------------------------------------------------

TEST(UsageReportRecord, CarriesTheServerClockForward) {
  async::VirtualClock clock(1000, 1704067200000);
  UsageReport report = UsageReport::fromJson(parse(R"({"now": 1800000000, "usage": {"provider": "claude",
      "updated_at": 1799999000, "windows": [{"label": "5h", "used_percent": 130}, {"label": 5, "used_percent": 1},
      {"label": "w", "used_percent": -2, "resets_at": 1800003600, "note": "n"}]}})"),
                                             clock);
  ASSERT_TRUE(report.usage);
  EXPECT_EQ(report.usage->status, "ok");
  // The window whose label is a number is dropped, while the out-of-range percentages are clamped
  // to 0..100: 130 becomes 100 and -2 becomes 0.
  ASSERT_EQ(report.usage->windows.size(), 2u);
  EXPECT_EQ(report.usage->windows[0].usedPercent, 100);
  EXPECT_EQ(report.usage->windows[1].usedPercent, 0);
  EXPECT_EQ(wholeSeconds(*report.usage->windows[1].resetsAt), 1800003600);
  clock.advance(async::Millis(2500));
  // The report ties the server's time to the clock at reading. After 2.5 s the answer's 1800000000
  // s has become 1800000002500 ms, whatever the local wall time says.
  EXPECT_EQ(epochMs(report.now(clock)), 1800000002500);

  // An unreadable "now" falls back to the local wall clock, and a fractional "updated_at" leaves
  // the report without usage. Neither throws, unlike the out-of-range times in the next test.
  UsageReport none = UsageReport::fromJson(parse(R"({"now": "later", "usage": {"provider": "x", "updated_at": 1.5}})"), clock);
  EXPECT_FALSE(none.usage);
  EXPECT_EQ(none.serverNow, clock.wallMs() / 1000);
}

TEST(UsageReportRecord, ATimeNoDateCanHoldMakesTheAnswerUnreadable) {
  async::VirtualClock clock(1000, 1704067200000);
  for (const char* text : {R"({"now": 9000000000000, "usage": {"provider": "x", "updated_at": 1}})",
                           R"({"now": -9000000000000})",
                           R"({"now": 1, "usage": {"provider": "x", "updated_at": 9000000000000}})",
                           R"({"now": 1, "usage": {"provider": "x", "updated_at": 1,
                               "windows": [{"label": "w", "used_percent": 1, "resets_at": -9000000000000}]}})"}) {
    EXPECT_THROW(UsageReport::fromJson(parse(text), clock), FormatError) << text;
  }
  // The bound is inclusive at both ends: 8640000000000 s is still read, while the 9000000000000 s
  // used above is refused.
  EXPECT_NO_THROW(UsageReport::fromJson(parse(R"({"now": 8640000000000, "usage": {"provider": "x", "updated_at": -8640000000000}})"), clock))
      << "the last representable dates are readable";
}

TEST(TurnTicketRecord, TakesTheExpiryOrTheLifetime) {
  TurnTicket at = TurnTicket::fromJson(parse(R"({"ice_servers": [{"urls": "turn:x"}, "junk"], "expires_at": 100.0005})"), 0);
  ASSERT_EQ(at.iceServers.size(), 1u);
  EXPECT_EQ(at.iceServers[0]["urls"], "turn:x");
  // Rounded to the nearest millisecond, not cut off: 100.0005 s is 100000.5 ms and becomes 100001.
  EXPECT_EQ(epochMs(at.expiresAt), 100001);
  EXPECT_EQ(epochMs(TurnTicket::fromJson(parse(R"({"ttl": 30})"), 5000).expiresAt), 35000);
  // With no usable expiry or lifetime the ticket lasts 600 s from the given time: 5000 + 600000 =
  // 605000 ms. A mistyped "expires_at" is ignored here, whereas a mistyped "ttl" fails the answer.
  TurnTicket fallback = TurnTicket::fromJson(parse(R"({"ice_servers": null, "ttl": null, "expires_at": "x"})"), 5000);
  EXPECT_TRUE(fallback.iceServers.empty());
  EXPECT_EQ(epochMs(fallback.expiresAt), 605000);
}

TEST(TurnTicketRecord, TheLifetimeCountsInWholeSeconds) {
  struct Case {
    const char* body;
    int64_t expiresMs;
  };
  // The lifetime is rounded to whole seconds before it is added to 5000 ms: 59.6 counts as 60 and
  // gives 65000, 59.4 counts as 59 and gives 64000. A half goes up, so 0.5 adds one second, and
  // -0.4 adds nothing.
  for (const Case& c : {Case{R"({"ttl": 59.6})", 65000}, Case{R"({"ttl": 59.4})", 64000},
                        Case{R"({"ttl": 0.5})", 6000}, Case{R"({"ttl": -0.4})", 5000}, Case{R"({})", 605000}}) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(epochMs(TurnTicket::fromJson(parse(c.body), 5000).expiresAt), c.expiresMs);
  }
}

TEST(TurnTicketRecord, AMistypedServerListOrLifetimeFailsTheAnswer) {
  struct Case {
    const char* body;
    const char* error;
  };
  // The last case has a valid "expires_at", which does not excuse the boolean "ttl". The exact
  // message is compared, so rewording an error breaks this test.
  for (const Case& c : {Case{R"({"ice_servers": {}, "ttl": 30})", "ice_servers: expected list"},
                        Case{R"({"ice_servers": "turn:x"})", "ice_servers: expected list"},
                        Case{R"({"ttl": "60"})", "ttl: expected number"},
                        Case{R"({"ttl": true, "expires_at": 100})", "ttl: expected number"}}) {
    SCOPED_TRACE(c.body);
    try {
      TurnTicket::fromJson(parse(c.body), 5000);
      ADD_FAILURE() << "accepted";
    } catch (const FormatError& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

TEST(CallHistoryRecord, ReadsCallsRoomsAndMissedCounts) {
  CallHistory history = CallHistory::fromJson(parse(R"({
    "calls": [{"id": "c1", "peer": {"id": 8, "username": "lan", "name": "Lan"}, "direction": "in", "video": true,
               "outcome": null, "started_at": 1700000000.5, "duration": 2.5}, "junk"],
    "missed": 2.9, "room_missed": "3",
    "rooms": [{"id": "gc_0123456789abcdef0123456789abcdef", "room_id": "0123456789abcdef0123456789abcdef",
               "missed": true, "people": 3.7, "duration": 61.9, "group_id": 4},
              {"id": "gc_bad", "room_id": "0123456789abcdef0123456789abcdef"}]})"));
  ASSERT_EQ(history.calls.size(), 1u);
  const CallLogEntry& call = history.calls[0];
  EXPECT_EQ(call.id, "c1");
  EXPECT_EQ(call.peer.id, 8);
  EXPECT_TRUE(call.incoming);
  EXPECT_TRUE(call.video);
  EXPECT_EQ(call.outcome, "failed");
  EXPECT_EQ(epochMs(call.startedAt), 1700000000500);
  // A call's duration is rounded, so 2.5 becomes 3, but a room's is cut off: 61.9 becomes 61
  // below. The missed count and the number of people are cut off too.
  EXPECT_EQ(call.duration, 3);
  EXPECT_EQ(history.missed, 2);
  // A mistyped "room_missed" reads as no value, while the same mistake in "missed" is refused in
  // the next test.
  EXPECT_FALSE(history.roomMissed);
  // The second room is dropped for its id "gc_bad", though its room_id has the same form as the
  // first one's.
  ASSERT_EQ(history.rooms.size(), 1u);
  EXPECT_TRUE(history.rooms[0].missed);
  EXPECT_EQ(history.rooms[0].people, 3);
  EXPECT_EQ(history.rooms[0].duration, 61);
  EXPECT_EQ(history.rooms[0].groupId, 4);
  // No time given: it lists after every dated entry.
  EXPECT_EQ(history.rooms[0].startedAt, yearZeroLocal());
  EXPECT_EQ(CallHistory::fromJson(parse(R"({"room_missed": 3})")).roomMissed, 3);
  EXPECT_EQ(missedCountOf(parse("{}")), 0);
  EXPECT_EQ(missedCountOf(parse(R"({"missed": 2.0})")), 2);
}

TEST(CallHistoryRecord, RefusesWrongKinds) {
  // A call entry that is no object is skipped, as "junk" was above, but an object without an id or
  // with a mistyped member fails the whole history.
  for (const char* text : {R"({"calls": {}})", R"({"rooms": 1})", R"({"missed": "2"})",
                           R"({"calls": [{"peer": {}}]})", R"({"calls": [{"id": "c", "peer": 1}]})",
                           R"({"calls": [{"id": "c", "peer": {}, "outcome": 5}]})"}) {
    EXPECT_THROW(CallHistory::fromJson(parse(text)), FormatError) << text;
  }
}

// ---- Voices and speech --------------------------------------------------------------------------

TEST(VoiceListRecord, KeepsValidDistinctVoicesAndPicksTheDefault) {
  VoiceList list = VoiceList::fromJson(parse(R"({"voices": [
      {"id": "a", "name": "  An  ", "gender": "female", "region": "bac"},
      {"id": "a", "name": "Again", "gender": "male"},
      {"id": "b", "name": " ", "gender": "male"},
      {"id": "c", "name": "Cường", "gender": "Male"},
      {"id": "d", "name": "Dũng", "gender": "male", "description": 5}], "default": "d"})"));
  // Only "a" and "d" remain. The second "a" repeats an id, the name of "b" is blank once trimmed,
  // and "Male" does not match because gender is case-sensitive. A mistyped description only
  // becomes empty.
  ASSERT_EQ(list.voices.size(), 2u);
  EXPECT_EQ(list.voices[0].name, "An");
  EXPECT_EQ(list.voices[1].description, "");
  EXPECT_EQ(list.defaultVoice, "d");
  EXPECT_EQ(list.chosen("zz"), "d");
  EXPECT_EQ(list.chosen("a"), "a");
  EXPECT_EQ(VoiceList::fromJson(parse(R"({"voices": [{"id": "x", "name": "X", "gender": "male"}]})")).defaultVoice, "x");
  // Without a usable list the built-in one replaces the whole answer, including its default:
  // "beno_lak" is ignored although it was asked for.
  VoiceList fallback = VoiceList::fromJson(parse(R"({"voices": "none", "default": "beno_lak"})"));
  EXPECT_EQ(fallback, VoiceList::builtIn());
  EXPECT_EQ(fallback.voices.size(), 8u);
  EXPECT_EQ(fallback.defaultVoice, "mira_sol");
}

TEST(SpeechStartRecord, NeedsSidAndSegments) {
  SpeechStart start = SpeechStart::fromJson(parse(R"({"sid": "s1", "segments": 3, "voice": "male",
      "links": ["u1", 2, "u2"], "stream": true})"));
  // The voice "male" is mapped to a voice id, and an empty one below gives the default id.
  EXPECT_EQ(start.voice, "beno_lak");
  EXPECT_EQ(start.links, (std::vector<std::string>{"u1", "u2"}));
  EXPECT_TRUE(start.stream);
  EXPECT_EQ(SpeechStart::fromJson(parse(R"({"sid": "s", "segments": 1, "voice": ""})")).voice, "mira_sol");
  EXPECT_THROW(SpeechStart::fromJson(parse(R"({"segments": 1})")), FormatError);
  EXPECT_THROW(SpeechStart::fromJson(parse(R"({"sid": "s", "segments": "1"})")), FormatError);
}

// The server chooses the count, and each segment becomes a source: a count no reading can have is
// refused rather than taken as given.
TEST(SpeechStartRecord, SegmentCountsBeyondAnyReadingAreRefused) {
  // The limit of 10000 is inclusive. 1e300 fits no integer type, so the range has to be checked
  // before the number is converted. Accepted counts are written as plain digits because std::stoll
  // below would stop at an exponent.
  const std::vector<std::pair<std::string, bool>> counts = {
      {"0", true}, {"10000", true}, {"10001", false}, {"1e9", false}, {"-1", false}, {"1e300", false}};
  for (const auto& [count, taken] : counts) {
    SCOPED_TRACE(count);
    const Json answer = parse((R"({"sid": "s", "segments": )" + count + "}").c_str());
    if (taken) {
      EXPECT_EQ(SpeechStart::fromJson(answer).segments, std::stoll(count));
    } else {
      EXPECT_THROW(SpeechStart::fromJson(answer), FormatError);
    }
  }
}

// ---- Form part types ------------------------------------------------------------------------------

TEST(FormContentType, ParsesTypesThatHoldASlash) {
  // A text without a slash, empty or not, gets the generic type instead of an error. Once there is
  // a slash, a malformed type throws, as the list below shows.
  EXPECT_EQ(formContentType(""), "application/octet-stream");
  EXPECT_EQ(formContentType("pdf"), "application/octet-stream");
  EXPECT_EQ(formContentType("Image/PNG"), "image/png");
  EXPECT_EQ(formContentType("audio/ogg; Codecs=opus"), "audio/ogg; codecs=opus");
  // Parameters are rejoined with "; " whatever the input spacing, and the quotes around a value
  // are kept.
  EXPECT_EQ(formContentType("text/plain;charset=\"utf-8\""), "text/plain; charset=\"utf-8\"");
  for (const char* bad : {"/", "image/", "a/b/c", "a b/c", "image/png; x", "image/png; x=\"open"}) {
    EXPECT_THROW(formContentType(bad), FormatError) << bad;
  }
}

}  // namespace
}  // namespace plimo
