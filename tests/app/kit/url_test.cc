#include "app/kit/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plimo::kit {
namespace {

struct EncodeCase {
  std::string text;
  std::string segment;
  std::string component;
};

TEST(UrlEncode, PathSegmentKeepsOnlyUnreservedCharacters) {
  const std::vector<EncodeCase> cases = {
      {"@ name/x", "%40%20name%2Fx", "%40%20name%2Fx"},
      {"abcXYZ019-._~", "abcXYZ019-._~", "abcXYZ019-._~"},
      {"a?b#c%d", "a%3Fb%23c%25d", "a%3Fb%23c%25d"},
      {"tok:en", "tok%3Aen", "tok%3Aen"},
      {"!'()*", "%21%27%28%29%2A", "!'()*"},
      {"+&=;,$", "%2B%26%3D%3B%2C%24", "%2B%26%3D%3B%2C%24"},
      {"Việt", "Vi%E1%BB%87t", "Vi%E1%BB%87t"},
      {std::string("a\0b", 3), "a%00b", "a%00b"},
      {"\xff", "%FF", "%FF"},
      {"..", "%2E%2E", "%2E%2E"},
      {".", "%2E", "%2E"},
      {"...", "...", "..."},
      {"", "", ""},
  };
  for (const EncodeCase& c : cases) {
    EXPECT_EQ(encodePathSegment(c.text), c.segment) << c.text;
    EXPECT_EQ(encodeQueryValue(c.text), c.text == "." || c.text == ".." ? c.text : c.segment) << c.text;
    if (c.text != "." && c.text != "..") {
      EXPECT_EQ(encodeUriComponent(c.text), c.component) << c.text;
    }
    EXPECT_EQ(percentDecode(encodePathSegment(c.text)), c.text) << c.text;
  }
}

TEST(UrlEncode, PercentDecodeRefusesBrokenEscapes) {
  EXPECT_EQ(percentDecode("a%2fb+c"), "a/b+c");
  for (const char* bad : {"%", "%2", "%zz", "a%g0"}) EXPECT_EQ(percentDecode(bad), std::nullopt) << bad;
}

struct OriginCase {
  const char* url;
  std::optional<std::string> origin;  // toString(), nullopt when refused
};

TEST(UrlOrigin, ParsesSchemeHostAndExplicitPort) {
  const std::vector<OriginCase> cases = {
      {"https://chat.example.vn", "https://chat.example.vn"},
      {"https://chat.example.vn/", "https://chat.example.vn"},
      {"https://Chat.Example.VN/base/path?q=1#f", "https://chat.example.vn"},
      {"HTTP://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"https://chat.example.vn:443", "https://chat.example.vn"},
      {"http://chat.example.vn:80/", "http://chat.example.vn"},
      {"http://chat.example.vn:443", "http://chat.example.vn:443"},
      {"http://[::1]:9000/x", "http://[::1]:9000"},
      {"https://user:secret@chat.example.vn", "https://chat.example.vn"},
      {"ftp://chat.example.vn", std::nullopt},
      {"wss://chat.example.vn", std::nullopt},
      {"chat.example.vn", std::nullopt},
      {"/api/v1", std::nullopt},
      {"https://", std::nullopt},
      {"https://host:99999", std::nullopt},
      {"https://host:0", std::nullopt},
      {"", std::nullopt},
      {"http://exa mple.com", std::nullopt},
  };
  for (const OriginCase& c : cases) {
    std::optional<Origin> origin = parseOrigin(c.url);
    EXPECT_EQ(origin.has_value(), c.origin.has_value()) << c.url;
    EXPECT_EQ(isHttpUrl(c.url), c.origin.has_value()) << c.url;
    if (origin && c.origin) {
      EXPECT_EQ(origin->toString(), *c.origin) << c.url;
    }
  }
}

TEST(UrlOrigin, PortsAndSchemes) {
  Origin secure = parseOrigin("https://a.vn").value();
  EXPECT_TRUE(secure.isHttps());
  EXPECT_EQ(secure.port, -1);
  EXPECT_EQ(secure.effectivePort(), 443);
  EXPECT_EQ(secure.webSocketScheme(), "wss");
  Origin plain = parseOrigin("http://a.vn:8080").value();
  EXPECT_FALSE(plain.isHttps());
  EXPECT_EQ(plain.effectivePort(), 8080);
  EXPECT_EQ(plain.webSocketScheme(), "ws");
  EXPECT_EQ(parseOrigin("https://a.vn/"), parseOrigin("https://A.vn/x"));
}

TEST(UrlPath, ThePathAsWrittenWithoutQueryOrFragment) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"https://a.vn/join/ab%2Fc?x=1#top", "/join/ab%2Fc"},
      {"https://a.vn", ""},
      {"mailto:lan@a.vn", "lan@a.vn"},
      {"không phải địa chỉ", std::nullopt},
      {std::string("https://a.vn/\0x", 15), std::nullopt},
  };
  for (const auto& [url, path] : cases) EXPECT_EQ(urlPath(url), path) << url;
}

TEST(UrlJoin, PathsGoAfterTheOrigin) {
  Origin origin = parseOrigin("https://a.vn/ignored/").value();
  EXPECT_EQ(joinUrl(origin, "/api/v1/chats?x=1"), "https://a.vn/api/v1/chats?x=1");
  EXPECT_EQ(joinUrl(origin, "api/v1"), "https://a.vn/api/v1");
  EXPECT_EQ(joinUrl(origin, ""), "https://a.vn/");
  EXPECT_EQ(joinUrl(origin, "/api/v1/devices/" + encodePathSegment("a/b:c")),
            "https://a.vn/api/v1/devices/a%2Fb%3Ac");
  EXPECT_EQ(joinWebSocketUrl(origin, "/api/v1/ws?caps=people"), "wss://a.vn/api/v1/ws?caps=people");
  EXPECT_EQ(joinWebSocketUrl(parseOrigin("http://127.0.0.1:4000").value(), "/api/v1/ws"),
            "ws://127.0.0.1:4000/api/v1/ws");
  EXPECT_EQ(joinWebSocketUrl(parseOrigin("https://a.vn:443").value(), "/ws"), "wss://a.vn/ws");
}

}  // namespace
}  // namespace plimo::kit
