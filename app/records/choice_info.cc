/*
 * Reads a bot's choice card from JSON and writes it back. Reading gives no card at all when the
 * version or an option is bad, then settles the remaining fields so that they agree with each
 * other. Those steps depend on their order: the scores are checked first, the state falls back on
 * them, and they are dropped last if the final state has no use for them.
 */
#include "app/records/choice_info.h"

#include "app/kit/json_read.h"

namespace plimo {

namespace {

constexpr size_t kMinOptions = 2;
constexpr size_t kMaxOptions = 8;

bool isState(const std::string& state) {
  return state == "pending" || state == "scored" || state == "off" || state == "picked";
}

// All or nothing: one score per option, each 0 to 100, summing to exactly 100. For three options,
// 50, 30, 20 passes, while 50, 30, 10 sums to 90 and gives none.
std::optional<std::vector<int64_t>> validScores(const Json& value, size_t count) {
  if (!value.is_array() || value.size() != count) return std::nullopt;
  std::vector<int64_t> scores;
  int64_t sum = 0;
  for (const Json& entry : value) {
    std::optional<int64_t> score = kit::intWithin(entry, 0, 100);
    if (!score) return std::nullopt;
    sum += *score;
    scores.push_back(*score);
  }
  if (sum != 100) return std::nullopt;
  return scores;
}

Json indexOrNull(const std::optional<int64_t>& index) { return index ? Json(*index) : Json(); }

}  // namespace

std::optional<ChoiceInfo> ChoiceInfo::fromJson(const Json& value) {
  if (!kit::isObject(value) || kit::asInt(kit::memberOrNull(value, "v")) != int64_t{1}) return std::nullopt;
  const Json& options = kit::memberOrNull(value, "options");
  if (!options.is_array()) return std::nullopt;
  ChoiceInfo card;
  for (const Json& entry : options) {
    std::optional<std::string> data = kit::asString(kit::memberOrNull(entry, "data"));
    std::optional<std::string> label = kit::asString(kit::memberOrNull(entry, "label"));
    if (!data || !label) return std::nullopt;  // one bad option spoils the card
    card.options.push_back(ChoiceOption{std::move(*data), std::move(*label)});
  }
  const size_t count = card.options.size();
  if (count < kMinOptions || count > kMaxOptions) return std::nullopt;
  // Indices count from 0, so a card with 4 options accepts 0 to 3.
  const int64_t lastIndex = static_cast<int64_t>(count) - 1;

  card.scores = validScores(kit::memberOrNull(value, "scores"), count);
  std::optional<std::string> state = kit::asString(kit::memberOrNull(value, "state"));
  card.state = state && isState(*state) ? *state : "off";
  if (card.state == "picked") card.picked = kit::intWithin(kit::memberOrNull(value, "picked"), 0, lastIndex);
  // A picked state without a usable index steps down. With 3 options, scores 50, 30, 20 and
  // "picked" 5, the index is out of range and the state becomes "scored".
  if (card.state == "picked" && !card.picked) card.state = card.scores ? "scored" : "off";
  if (card.state == "scored" && !card.scores) card.state = "off";
  card.recommended = kit::intWithin(kit::memberOrNull(value, "recommended"), 0, lastIndex);
  // Must follow the fallback above, which still needs the scores. A picked card may have none.
  if (card.state != "scored" && card.state != "picked") card.scores.reset();
  std::string source = kit::stringOr(value, "source");
  card.source = source.empty() ? "Kolvex" : std::move(source);
  card.listed = kit::flag(value, "listed");
  return card;
}

Json ChoiceInfo::toJson() const {
  Json out = Json::object();
  out["v"] = 1;
  Json list = Json::array();
  for (const ChoiceOption& option : options) {
    Json entry = Json::object();
    entry["data"] = option.data;
    entry["label"] = option.label;
    list.push_back(std::move(entry));
  }
  out["options"] = std::move(list);
  out["recommended"] = indexOrNull(recommended);
  out["state"] = state;
  out["scores"] = scores ? Json(*scores) : Json();
  out["source"] = source;
  out["picked"] = indexOrNull(picked);
  out["listed"] = listed;
  return out;
}

}  // namespace plimo
