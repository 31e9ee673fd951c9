#pragma once

// The link sign beside a message whose file has a running share link; a tap opens that link's sheet.

#include <cstdint>
#include <functional>

#include <gtkmm/button.h>

namespace plimo {

class ShareMark : public Gtk::Button {
 public:
  ShareMark(std::function<void()> onTap, uint32_t argb);
};

}  // namespace plimo
