#pragma once

// A view's own style rules, added once for the whole screen. Views whose look lives in a few rules of
// their own call it when they are first built; the rules may name the theme's colours (@name), which
// GTK looks up across every style sheet of the screen.

#include <string>

namespace toolkit {

// Adds `css` to the default screen once per distinct `css` pointer (pass a string constant).
void addScreenStyle(const char* css);
// The same for a sheet built once at start (a namespace-scope string): once per distinct string.
inline void addScreenStyle(const std::string& css) { addScreenStyle(css.c_str()); }

}  // namespace toolkit
