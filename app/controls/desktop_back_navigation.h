#pragma once

// The root's wrapper that turns Escape into the application's Back action. It holds the keyboard
// focus when nothing else does, so an Escape pressed anywhere reaches it once the views inside passed
// it on. A popup on top handles Escape itself. A host that uses Escape first (the voice chat) can
// register a handler: Escape then goes back only when that handler passed the very same press on.

#include <gtkmm/eventbox.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace plimo {

class DesktopBackNavigation : public Gtk::EventBox {
 public:
  // Called with each Escape press that no open menu took; answers whether it used the press.
  using EscapeHandler = std::function<bool(const GdkEventKey& event)>;
  // Registers a handler for `view`; returns what removes it.
  using Registration = std::function<std::function<void()>(Gtk::Widget& view, EscapeHandler handler)>;

  struct Inputs {
    std::function<void()> back;
    // None: Escape always goes back (unless a popup is on top).
    Registration registerEscape;
    // Whether the voice chat owns Escape (running, not ended, its panel shown).
    std::function<bool()> voiceChatOwnsEscape;
    std::function<bool()> popupOnTop;
  };

  // `child` (the navigator) is owned by the caller.
  DesktopBackNavigation(Gtk::Widget& child, Inputs inputs);
  ~DesktopBackNavigation() override;

 protected:
  bool on_key_press_event(GdkEventKey* event) override;
  bool on_focus(Gtk::DirectionType direction) override;

 private:
  struct Press {
    uint32_t time;
    uint16_t keycode;
    bool operator==(const Press&) const = default;
  };
  void _register();
  void _takeFocusIfFree();

  Inputs _inputs;
  std::function<void()> _unregister;
  std::optional<Press> _remembered;
  bool _registered = false;
};

}  // namespace plimo
