#pragma once

// Pictures for the files and link pictures that tests put into the double: the small copy that a
// picture's thumbnail is, and the bytes registered for a link picture.

#include <map>
#include <string>
#include <utility>

namespace plimo::dev {

// A PNG copy of the picture at most `edge` pixels on its longer side; "" when the bytes do not decode.
std::string thumbnailOf(const std::string& bytes, int edge = 160);

// The width and height of the picture in `bytes`; {0, 0} when they do not decode.
std::pair<int, int> pictureSizeOf(const std::string& bytes);

// The bytes served for a link's picture, registered by tests through the control interface.
struct LinkPicture {
  std::string bytes;
  std::string mime;
};
struct LinkPictures {
  std::map<std::string, LinkPicture> byLink;
};

}  // namespace plimo::dev
