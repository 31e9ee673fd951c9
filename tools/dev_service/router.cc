#include "tools/dev_service/router.h"

#include <glib.h>

#include <cstdio>

namespace plimo::dev {

bool decodeSegments(const std::string& rawPath, std::vector<std::string>& segments) {
  segments.clear();
  size_t start = rawPath.empty() || rawPath[0] != '/' ? 0 : 1;
  while (start <= rawPath.size()) {
    size_t end = rawPath.find('/', start);
    if (end == std::string::npos) end = rawPath.size();
    std::string raw = rawPath.substr(start, end - start);
    char* decoded = g_uri_unescape_string(raw.c_str(), nullptr);
    if (decoded == nullptr) return false;
    segments.emplace_back(decoded);
    g_free(decoded);
    start = end + 1;
  }
  return true;
}

void Router::add(std::string method, const std::string& pattern, Handler handler) {
  Route route{std::move(method), {}, std::move(handler)};
  decodeSegments(pattern, route.segments);
  _routes.push_back(std::move(route));
}

bool Router::_matches(const Route& route, const Request& request) {
  if (route.segments.size() != request.segments.size()) return false;
  for (size_t i = 0; i < route.segments.size(); ++i) {
    const std::string& part = route.segments[i];
    bool capture = part.size() > 2 && part.front() == '{' && part.back() == '}';
    if (!capture && part != request.segments[i]) return false;
  }
  return true;
}

Reply Router::dispatch(Request& request) const {
  bool pathKnown = false;
  for (const Route& route : _routes) {
    if (!_matches(route, request)) continue;
    pathKnown = true;
    if (route.method != request.method) continue;
    request.params.clear();
    for (size_t i = 0; i < route.segments.size(); ++i) {
      const std::string& part = route.segments[i];
      if (part.size() > 2 && part.front() == '{' && part.back() == '}') {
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
