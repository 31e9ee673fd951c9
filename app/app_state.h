#pragma once

// The application state: the one change-notifying object that owns the services (the server
// clients, the live socket, the stores, the queues and the controllers) and that every screen is
// built with. Its areas are implemented in app_state_<area>.cc (boot, sync, origins, events, ...),
// each area's state in a small struct member.
//
// Ownership order: it is made on the entry's environment (AppEnvironment, which outlives it) and
// holds its services as members declared in dependency order, each after everything it leans on,
// so they are made in that order and destroyed in the reverse one; a member that another refers to
// is never declared below it. Until the services move in, the entry's owner holds them.
//
// No GTK here: the state target is built and tested without a display.

namespace plimo {

class AppEnvironment;

class AppState {
 public:
  // `environment` must outlive the state.
  explicit AppState(AppEnvironment& environment) : _environment(environment) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  AppEnvironment& environment() { return _environment; }

 private:
  AppEnvironment& _environment;
};

}  // namespace plimo
