/*
 * Rewrites an SDP text so that its Opus audio asks for set parameters and 20 ms packets. tuneOpus
 * splits the text into lines, copies what stands before the first "m=" line, then goes section by
 * section and sends those for audio through tuneAudio. There each Opus payload type gets its
 * parameter line corrected by withOpusParams, or a new one when it has none. The lines are then
 * joined with the line break found at the start.
 */
#include "app/calls/opus_tuning.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace plimo::calls {

namespace {

// These values override what the text offers; missing ones are appended in this order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kOpusParams = {{
    {"minptime", "10"},
    {"useinbandfec", "1"},
    {"usedtx", "1"},
    {"maxaveragebitrate", "40000"},
}};

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// The payload type of "<prefix><digits>" followed by `after`, or none.
std::optional<std::string> payloadAfter(std::string_view line, std::string_view prefix, char after) {
  if (!line.starts_with(prefix)) return std::nullopt;
  size_t i = prefix.size();
  size_t start = i;
  while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
  // Needs at least one digit and the closing character: "a=rtpmap:111 opus/48000/2" gives "111",
  // while a line that ends after the digits gives none.
  if (i == start || i >= line.size() || line[i] != after) return std::nullopt;
  return std::string(line.substr(start, i - start));
}

// "a=rtpmap:<pt> opus/48000", the codec name compared without regard to case.
std::optional<std::string> opusRtpmap(std::string_view line) {
  auto type = payloadAfter(line, "a=rtpmap:", ' ');
  if (!type) return std::nullopt;
  std::string_view rest = line.substr(9 + type->size() + 1);
  constexpr std::string_view kOpus = "opus/48000";
  // Only the start is compared, so a channel suffix as in "opus/48000/2" is accepted.
  if (rest.size() < kOpus.size()) return std::nullopt;
  for (size_t i = 0; i < kOpus.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(rest[i])) != kOpus[i]) return std::nullopt;
  }
  return type;
}

// Foreign parameters keep their place: "minptime=20;stereo=1" becomes
// "minptime=10;stereo=1;useinbandfec=1;usedtx=1;maxaveragebitrate=40000". A known key that is
// repeated is written once.
std::string withOpusParams(std::string_view params) {
  std::vector<std::string> items;
  std::set<std::string_view> met;
  size_t start = 0;
  while (start <= params.size()) {
    size_t end = params.find(';', start);
    std::string_view item = trim(params.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (!item.empty()) {
      std::string_view key = trim(item.substr(0, item.find('=')));
      auto known = std::find_if(kOpusParams.begin(), kOpusParams.end(), [&](const auto& p) { return p.first == key; });
      if (known == kOpusParams.end()) {
        items.emplace_back(item);
      } else if (met.insert(known->first).second) {
        items.push_back(std::string(known->first) + "=" + std::string(known->second));
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  for (const auto& [key, value] : kOpusParams) {
    if (!met.contains(key)) items.push_back(std::string(key) + "=" + std::string(value));
  }
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ';';
    out += item;
  }
  return out;
}

std::vector<std::string> tuneAudio(const std::vector<std::string>& section) {
  std::set<std::string> opus;
  std::set<std::string> hasFmtp;
  // Gathered in a pass of its own, because a parameter line may come after the rtpmap line whose
  // handling depends on it.
  for (const std::string& line : section) {
    if (auto type = opusRtpmap(line)) opus.insert(*type);
    if (auto type = payloadAfter(line, "a=fmtp:", ' ')) hasFmtp.insert(*type);
  }
  if (opus.empty()) return section;
  std::vector<std::string> out;
  for (const std::string& line : section) {
    // Old packet times go, so the one added at the end is the only one.
    if (line.starts_with("a=ptime:")) continue;
    if (auto type = payloadAfter(line, "a=fmtp:", ' '); type && opus.contains(*type)) {
      out.push_back("a=fmtp:" + *type + " " + withOpusParams(std::string_view(line).substr(7 + type->size() + 1)));
      continue;
    }
    out.push_back(line);
    // Runs only for a type without a parameter line in the section, which avoids giving it two.
    if (auto type = opusRtpmap(line); type && !hasFmtp.contains(*type)) {
      out.push_back("a=fmtp:" + *type + " " + withOpusParams(""));
    }
  }
  out.push_back("a=ptime:20");
  return out;
}

}  // namespace

std::string tuneOpus(std::string_view sdp) {
  // A single carriage return and line feed pair anywhere decides the break for the whole text.
  std::string_view lineBreak = sdp.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t end = sdp.find(lineBreak, start);
    if (end == std::string_view::npos) {
      lines.emplace_back(sdp.substr(start));
      break;
    }
    lines.emplace_back(sdp.substr(start, end - start));
    start = end + lineBreak.size();
  }
  bool trailing = sdp.ends_with(lineBreak);
  // A closing break leaves an empty last item; it is taken off so that an added ptime line does
  // not land after it, and the break is put back at the end.
  if (trailing) lines.pop_back();

  std::vector<std::string> out;
  size_t i = 0;
  while (i < lines.size() && !lines[i].starts_with("m=")) out.push_back(lines[i++]);
  while (i < lines.size()) {
    std::vector<std::string> section{lines[i++]};
    while (i < lines.size() && !lines[i].starts_with("m=")) section.push_back(lines[i++]);
    std::vector<std::string> tuned = section.front().starts_with("m=audio") ? tuneAudio(section) : section;
    out.insert(out.end(), tuned.begin(), tuned.end());
  }
  std::string text;
  for (size_t k = 0; k < out.size(); ++k) {
    if (k > 0) text += lineBreak;
    text += out[k];
  }
  if (trailing) text += lineBreak;
  return text;
}

}  // namespace plimo::calls
