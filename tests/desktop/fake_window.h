/*
 * Each command appends a fixed word to `log`, and those that change the window also set a public
 * flag. A test can therefore choose the starting state and later check the order of calls. Queries
 * are not logged.
 */
#pragma once

// FakeWindow: a main window for the tray's and the quit's tests, which notes every call in `log`.

#include <stdexcept>
#include <string>
#include <vector>

#include "app/desktop/desktop_window.h"

namespace plimo::testing {

class FakeWindow : public desktop::DesktopWindow {
 public:
  // The flags are independent: showing does not restore a minimised window, and hiding does not
  // take the focus away.
  void show() override { visible = true, log.push_back("show"); }
  void hide() override { visible = false, log.push_back("hide"); }
  void minimise() override { minimised = true, log.push_back("minimise"); }
  void restore() override { minimised = false, log.push_back("restore"); }
  void focus() override { focused = true, log.push_back("focus"); }
  bool isVisible() const override { return visible; }
  bool isMinimised() const override { return minimised; }
  bool isFocused() const override { return focused; }
  bool wasInFrontJustNow() const override { return false; }
  void destroy() override {
    // Logged before the throw, so a failed attempt is still visible to the test.
    log.push_back("destroy");
    if (destroyFails) throw std::runtime_error("cannot destroy");
  }
  void preventClose(bool prevent) override { log.push_back(prevent ? "prevent-close" : "release-close"); }
  void markHidden() override { log.push_back("presence-hidden"); }
  void markBlurred() override { log.push_back("presence-blurred"); }
  void markShown() override { log.push_back("presence-shown"); }

  bool visible = true, minimised = false, focused = false, destroyFails = false;
  std::vector<std::string> log;
};

}  // namespace plimo::testing
