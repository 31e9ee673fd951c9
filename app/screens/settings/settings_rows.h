#pragma once

// The row shapes the settings page and its sub-pages share: the upper-case section heading, the switch
// row that always shows the value it is given (a flip only asks for a change), and the link row that
// opens something. Every row that a person can act on carries its key as name and accessible id.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/switch.h>
#include <gtkmm/togglebutton.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plimo {

// The app bar of the settings pages: a back arrow before the title, or, for a page shown as a panel, a
// close button after it ("<prefix>-back" or "<prefix>-close"). Either pops the route that holds the bar.
class SettingsBar : public Gtk::Box {
 public:
  SettingsBar(const std::string& title, const std::string& prefix, bool closeButton);

  Gtk::Button& button() { return _button; }
  // Shows `title`, and names the button again in the language now in force.
  void retitle(const std::string& title);
  // Pops the route holding `widget`, when it is the current one.
  static void popRouteOf(Gtk::Widget& widget);

 private:
  void _nameButton();

  bool _closeButton;
  Gtk::Button _button;
  Gtk::Label _title;
};

// The translated title in upper case, in the accent colour.
class SettingsHeading : public Gtk::Label {
 public:
  explicit SettingsHeading(const std::string& title);
};

// Leading icon, title and muted subtitle, and the switch. Without a change action the row is shown
// disabled. A flip hands the new value to the action and puts the switch back at once: the switch
// moves only when the owner passes a new value (the state's, after the server's answer).
class SettingsSwitch : public Gtk::Box {
 public:
  SettingsSwitch(const std::string& key, const std::string& icon, const std::string& title,
                 const std::string& subtitle);
  ~SettingsSwitch() override;

  void setValue(bool value);
  bool value() const { return _value; }
  // None disables the row.
  void setAction(std::function<void(bool)> action);
  Gtk::Switch& toggle() { return _switch; }

 private:
  bool _stateSet(bool wanted);

  bool _value = false;
  bool _applying = false;
  std::function<void(bool)> _action;
  Gtk::Label _icon;
  Gtk::Box _texts{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label _title;
  Gtk::Label _subtitle;
  Gtk::Switch _switch;
  sigc::connection _restore;
};

// Leading icon, title, subtitle and what trails it (a chevron unless told otherwise); the whole row is
// one button with a click cursor.
class SettingsLink : public Gtk::Button {
 public:
  SettingsLink(const std::string& key, const std::string& icon, const std::string& title,
               const std::string& subtitle, std::function<void()> onTap, const std::string& trailingIcon = "chevron_right");

  void setSubtitle(const std::string& text);
  std::string subtitle() const { return _subtitle.get_text(); }
  Gtk::Label& title() { return _title; }
  Gtk::Label& subtitleLabel() { return _subtitle; }
  Gtk::Label& icon() { return _icon; }
  // Puts `leading` (owned by the caller) in the icon's place.
  void setLeading(Gtk::Widget& leading);
  // Where extra trailing views go, before the trailing icon.
  Gtk::Box& trailing() { return _trailing; }
  // The title and subtitle's column, where views under the subtitle go.
  Gtk::Box& texts() { return _texts; }

 protected:
  void on_clicked() override;

 private:
  std::function<void()> _onTap;
  Gtk::Box _row{Gtk::ORIENTATION_HORIZONTAL, 14};
  Gtk::Label _icon;
  Gtk::Box _texts{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label _title;
  Gtk::Label _subtitle;
  Gtk::Box _trailing{Gtk::ORIENTATION_HORIZONTAL, 8};
  Gtk::Label _chevron;
};

// A single-choice segmented control: one toggle per choice, keyed by the control's key, "-" and the
// choice's value. Like the switch row it shows only the value it is given; a press on another segment
// hands that value to the action.
class SettingsChoice : public Gtk::Box {
 public:
  struct Option {
    std::string value;
    std::string label;
    std::string key;  // "" for key + "-" + value
  };

  SettingsChoice(const std::string& key, const std::string& name, std::vector<Option> options,
                 std::function<void(const std::string&)> action);
  ~SettingsChoice() override;

  void setValue(const std::string& value);
  const std::string& value() const { return _value; }
  Gtk::ToggleButton* segment(const std::string& value);

 private:
  void _toggled(size_t index);
  void _show();

  std::vector<Option> _options;
  std::function<void(const std::string&)> _action;
  std::string _value;
  bool _applying = false;
  std::vector<std::unique_ptr<Gtk::ToggleButton>> _segments;
  sigc::connection _restore;
};

}  // namespace plimo
