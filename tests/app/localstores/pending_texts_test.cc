/*
 * Checks how pending texts are kept for each account in a key-value store, and how their local
 * dates are written and read. save() turns a list into a JSON array under a key made from the
 * server's origin and the account, and load() reads it back, dropping elements it cannot use. The
 * date functions that both rely on are tested on their own first. An in-memory store lets the
 * tests look at the stored text or plant their own, while one test uses the file store to check
 * the order of overlapping calls.
 */
#include "app/localstores/pending_texts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/localstores/device_key_value_store.h"
#include "tests/app/localstores/local_test_support.h"

namespace plimo {
namespace {

using namespace std::chrono;

// Parts left out are zero, so at(2026, 3, 5) is midnight. The date is not checked, so callers must
// pass one that exists.
LocalDateTime at(int y, unsigned m, unsigned d, int h = 0, int min = 0, int s = 0, int64_t micros = 0) {
  return LocalDateTime(local_days(year(y) / month(m) / day(d))) + hours(h) + minutes(min) + seconds(s) +
         microseconds(micros);
}

PendingText text(std::string clientId, LocalDateTime date) {
  PendingText t;
  t.chat = 5;
  t.clientId = std::move(clientId);
  // Reads the member, because the parameter has just been moved from.
  t.text = "hello " + t.clientId;
  t.date = date;
  return t;
}

class PendingTextsTest : public testing::LocalTest {
 protected:
  MemoryStore store;
  // Must stay declared after store, which it is given: members are built in the order of their
  // declaration. The port and the path in the address matter to the key test.
  PendingTexts texts{store, "https://chat.example:8443/api"};
  // The marker tells a key that was never written from one that holds empty text.
  std::string stored(int64_t account) { return store.get(texts.keyFor(account)).value_or("<none>"); }
};

TEST(PendingTextDates, AreWrittenInTheExtendedFormWithoutZone) {
  // Whole milliseconds are written with three digits; a remaining microsecond, as in the next
  // line, makes it six.
  EXPECT_EQ(formatLocalDateTime(at(2026, 3, 5, 14, 7, 9, 250000)), "2026-03-05T14:07:09.250");
  EXPECT_EQ(formatLocalDateTime(at(2026, 3, 5, 14, 7, 9, 250001)), "2026-03-05T14:07:09.250001");
  EXPECT_EQ(formatLocalDateTime(at(2026, 12, 31)), "2026-12-31T00:00:00.000");
  // Years are padded to four digits. Outside that range they get a sign and six digits, so -1
  // becomes -000001 and 10000 becomes +010000.
  EXPECT_EQ(formatLocalDateTime(at(12, 1, 2)), "0012-01-02T00:00:00.000");
  EXPECT_EQ(formatLocalDateTime(at(-1, 1, 1)), "-000001-01-01T00:00:00.000");
  EXPECT_EQ(formatLocalDateTime(at(10000, 1, 1)), "+010000-01-01T00:00:00.000");
}

TEST(PendingTextDates, ReadBackEveryWrittenForm) {
  // Covers both lengths of the fraction, a signed year on either side and the epoch itself.
  for (LocalDateTime t : {at(2026, 3, 5, 14, 7, 9, 250000), at(2026, 3, 5, 14, 7, 9, 250001), at(-1, 1, 1),
                          at(10000, 6, 30, 23, 59, 59, 999999), at(1970, 1, 1)}) {
    EXPECT_EQ(parseLocalDateTime(formatLocalDateTime(t)), t) << formatLocalDateTime(t);
  }
}

TEST(PendingTextDates, ParseTheUsualIsoForms) {
  EXPECT_EQ(parseLocalDateTime("2026-03-05"), at(2026, 3, 5));
  EXPECT_EQ(parseLocalDateTime("20260305"), at(2026, 3, 5));
  EXPECT_EQ(parseLocalDateTime("2026-03-05 14:07"), at(2026, 3, 5, 14, 7));
  // A comma is accepted as the decimal mark, and ".5" means 500000 microseconds, not 5.
  EXPECT_EQ(parseLocalDateTime("2026-03-05T14:07:09,5"), at(2026, 3, 5, 14, 7, 9, 500000));
  // Digits beyond microseconds are cut, not rounded: .1234567 gives 123456, where rounding would
  // give 123457.
  EXPECT_EQ(parseLocalDateTime("2026-03-05T14:07:09.1234567"), at(2026, 3, 5, 14, 7, 9, 123456));
  // Covers missing parts, days and times that do not exist, trailing text, a decimal point without
  // digits and unpadded numbers. None of them may be corrected into a nearby date.
  for (const char* bad : {"", "2026", "2026-13-01", "2026-02-30", "2026-03-05T25:00", "2026-03-05T14:60",
                          "2026-03-05X", "yesterday", "2026-03-05T14:07:09.", "2026-3-5"}) {
    EXPECT_EQ(parseLocalDateTime(bad), std::nullopt) << bad;
  }
}

// The device's time zone for one scope.
class LocalZone {
 public:
  // tzset() makes the C library read TZ again after the variable has changed.
  explicit LocalZone(const char* zone) : _zone(std::make_unique<testing::EnvScope>("TZ", zone)) { tzset(); }
  ~LocalZone() {
    // The old value must be back before tzset() runs. Left to the member's own destruction, it
    // would return only afterwards, and later tests could run in the wrong zone.
    _zone.reset();
    tzset();
  }

