#pragma once

// The brand's primary button (sign-in, the quick sign-in offer, the chat screen): 50 high, corners of
// 14, the palette's gradient (a flat tealFill where the palette has none, as in the light theme), and
// a bold one-line label in onFill with an optional icon before it. While busy it shows a progress ring
// in place of its content, is drawn at 0.6 and does not react. The look is the style sheet's
// ".gradient-button" (app_theme_css).

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include <functional>
#include <optional>
#include <string>

namespace plimo {

struct GradientButtonOptions {
  std::string label;
  std::function<void()> onTap;  // none: the button does not react
  bool busy = false;
  std::optional<std::string> icon;  // the icon's name in the rounded icon font ("send", "login")
  std::string key;                  // the control key, when given
};

class GradientButton : public Gtk::Button {
 public:
  explicit GradientButton(GradientButtonOptions options);

  void setBusy(bool busy);
  bool busy() const { return _options.busy; }
  void setLabel(const std::string& label);
  void setOnTap(std::function<void()> onTap);

 protected:
  void on_clicked() override;

 private:
  void _update();

  GradientButtonOptions _options;
  Gtk::Box _content{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label _icon;
  Gtk::Label _label;
  Gtk::Spinner _ring;
};

}  // namespace plimo
