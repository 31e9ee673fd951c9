/*
 * Keeps a sorted table of method and path patterns and answers each request from it. A pattern is
 * split and decoded once, when it is added, and later compared segment by segment with the
 * segments already stored in the request. Because the table is kept in order of specificity,
 * dispatch scans from the front and runs the first row that fits both path and method. Captured
 * segments reach the handler through the request's params, and what the handler throws is turned
 * into a reply here.
 */
#include "tools/dev_service/router.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>

namespace plimo::dev {

bool decodeSegments(const std::string& rawPath, std::vector<std::string>& segments) {
  segments.clear();
  // One leading slash is skipped, so "/a/b" gives "a" and "b". The loop below also runs when start
  // equals the size, so "/a/" gives "a" and "", and an empty path gives a single "".
  size_t start = rawPath.empty() || rawPath[0] != '/' ? 0 : 1;
  while (start <= rawPath.size()) {
    size_t end = rawPath.find('/', start);
    if (end == std::string::npos) end = rawPath.size();
    std::string raw = rawPath.substr(start, end - start);
    // Decoding comes after splitting, so an escaped slash stays inside its segment: "a%2Fb" is the
    // one segment "a/b".
    char* decoded = g_uri_unescape_string(raw.c_str(), nullptr);
    // On failure the segments decoded so far remain in the output, so a caller must go by the
    // result.
    if (decoded == nullptr) return false;
    segments.emplace_back(decoded);
    g_free(decoded);
    start = end + 1;
  }
  return true;
}

namespace {

bool isCapture(const std::string& segment) {
  // The size test makes "{}" a literal, so a capture has a name of at least one character.
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

// Orders routes by their segments' kinds, literal before parameter. Two patterns that match the
// same path have the same length and agree wherever both are literal, so the first segment where
// their kinds differ decides, whatever order they were added in.
bool moreSpecific(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](const std::string& x, const std::string& y) {
                                        return !isCapture(x) && isCapture(y);
                                      });
}

}  // namespace

void Router::add(std::string method, const std::string& pattern, Handler handler) {
  Route route{std::move(method), {}, std::move(handler)};
  decodeSegments(pattern, route.segments);
  // After every route at least as specific: between equals the first added still wins.
  auto at = std::upper_bound(_routes.begin(), _routes.end(), route,
                             [](const Route& a, const Route& b) { return moreSpecific(a.segments, b.segments); });
  _routes.insert(at, std::move(route));
}

bool Router::_matches(const Route& route, const Request& request) {
  if (route.segments.size() != request.segments.size()) return false;
  for (size_t i = 0; i < route.segments.size(); ++i) {
    const std::string& part = route.segments[i];
    if (!isCapture(part) && part != request.segments[i]) return false;
  }
  return true;
}

Reply Router::dispatch(Request& request) const {
  bool pathKnown = false;
  for (const Route& route : _routes) {
    if (!_matches(route, request)) continue;
    pathKnown = true;
    // The scan goes on after a wrong method, because a less specific row may still serve it: with
    // GET "/a/b" and POST "/a/{x}", a POST to "/a/b" runs the second.
    if (route.method != request.method) continue;
    request.params.clear();
    for (size_t i = 0; i < route.segments.size(); ++i) {
      const std::string& part = route.segments[i];
      if (isCapture(part)) {
        // Cuts off the braces: "{group}" has 7 characters, so substr(1, 5) gives the key "group".
        request.params[part.substr(1, part.size() - 2)] = request.segments[i];
      }
    }
    try {
      return route.handler(request);
    } catch (const HttpError& error) {
      return error.reply();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "plimo_dev_service: %s %s failed: %s\n", request.method.c_str(),
                   request.rawPath.c_str(), error.what());
      return Reply::error(500, "Lỗi máy chủ.", "internal");
    }
  }
  if (pathKnown) return Reply::error(405, "Phương thức không được hỗ trợ.", "method_not_allowed");
  return Reply::error(404, "Không tìm thấy.", "not_found");
}

}  // namespace plimo::dev
