#pragma once

// The short help shown when the microphone cannot be opened (the chat's microphone fault card and
// the call screen): what the person can do and, where the platform has one, a button that opens the
// system's microphone settings. Texts are translated through tr.

#include <optional>
#include <string>

namespace plimo::voice {

enum class MicSettingsTarget { link, androidApp, none };

struct MicHelp {
  std::optional<std::string> title;
  std::string text;
  // The settings button's label; none = no button.
  std::optional<std::string> actionLabel;
  std::optional<std::string> link;
  MicSettingsTarget target = MicSettingsTarget::none;
  bool inBrowser = false;
};

enum class MicPlatform { linuxDesktop };

// The help for `platform` (this application runs on Linux only, and its callers ask for that).
MicHelp micHelp(MicPlatform platform = MicPlatform::linuxDesktop, bool inBrowser = false);

}  // namespace plimo::voice