 private:
  std::unique_ptr<testing::EnvScope> _zone;
};

TEST(PendingTextDates, ZonedTimesAreConvertedToTheLocalClock) {
  LocalZone zone("Asia/Ho_Chi_Minh");
  // The zone is seven hours ahead of UTC. All three texts mean 07:00 UTC: 09:00 less two hours,
  // and 02:30 plus four and a half. Each is therefore 14:00 on the local clock.
  EXPECT_EQ(parseLocalDateTime("2026-03-05T07:00:00Z"), at(2026, 3, 5, 14));
  EXPECT_EQ(parseLocalDateTime("2026-03-05T09:00:00+02:00"), at(2026, 3, 5, 14));
  EXPECT_EQ(parseLocalDateTime("2026-03-05T02:30:00-0430"), at(2026, 3, 5, 14));
  const Instant noonUtc = Instant(milliseconds(1772712000000));  // 2026-03-05T12:00:00Z
  EXPECT_EQ(localFromInstant(noonUtc), at(2026, 3, 5, 19));
  EXPECT_EQ(instantFromLocal(at(2026, 3, 5, 19)), noonUtc);
}

TEST_F(PendingTextsTest, KeyCarriesTheEncodedOriginAndTheAccount) {
  // Only scheme, host and port go into the key, percent-encoded; the path /api is dropped.
  EXPECT_EQ(texts.keyFor(77), "plimochat.pending_texts.v1.https%3A%2F%2Fchat.example%3A8443.77");
  // 443 is the default port of https, so this address gives the same key as one without a port.
  PendingTexts defaultPort(store, "https://chat.example:443/");
  EXPECT_EQ(defaultPort.keyFor(1), "plimochat.pending_texts.v1.https%3A%2F%2Fchat.example.1");
}

TEST_F(PendingTextsTest, ElementsCarryOnlyTheKeysThatApply) {
  PendingText plain = text("c1", at(2026, 3, 5, 14, 7, 9, 250000));
  PendingText full = plain;
  full.replyTo = 88;
  full.epoch = "e1";
  full.pts = 12;
  // False has to be written, since a missing key is read as true. In the plain element the default
  // values are left out.
  full.mayHaveArrived = false;
  full.person = true;
  wait(texts.save(7, {plain, full}));
  EXPECT_EQ(stored(7),
            R"([{"chat":5,"client_id":"c1","text":"hello c1","date":"2026-03-05T14:07:09.250"},)"
            R"({"chat":5,"client_id":"c1","text":"hello c1","date":"2026-03-05T14:07:09.250","reply_to":88,)"
            R"("epoch":"e1","pts":12,"may_have_arrived":false,"p":true}])");
  // Both elements share chat, client id and date, yet both come back in their order: nothing is
  // merged.
  EXPECT_EQ(wait(texts.load(7)), (std::vector<PendingText>{plain, full}));
}

TEST_F(PendingTextsTest, KeepsTheFiftyNewestAndStableOrderForEqualDates) {
  std::vector<PendingText> list;
  // The seconds run down from 50 to 0 while i goes up, so c0 is the newest and the list is given
  // newest first.
  for (int i = 0; i < 51; ++i) list.push_back(text("c" + std::to_string(i), at(2026, 1, 1, 0, 0, 50 - i)));
  // c50 is the oldest (it was given last): it is the one dropped.
  wait(texts.save(1, list));
  auto loaded = wait(texts.load(1));
  ASSERT_EQ(loaded.size(), 50u);
  // The list comes back oldest first, so c49 leads and c0 ends it.
  EXPECT_EQ(loaded.front().clientId, "c49");
  EXPECT_EQ(loaded.back().clientId, "c0");

  // Takes c50 away by hand: exactly fifty must all be kept.
  list.resize(50);
  wait(texts.save(2, list));
  EXPECT_EQ(wait(texts.load(2)).size(), 50u);

  const LocalDateTime same = at(2026, 2, 2);
  // "z" is older and moves to the front although it was given last. "b" and "a" have equal dates
  // and keep the order they were given in, not that of their names.
  wait(texts.save(3, {text("b", same), text("a", same), text("z", at(2026, 1, 1))}));
  auto ordered = wait(texts.load(3));
  ASSERT_EQ(ordered.size(), 3u);
  EXPECT_EQ(ordered[0].clientId, "z");
  EXPECT_EQ(ordered[1].clientId, "b");
  EXPECT_EQ(ordered[2].clientId, "a");
}

TEST_F(PendingTextsTest, LoadDropsMalformedElementsAndKeepsTheRest) {
  // Only "ok" and "nulls" are usable. The others have an empty client id, no date, or a value of
  // the wrong type, and the bare 5 is no object. One wrong optional field is enough to drop its
  // element.
  store.set(texts.keyFor(9), R"([
    {"chat":1,"client_id":"ok","text":"t","date":"2026-01-01T00:00:00.000"},
    {"chat":1,"client_id":"","text":"t","date":"2026-01-01T00:00:00.000"},
    {"chat":1,"client_id":"nodate","text":"t"},
    {"chat":"1","client_id":"x","text":"t","date":"2026-01-01"},
    {"chat":1,"client_id":"badpts","text":"t","date":"2026-01-01","pts":"3"},
    {"chat":1,"client_id":"badarrived","text":"t","date":"2026-01-01","may_have_arrived":"no"},
    {"chat":1,"client_id":"nulls","text":"t","date":"2026-01-02","reply_to":null,"epoch":null,"pts":null,"may_have_arrived":null,"p":false},
    5
  ])");
  auto loaded = wait(texts.load(9));
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].clientId, "ok");
  // The key is absent here, and absent means true.
  EXPECT_TRUE(loaded[0].mayHaveArrived);
  EXPECT_EQ(loaded[1].clientId, "nulls");
  EXPECT_FALSE(loaded[1].person);
  // A null counts like a missing key and gives the default, unlike a value of the wrong type.
  EXPECT_EQ(loaded[1].epoch, "");
  EXPECT_EQ(loaded[1].pts, std::nullopt);
}

