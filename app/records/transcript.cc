/*
 * Converts a voice transcript from and to JSON, using the same five keys both ways, so what is
 * written can be read back.
 */
#include "app/records/transcript.h"

namespace plimo {

Transcript Transcript::fromJson(const Json& value) {
  Transcript t;
  if (!kit::isObject(value)) return t;
  t.status = kit::stringOr(value, "status");
  // Catches a status sent as "" as well as one that fell back to it.
  if (t.status.empty()) t.status = "off";
  t.text = kit::stringOr(value, "text");
  t.language = kit::stringOr(value, "language");
  t.edited = kit::flag(value, "edited");
  t.source = kit::stringOr(value, "source");
  return t;
}

Json Transcript::toJson() const {
  Json out = Json::object();
  out["status"] = status;
  out["text"] = text;
  out["language"] = language;
  out["edited"] = edited;
  out["source"] = source;
  return out;
}

}  // namespace plimo
