#pragma once

// What the tray needs of the main window and its presence. The runner's window control provides it;
// tests give a small fake.

namespace plimo::desktop {

class DesktopWindow {
 public:
  virtual ~DesktopWindow() = default;

  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void minimise() = 0;
  virtual void restore() = 0;
  virtual void focus() = 0;
  virtual bool isVisible() const = 0;
  virtual bool isMinimised() const = 0;
  virtual bool isFocused() const = 0;
  // Focused now, or focus lost less than 600 ms ago: a click on the icon then meant "hide it".
  virtual bool wasInFrontJustNow() const = 0;
  // Ends the application.
  virtual void destroy() = 0;
  // Stops the window manager closing the window by itself (the tray decides), or gives it back.
  virtual void preventClose(bool prevent) = 0;

  // The presence the window's owner keeps for the app state's life cycle.
  virtual void markHidden() = 0;
  virtual void markBlurred() = 0;
  virtual void markShown() = 0;
};

}  // namespace plimo::desktop
