#pragma once

// Whether the state's chat-list refresh is running, for code that only waits for it to end and
// need not know the refresh service (the shared test fixtures wait on it after every sign-in).
//
// No GTK here. Main thread only.

namespace plimo {

class AppState;

// The refresh service's refreshing(), defined beside the state's entry steps.
bool refreshRunning(const AppState& state);  // test seam

}  // namespace plimo
