#pragma once

// Small rules of the list's wrappers: the placeholder that holds a stranger's pictures or video back
// until the user asks for them, and the height a vanishing row reports losing on each layout.

#include <cstdint>
#include <optional>
#include <string>

namespace plimo::message_list {

// The placeholder's text for `files` files (one of them a video when `video`) of `bytes` together.
std::string heldMediaText(int files, bool video, int64_t bytes);

// The placeholder's height for `width`: the first file's shape (4:3 when its size is not known),
// kept between 60 and 240 px.
double heldMediaHeight(double width, int fileWidth, int fileHeight);

// Remembers the height of a row's last layout and tells how much it lost since (positive when it
// shrank, negative when it grew); the first layout tells nothing.
class ShrinkReport {
 public:
  std::optional<double> laidOut(double height);

 private:
  std::optional<double> _last;
};

}  // namespace plimo::message_list
