#pragma once

namespace plimo::embed {
class Engine;
}

// The application library's entry, exported by libappcore.so and called once by the view when it
// is realised, on the main loop. It builds the library's root view and hands it to
// Engine::setRootWidget (now or later). Returns 0 when the library started.
extern "C" __attribute__((visibility("default"))) int plimo_appcore_main(plimo::embed::Engine* engine);

namespace plimo::embed {

using EntryPoint = int (*)(Engine* engine);
inline constexpr const char* kEntrySymbol = "plimo_appcore_main";

}  // namespace plimo::embed
