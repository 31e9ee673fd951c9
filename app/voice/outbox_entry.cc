/*
 * Converts a queued voice message to a JSON object and back. toJson leaves out the clip and
 * sending state, so an entry read back starts with the defaults for those. fromJson refuses a
 * value whose identifying fields are missing or malformed, while most other fields fall back to a
 * default; a stored field has to be handled in both.
 */
#include "app/voice/outbox_entry.h"

#include <algorithm>

namespace plimo::voice {
namespace {

// The span of dates the platform's date type can hold: 100 000 000 days either side of the epoch.
constexpr int64_t kMaxDateMs = 8'640'000'000'000'000;

bool representableDate(int64_t ms) { return ms >= -kMaxDateMs && ms <= kMaxDateMs; }

}  // namespace

bool OutboxEntry::validExt(std::string_view text) {
  if (text.empty() || text.size() > 8) return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

bool OutboxEntry::validClientId(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

std::string OutboxEntry::filename() const { return "voice." + ext; }

Json OutboxEntry::toJson() const {
  Json out = Json::object();
  out["client_id"] = clientId;
  out["account"] = account;
  out["chat"] = chat;
  out["seq"] = seq;
  out["duration_ms"] = durationMs;
  out["waveform"] = waveform;
  out["mime"] = mime;
  out["ext"] = ext;
  out["at"] = at;
  if (firstTry) out["first_try"] = *firstTry;
  if (voiceMode) out["voice_mode"] = true;
  if (person) out["person"] = true;
  if (replyTo) out["reply_to"] = *replyTo;
  if (storeUpload) out["store_upload"] = *storeUpload;
  return out;
}

std::optional<OutboxEntry> OutboxEntry::fromJson(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  // The lambda returns references, so a missing key needs a null value that lives as long as this
  // call.
  const Json null;
  auto at = [&](std::string_view key) -> const Json& {
    const Json* m = kit::member(value, key);
    return m ? *m : null;
  };
  auto clientId = kit::asString(at("client_id"));
  auto account = kit::asInt(at("account"));
  auto chat = kit::asInt(at("chat"));
  auto seq = kit::asInt(at("seq"));
  auto ext = kit::asString(at("ext"));
  auto mime = kit::asString(at("mime"));
  // The mime type must be present, but its content is not checked.
  if (!clientId || !validClientId(*clientId) || !account || !chat || !seq || !ext || !validExt(*ext) ||
      !mime)
    return std::nullopt;

  OutboxEntry e;
  e.clientId = *clientId;
  e.account = *account;
  e.chat = *chat;
  e.seq = *seq;
  e.ext = *ext;
  e.mime = *mime;
  e.durationMs = kit::asInt(at("duration_ms")).value_or(0);
  if (const Json& wave = at("waveform"); wave.is_array()) {
    // Items that do not read as integers are skipped and the rest are clamped: 40 becomes 31 and
    // -2 becomes 0.
    for (const Json& item : wave)
      if (auto level = kit::asInt(item))
        e.waveform.push_back(static_cast<int>(std::clamp<int64_t>(*level, 0, 31)));
  }
  // Without "at", the stamp in microseconds gives the milliseconds: 1700000000123456 becomes
  // 1700000000123.
  e.at = kit::asInt(at("at")).value_or(e.seq / 1000);
  if (!representableDate(e.at)) return std::nullopt;
  e.firstTry = kit::asInt(at("first_try"));
  // A bad date rejects the entry, whereas an unusable "reply_to" or "store_upload" below is merely
  // dropped.
  if (e.firstTry && !representableDate(*e.firstTry)) return std::nullopt;
  e.voiceMode = kit::isTrue(at("voice_mode"));
  e.person = kit::isTrue(at("person"));
  if (auto reply = kit::asInt(at("reply_to")); reply && *reply >= 1) e.replyTo = *reply;
  if (const Json& upload = at("store_upload"); upload.is_object()) e.storeUpload = upload;
  return e;
}

}  // namespace plimo::voice
