#pragma once

// Web links from messages, rich text and the picture viewer open in the desktop's browser. Only web
// and mail addresses are handed over: a "file:" address or another scheme in a server's text must
// never open a local file or start a program through the desktop's handlers.

#include <string_view>

namespace plimo::desktop {

// `url` parses as a URL whose scheme is http, https or mailto.
bool linkOpenable(std::string_view url);

// Opens `url` with the desktop's default handler; false when it is not openable or the desktop
// refused.
bool openLink(std::string_view url);

}  // namespace plimo::desktop