TEST_F(PendingTextsTest, UnreadableValuesLoadEmpty) {
  // The last two are valid JSON but not arrays; the very last is a string that only looks like
  // one.
  for (const char* value : {"", "not json", "{}", "\"[]\""}) {
    store.set(texts.keyFor(4), value);
    EXPECT_TRUE(wait(texts.load(4)).empty()) << value;
  }
  // An account that never saved anything is no error either.
  EXPECT_TRUE(wait(texts.load(12345)).empty());
}

TEST_F(PendingTextsTest, EmptyListIsWrittenAsEmptyArray) {
  wait(texts.save(6, {text("c", at(2026, 1, 1))}));
  wait(texts.save(6, {}));
  // The key stays, holding an empty array, so the earlier text is overwritten rather than left
  // behind.
  EXPECT_EQ(stored(6), "[]");
  EXPECT_TRUE(wait(texts.load(6)).empty());
}

TEST_F(PendingTextsTest, LoadRightAfterSaveSeesThatSaveOnTheFileStore) {
  DeviceKeyValueStore disk;
  PendingTexts onDisk(disk, "https://chat.example");
  // Neither save is waited for, so the load below must queue behind both. Reading the file at once
  // could give the older list or none.
  async::Task<void> first = onDisk.save(1, {text("a", at(2026, 1, 1))});
  async::Task<void> second = onDisk.save(1, {text("a", at(2026, 1, 1)), text("b", at(2026, 1, 2))});
  auto loaded = wait(onDisk.load(1));
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[1].clientId, "b");
}

TEST_F(PendingTextsTest, AccountsAndServersNeverMix) {
  // Shares the store with texts, so only the key keeps the two servers apart, even for the same
  // account number.
  PendingTexts otherServer(store, "https://other.example");
  wait(texts.save(1, {text("mine", at(2026, 1, 1))}));
  wait(texts.save(2, {text("theirs", at(2026, 1, 1))}));
  wait(otherServer.save(1, {text("elsewhere", at(2026, 1, 1))}));
  EXPECT_EQ(wait(texts.load(1)).at(0).clientId, "mine");
  EXPECT_EQ(wait(texts.load(2)).at(0).clientId, "theirs");
  EXPECT_EQ(wait(otherServer.load(1)).at(0).clientId, "elsewhere");
}

}  // namespace
}  // namespace plimo
