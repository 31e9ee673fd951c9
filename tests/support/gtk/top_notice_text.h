#pragma once

// The message of the top notice shown anywhere under `root`, "" when none shows.

#include <gtkmm/container.h>
#include <gtkmm/label.h>

#include <functional>
#include <string>

namespace plimo::testing {

inline std::string topNoticeText(Gtk::Widget& root) {
  std::string text;
  std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
    if (auto* label = dynamic_cast<Gtk::Label*>(&w);
        label != nullptr && text.empty() && w.get_style_context()->has_class("top-notice-message")) {
      text = label->get_text();
    }
    if (auto* c = dynamic_cast<Gtk::Container*>(&w)) {
      for (auto* child : c->get_children()) walk(*child);
    }
  };
  walk(root);
  return text;
}

}  // namespace plimo::testing
