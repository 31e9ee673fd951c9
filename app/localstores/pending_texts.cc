/*
 * Turns unconfirmed texts into JSON for a key-value store and back, and reads and writes the ISO
 * 8601 dates they carry. A save trims the list, builds its JSON text and queues the write; a load
 * waits for that queue, reads the same key and skips elements that cannot be decoded. Dates are
 * held as local clock time without a zone, so a date that names an offset is moved to this
 * device's clock while it is parsed. The save queue is the only member that changes after
 * construction.
 */
#include "app/localstores/pending_texts.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "app/kit/log.h"
#include "app/kit/url.h"

namespace plimo {

namespace {

using namespace std::chrono;

// ---- ISO 8601 -------------------------------------------------------------------------------------

class Scanner {
 public:
  // Only a view is kept, so the text must outlive the scanner.
  explicit Scanner(std::string_view text) : _text(text) {}
  bool atEnd() const { return _at == _text.size(); }
  // The end reads as '\0', so a caller can test for a character without asking atEnd first.
  char peek() const { return atEnd() ? '\0' : _text[_at]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++_at;
    return true;
  }
  // Exactly `count` digits.
  std::optional<int64_t> digits(size_t count) {
    // A failed read leaves _at where it was, since the position moves only after all the digits
    // have passed.
    if (_text.size() - _at < count) return std::nullopt;
    int64_t value = 0;
    for (size_t i = 0; i < count; ++i) {
      const char c = _text[_at + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    _at += count;
    return value;
  }
  // This and digitRun look ahead without moving, which lets parseLocalDateTime choose a form
  // before it consumes anything.
  char charAfter(size_t n) const { return _at + n < _text.size() ? _text[_at + n] : '\0'; }
  size_t digitRun() const {
    size_t n = 0;
    while (_at + n < _text.size() && _text[_at + n] >= '0' && _text[_at + n] <= '9') ++n;
    return n;
  }

 private:
  std::string_view _text;
  size_t _at = 0;
};

std::optional<local_days> civilDay(int64_t y, int64_t m, int64_t d) {
  // The range test comes before the casts to unsigned; date.ok() then refuses days the month does
  // not have, such as 30 February.
  if (m < 1 || m > 12 || d < 1) return std::nullopt;
  const year_month_day date{year(static_cast<int>(y)), month(static_cast<unsigned>(m)), day(static_cast<unsigned>(d))};
  if (!date.ok()) return std::nullopt;
  return local_days(date);
}

// Seconds east of UTC of the local clock at the instant `utcSeconds`.
int64_t localOffsetAt(int64_t utcSeconds) {
  // The offset includes any daylight saving in force at that instant. If the conversion fails the
  // offset is 0, so the time is treated as UTC.
  const time_t t = static_cast<time_t>(utcSeconds);
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

}  // namespace

std::string formatLocalDateTime(LocalDateTime t) {
  // floor rounds towards the past before 1970 too, so inDay is never negative: one microsecond
  // before 1970 gives 1969-12-31 and 86,399,999,999.
  const local_days dayPart = floor<days>(t);
  const year_month_day date{dayPart};
  const microseconds inDay = t - dayPart;
  const int64_t total = inDay.count();
  // All units are cut from one microsecond total. 14:07:09.250 is 50,829,250,000: 14 hours, 847 %
  // 60 = 7 minutes, 50,829 % 60 = 9 seconds, 250 milliseconds and no microseconds left.
  const int64_t hours = total / 3'600'000'000;
  const int64_t minutes = total / 60'000'000 % 60;
  const int64_t seconds = total / 1'000'000 % 60;
  const int64_t millis = total / 1000 % 1000;
  const int64_t micros = total % 1000;

  const int y = static_cast<int>(date.year());
  char yearText[16];
  if (y >= 0 && y <= 9999) {
    std::snprintf(yearText, sizeof yearText, "%04d", y);
  } else {
    std::snprintf(yearText, sizeof yearText, "%c%06d", y < 0 ? '-' : '+', y < 0 ? -y : y);
  }
  char text[64];
  std::snprintf(text, sizeof text, "%s-%02u-%02uT%02d:%02d:%02d.%03d", yearText,
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), static_cast<int>(hours),
                static_cast<int>(minutes), static_cast<int>(seconds), static_cast<int>(millis));
  std::string out = text;
  // The extra digits continue the fraction: 250 milliseconds and 7 microseconds become ".250007",
  // which the parser reads back as 250,007.
  if (micros != 0) {
    char extra[8];
    std::snprintf(extra, sizeof extra, "%03d", static_cast<int>(micros));
    out += extra;
  }
  return out;
}

std::optional<LocalDateTime> parseLocalDateTime(std::string_view text) {
  Scanner in(text);
  // Date: [+-]YYYYYY or YYYY..YYYYYY, then MM and DD with optional "-".
  int sign = 1;
  if (in.take('-')) {
    sign = -1;
  } else {
    in.take('+');
  }
  // With separators the year runs up to the first "-"; in the compact form the last four digits of
  // the run are the month and the day.
  const size_t run = in.digitRun();
  const bool dashed = in.charAfter(run) == '-';
  // "20260305" is a run of 8 with no dash after it, so 8 - 4 = 4 digits belong to the year. The
  // min keeps a run shorter than 4 from wrapping the unsigned subtraction; it yields 0, which the
  // next test refuses.
  const size_t yearDigits = dashed ? run : run - std::min<size_t>(run, 4);
  if (yearDigits < 4 || yearDigits > 6 || (!dashed && run != yearDigits + 4)) return std::nullopt;
  std::optional<int64_t> y = in.digits(yearDigits);
  std::optional<int64_t> m, d;
  if (dashed) {
    in.take('-');
    m = in.digits(2);
    if (!in.take('-')) return std::nullopt;
    d = in.digits(2);
  } else {
    m = in.digits(2);
    d = in.digits(2);
  }
  if (!y || !m || !d) return std::nullopt;
  std::optional<local_days> dayPart = civilDay(sign * *y, *m, *d);
  if (!dayPart) return std::nullopt;

  int64_t hour = 0, minute = 0, second = 0, micro = 0;
  std::optional<int64_t> offsetSeconds;
  // Without a time the result is midnight, and no zone is looked for: a "Z" straight after the
  // date is left unread and fails the atEnd test.
  if (in.take('T') || in.take(' ')) {
    std::optional<int64_t> h = in.digits(2);
    if (!h) return std::nullopt;
    hour = *h;
    const bool colon = in.take(':');
    // The run is measured first, so digits(2) is sure to hold a value. Minutes and seconds may be
    // missing ("14" means 14:00), but a colon must be followed by two digits.
    if (in.digitRun() >= 2) {
      minute = *in.digits(2);
      const bool colon2 = in.take(':');
      if (in.digitRun() >= 2) {
        second = *in.digits(2);
        if (in.take('.') || in.take(',')) {
          const size_t n = in.digitRun();
          if (n == 0) return std::nullopt;
          // The fraction is scaled to microseconds: ".25" reads as 25 and is multiplied by 10 four
          // times, giving 250,000.
          std::optional<int64_t> fraction = in.digits(std::min<size_t>(n, 6));
          for (size_t i = std::min<size_t>(n, 6); i < 6; ++i) *fraction *= 10;
          micro = *fraction;
          if (n > 6) in.digits(n - 6);  // beyond microseconds: dropped
        }
      } else if (colon2) {
        return std::nullopt;
      }
    } else if (colon) {
      return std::nullopt;
    }
    in.take(' ');
    if (in.take('Z') || in.take('z')) {
      offsetSeconds = 0;
    } else if (in.peek() == '+' || in.peek() == '-') {
      const int64_t zoneSign = in.take('-') ? -1 : (in.take('+'), 1);
      std::optional<int64_t> zh = in.digits(2);
      if (!zh) return std::nullopt;
      int64_t zm = 0;
      const bool zoneColon = in.take(':');
      if (in.digitRun() >= 2) {
        zm = *in.digits(2);
      } else if (zoneColon) {
        return std::nullopt;
      }
      if (*zh > 23 || zm > 59) return std::nullopt;
      // "+07:00" gives 25,200 and "-03:30" gives -12,600; the sign covers the minutes as well as
      // the hours.
      offsetSeconds = zoneSign * (*zh * 3600 + zm * 60);
    }
  }
  if (!in.atEnd()) return std::nullopt;
  // Neither "24:00" nor a leap second written as 60 is accepted.
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;

  LocalDateTime civil = LocalDateTime(*dayPart) + hours(hour) + minutes(minute) + seconds(second) +
                        microseconds(micro);
  if (!offsetSeconds) return civil;
  // A zoned time: to UTC, then to this device's clock.
  const int64_t utcMicros = civil.time_since_epoch().count() - *offsetSeconds * 1'000'000;
  // Integer division truncates towards zero, so negative values are rounded down by hand: -1
  // microsecond belongs to second -1, not 0.
  const int64_t utcSeconds = utcMicros >= 0 ? utcMicros / 1'000'000 : -((-utcMicros + 999'999) / 1'000'000);
  return LocalDateTime(microseconds(utcMicros + localOffsetAt(utcSeconds) * 1'000'000));
}

LocalDateTime localFromInstant(Instant t) {
  const int64_t ms = epochMs(t);
  // Rounds down before 1970 as well: -1 ms falls in second -1, and -1000 ms gives -(1999 / 1000) =
  // -1.
  const int64_t s = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  return LocalDateTime(microseconds((ms + localOffsetAt(s) * 1000) * 1000));
}

Instant instantFromLocal(LocalDateTime t) {
  const local_days dayPart = floor<days>(t);
  const year_month_day date{dayPart};
  const microseconds inDay = t - dayPart;
  struct tm fields {};
  // struct tm counts years from 1900 and months from 0, so 2026-03-05 is stored as 126, 2 and 5.
  fields.tm_year = static_cast<int>(date.year()) - 1900;
  fields.tm_mon = static_cast<int>(static_cast<unsigned>(date.month())) - 1;
  fields.tm_mday = static_cast<int>(static_cast<unsigned>(date.day()));
  fields.tm_hour = static_cast<int>(inDay.count() / 3'600'000'000);
  fields.tm_min = static_cast<int>(inDay.count() / 60'000'000 % 60);
  fields.tm_sec = static_cast<int>(inDay.count() / 1'000'000 % 60);
  // A negative value makes mktime work out for itself whether daylight saving applies on that
  // date.
  fields.tm_isdst = -1;
  const time_t seconds = mktime(&fields);
  // mktime knows whole seconds only, so the milliseconds are added afterwards. Microseconds are
  // dropped here.
  const int64_t millis = inDay.count() / 1000 % 1000;
  return Instant(milliseconds(static_cast<int64_t>(seconds) * 1000 + millis));
}

// ---- PendingText ----------------------------------------------------------------------------------

Json PendingText::toJson() const {
  Json out = Json::object();
  out["chat"] = chat;
  out["client_id"] = clientId;
  out["text"] = text;
  out["date"] = formatLocalDateTime(date);
  if (replyTo) out["reply_to"] = *replyTo;
  if (!epoch.empty()) out["epoch"] = epoch;
  if (pts) out["pts"] = *pts;
  if (!mayHaveArrived) out["may_have_arrived"] = false;
  if (person) out["p"] = true;
  return out;
}

std::optional<PendingText> PendingText::fromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  // A JSON null counts as an absent key, so an optional field may be null while a required one may
  // not.
  auto get = [&](std::string_view key) -> const Json* {
    const Json* m = kit::member(value, key);
    return m != nullptr && !m->is_null() ? m : nullptr;
  };
  const Json* chat = get("chat");
  const Json* clientId = get("client_id");
  const Json* text = get("text");
  const Json* date = get("date");
  if (!chat || !kit::isInt(*chat) || !clientId || !clientId->is_string() || !text || !text->is_string() ||
      !date || !date->is_string()) {
    return std::nullopt;
  }
  PendingText out;
  out.chat = *kit::asInt(*chat);
  out.clientId = clientId->get<std::string>();
  if (out.clientId.empty()) return std::nullopt;
  out.text = text->get<std::string>();
  std::optional<LocalDateTime> when = parseLocalDateTime(date->get_ref<const std::string&>());
  if (!when) return std::nullopt;
  out.date = *when;
  if (const Json* reply = get("reply_to")) {
    // An optional key that is present with the wrong type refuses the whole element instead of
    // falling back to the default.
    if (!kit::isInt(*reply)) return std::nullopt;
    out.replyTo = kit::asInt(*reply);
  }
  if (const Json* epoch = get("epoch")) {
    if (!epoch->is_string()) return std::nullopt;
    out.epoch = epoch->get<std::string>();
  }
  if (const Json* pts = get("pts")) {
    if (!kit::isInt(*pts)) return std::nullopt;
    out.pts = kit::asInt(*pts);
  }
  // An absent key leaves the default true, which matches toJson: it writes this key only for
  // false.
  if (const Json* arrived = get("may_have_arrived")) {
    if (!arrived->is_boolean()) return std::nullopt;
    out.mayHaveArrived = arrived->get<bool>();
  }
  out.person = kit::flag(value, "p");
  return out;
}

// ---- PendingTexts ---------------------------------------------------------------------------------

namespace {

// The parameters are taken by value so that the coroutine frame owns them until the write ends.
async::Task<void> writeTexts(LocalStore* store, std::string key, std::string text) {
  co_await store->write(std::move(key), std::move(text));
}

}  // namespace

PendingTexts::PendingTexts(LocalStore& store, std::string_view baseUrl) : _store(&store) {
  std::optional<kit::Origin> origin = kit::parseOrigin(baseUrl);
  // A base URL that does not parse as an origin is encoded as it stands, so it still gets a key of
  // its own.
  _encodedOrigin = kit::encodeUriComponent(origin ? origin->toString() : std::string(baseUrl));
}

std::string PendingTexts::keyFor(int64_t accountId) const {
  return "plimochat.pending_texts.v1." + _encodedOrigin + "." + std::to_string(accountId);
}

std::vector<PendingText> PendingTexts::newest(std::vector<PendingText> texts) {
  std::stable_sort(texts.begin(), texts.end(),
                   [](const PendingText& a, const PendingText& b) { return a.date < b.date; });
  // The list is sorted oldest first, so the surplus is at the front: of 53 texts the first 3 go.
  if (texts.size() > kMaxTexts) texts.erase(texts.begin(), texts.end() - kMaxTexts);
  return texts;
}

async::Task<void> PendingTexts::save(int64_t accountId, std::vector<PendingText> texts) {
  Json list = Json::array();
  for (const PendingText& text : newest(std::move(texts))) list.push_back(text.toJson());
  LocalStore* store = _store;
  // The JSON text is fixed before queueing, so later changes to the caller's list do not reach
  // this write. The step holds the store pointer and not this object.
  std::function<async::Task<void>()> step = [store, key = keyFor(accountId), text = kit::dumpJson(list)] {
    return writeTexts(store, key, text);
  };
  co_await _saves.push(std::move(step));
}

async::Task<std::vector<PendingText>> PendingTexts::load(int64_t accountId) {
  // The queue, store and key are taken from the members before the first suspension; after it only
  // locals are used.
  async::Task<void> earlierSaves = _saves.idle();
  LocalStore* store = _store;
  const std::string key = keyFor(accountId);
  co_await std::move(earlierSaves);
  std::vector<PendingText> texts;
  try {
    std::optional<std::string> stored = co_await store->read(key);
    if (!stored || stored->empty()) co_return texts;
    std::optional<Json> parsed = kit::parseJson(*stored);
    if (!parsed || !parsed->is_array()) co_return texts;
    for (const Json& element : *parsed) {
      // One malformed element is skipped without losing the others.
      if (std::optional<PendingText> text = PendingText::fromJson(element)) texts.push_back(std::move(*text));
    }
  } catch (const std::exception& e) {
    logError("pending texts", e);
    // Texts gathered before the exception are not returned; the caller gets an empty list.
    co_return std::vector<PendingText>{};
  }
  co_return newest(std::move(texts));
}

}  // namespace plimo
