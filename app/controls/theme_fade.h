#pragma once

// The cross-fade between palettes: just before a swap, while the old palette is still in force, the
// host's content is photographed; the photograph lies over the freshly coloured interface on the
// overlay host's top band and fades out over 200 ms. Nothing is photographed when the desktop asks
// for no animations, or before the host has been laid out. Presses pass through the photograph.

#include <cairomm/surface.h>
#include <sigc++/sigc++.h>

#include <chrono>
#include <memory>

#include "app/appearance/theme_controller.h"
#include "toolkit/overlay_host.h"
#include "toolkit/route_motion.h"

namespace plimo {

class ThemeFade : public sigc::trackable {
 public:
  static constexpr std::chrono::milliseconds kFade{200};

  // Both must outlive the fade; the host's clock times it.
  ThemeFade(ThemeController& controller, toolkit::OverlayHost& host);
  ~ThemeFade();
  ThemeFade(const ThemeFade&) = delete;
  ThemeFade& operator=(const ThemeFade&) = delete;

  // Whether a photograph lies over the interface now.
  bool showing() const;

 private:
  class Shot;
  void _capture(int revision);
  void _drop();

  toolkit::OverlayHost& _host;
  toolkit::RouteMotion _fade;
  std::unique_ptr<Shot> _shot;
  sigc::connection _revision;
};

}  // namespace plimo
