#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tools/dev_service/http_types.h"

namespace plimo::dev {

using Handler = std::function<Reply(Request&)>;

// A table of routes: method plus a path pattern whose segments are literal or "{name}" (one
// decoded segment, put into Request::params). Each endpoint family adds its rows at start, in
// any order: where two patterns match a path, the one with a literal at the first segment where
// they differ wins (".../by-name/{name}" over ".../{person}/shared").
class Router {
 public:
  void add(std::string method, const std::string& pattern, Handler handler);

  // Runs the most specific route for the request's method. No matching path gives 404, a path that exists under another
  // method gives 405; an HttpError from the handler becomes its error object, any other
  // exception a 500, so a handler fault never reaches the main loop.
  Reply dispatch(Request& request) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
  };
  static bool _matches(const Route& route, const Request& request);

  std::vector<Route> _routes;
};

// Splits a raw path at "/" and percent-decodes each segment; false when a segment does not
// decode (bad escape or an embedded NUL).
bool decodeSegments(const std::string& rawPath, std::vector<std::string>& segments);

}  // namespace plimo::dev
