/*
 * Checks which links in a message count as pictures, and that repeated ones are listed once, at
 * their first place.
 */
#include "app/message_list/image_links.h"

#include <gtest/gtest.h>

namespace plimo::message_list {
namespace {

TEST(ImageLinksTest, PictureLinksAreFoundOnceInTheirOrder) {
  struct Case {
    const char* text;
    std::vector<std::string> links;
  };
  // The extension must end the path, in either case, and a query or fragment may follow it.
  // Closing punctuation and brackets around a link are left out, while a bracket inside cuts it
  // short: the last row is left without an extension.
  const Case cases[] = {
      {"xem https://a.example/x.png nhé", {"https://a.example/x.png"}},
      {"HTTP://A.EXAMPLE/X.JPEG!?", {"HTTP://A.EXAMPLE/X.JPEG"}},
      {"(https://a.example/p.webp) và <http://b.example/q.gif>", {"https://a.example/p.webp", "http://b.example/q.gif"}},
      {"https://a.example/x.png?size=2#top, https://a.example/x.png?size=2#top.",
       {"https://a.example/x.png?size=2#top"}},
      {"https://a.example/y.avif https://a.example/x.jpg https://a.example/y.avif",
       {"https://a.example/y.avif", "https://a.example/x.jpg"}},
      {"not pictures: https://a.example/x.png.html https://a.example/?f=x.png ftp://a.example/x.png", {}},
      {"https://a.example/path]x.png", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(imageLinks(c.text), c.links) << c.text;
}

}  // namespace
}  // namespace plimo::message_list
