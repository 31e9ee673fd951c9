/*
 * Tracks a navigator's top route as a value, and places a pop entry that refuses Back on a chosen
 * route. Both keep plain pointers to widgets they don't own, so each registers a destroy
 * notification that drops the pointer when the widget goes.
 */
#include "app/controls/voice_chat_routes.h"

namespace plimo {
namespace {

void* navigatorGone(void* self) {
  auto* routes = static_cast<VoiceChatRoutes*>(self);
  if (toolkit::Navigator* navigator = routes->navigator()) routes->forget(*navigator);
  return nullptr;
}

}  // namespace

VoiceChatRoutes::~VoiceChatRoutes() {
  if (_navigator != nullptr) forget(*_navigator);
}

void VoiceChatRoutes::observe(toolkit::Navigator& navigator) {
  if (_navigator == &navigator) return;
  if (_navigator != nullptr) forget(*_navigator);
  _navigator = &navigator;
  navigator.add_destroy_notify_callback(this, navigatorGone);
  _changes = navigator.signalChanged().connect(sigc::mem_fun(*this, &VoiceChatRoutes::_follow));
  _follow();
}

void VoiceChatRoutes::forget(toolkit::Navigator& navigator) {
  if (_navigator != &navigator) return;
  _changes.disconnect();
  navigator.remove_destroy_notify_callback(this);
  // Cleared before the top becomes none, so whoever reacts to that change finds no navigator
  // either.
  _navigator = nullptr;
  set(nullptr);
}

void VoiceChatRoutes::_follow() { set(_navigator != nullptr ? _navigator->top() : nullptr); }

VoiceChatRoutes& voiceChatRoutes() {
  // Never deleted, so no destructor of it runs at exit, when the navigator may already be gone.
  static VoiceChatRoutes* routes = new VoiceChatRoutes();
  return *routes;
}

RefusingBack::~RefusingBack() { place(nullptr); }

void RefusingBack::place(toolkit::Route* route) {
  if (route == _route) return;
  if (_route != nullptr) {
    _route->removePopEntry(*this);
    _route->remove_destroy_notify_callback(this);
  }
  _route = route;
  if (_route != nullptr) {
    _route->addPopEntry(*this);
    _route->add_destroy_notify_callback(this, &RefusingBack::_routeGone);
  }
}

// Only drops the pointer: the route is already being destroyed, so nothing is removed from it.
void* RefusingBack::_routeGone(void* self) {
  static_cast<RefusingBack*>(self)->_route = nullptr;
  return nullptr;
}

void RefusingBack::popInvoked(bool didPop) {
  if (!didPop && _onRefused) _onRefused();
}

}  // namespace plimo
