/*
 * Builds the peer connection settings and, for the desktop platforms, rewrites the ICE server
 * list. The rewrite splits a server holding a URL list into one entry per URL, ranks the entries
 * by URL scheme, drops STUN, sorts by rank and keeps the first eight. nativeIceConfig applies this
 * to the list inside a finished configuration, under the Linux rules whatever the platform.
 */
#include "app/calls/ice_config.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "app/kit/log.h"

namespace plimo::calls {

namespace {

constexpr size_t kMaxServers = 8;
constexpr int kDropped = -1;

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Lower ranks sort first and so survive the cut: "turn:h?transport=tcp" gives 1, the same URL
// without the query gives 0.
int rankOf(std::string_view url) {
  std::string l = lower(url);
  if (l.starts_with("stun:") || l.starts_with("stuns:")) return kDropped;
  if (l.starts_with("turns:")) return 2;
  if (l.starts_with("turn:")) return l.find("transport=tcp") != std::string::npos ? 1 : 0;
  return 3;
}

struct Entry {
  Json server;
  int rank = 3;
};

// The text serves ranking and the log line only; the entry itself keeps its original keys.
std::string urlText(const Json& server) {
  const Json* url = kit::member(server, "urls");
  if (url == nullptr) url = kit::member(server, "url");
  if (url == nullptr) return "";
  if (url->is_string()) return url->get<std::string>();
  return kit::dumpJson(*url);
}

}  // namespace

Json rtcConfig(const std::vector<Json>& iceServers, bool relay) {
  Json config = Json::object();
  config["iceServers"] = Json(iceServers);
  config["iceTransportPolicy"] = relay ? "relay" : "all";
  config["bundlePolicy"] = "max-bundle";
  config["rtcpMuxPolicy"] = "require";
  config["iceCandidatePoolSize"] = 2;
  config["sdpSemantics"] = "unified-plan";
  return config;
}

std::vector<Json> nativeIceServers(const std::vector<Json>& servers, std::string_view platform, const IceLog& log) {
  if (platform != "linux" && platform != "windows") return servers;
  std::vector<Entry> entries;
  for (const Json& server : servers) {
    if (!server.is_object()) continue;
    const Json* urls = kit::member(server, "urls");
    if (urls != nullptr && urls->is_array()) {
      for (const Json& url : *urls) {
        std::string text = url.is_string() ? url.get<std::string>() : kit::dumpJson(url);
        int rank = rankOf(text);
        if (rank == kDropped) continue;
        // Copies the whole server so that its other keys, such as the credentials, stay with every
        // split URL.
        Json single = server;
        single["urls"] = url;
        entries.push_back(Entry{std::move(single), rank});
      }
      continue;
    }
    int rank = rankOf(urlText(server));
    if (rank != kDropped) entries.push_back(Entry{server, rank});
  }
  // Stability keeps the given order among equal ranks, which a plain sort would not promise.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.rank < b.rank; });
  if (entries.size() > kMaxServers && log) {
    std::string dropped;
    for (size_t i = kMaxServers; i < entries.size(); ++i) {
      if (!dropped.empty()) dropped += ", ";
      // Only the URL text goes into the line, since the server object can also carry credentials.
      dropped += urlText(entries[i].server);
    }
    log("ice servers cut to " + std::to_string(kMaxServers) + " of " + std::to_string(entries.size()) + " (" +
        dropped + ")");
  }
  std::vector<Json> out;
  for (size_t i = 0; i < entries.size() && i < kMaxServers; ++i) out.push_back(std::move(entries[i].server));
  return out;
}

Json nativeIceConfig(const Json& config) {
  const Json* servers = kit::member(config, "iceServers");
  if (servers == nullptr || !servers->is_array()) return config;
  Json out = config;
  std::vector<Json> list(servers->begin(), servers->end());
  out["iceServers"] = Json(nativeIceServers(list, "linux", [](std::string_view line) { logLine("calls", line); }));
  return out;
}

}  // namespace plimo::calls
