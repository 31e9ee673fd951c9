#pragma once

// The panel a video shows after a failure: a crossed camera, the text, and the text buttons "Thử
// lại" (when a retry is given) and "Tải về".

#include <functional>
#include <string>

#include <gtkmm/box.h>

namespace plimo::video {

class VideoFailed : public Gtk::Box {
 public:
  // `retry` empty: no retry button.
  VideoFailed(const std::string& text, std::function<void()> download, std::function<void()> retry = {});

 private:
  std::function<void()> _download;
  std::function<void()> _retry;
};

}  // namespace plimo::video
