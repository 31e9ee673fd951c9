#include "app/voice/mic_help.h"

#include "app/localisation/localisation.h"

namespace plimo::voice {

MicHelp micHelp(MicPlatform, bool) {
  // Linux has no settings page to open for the microphone: the help is the title and the sentence.
  MicHelp help;
  help.title = std::string(tr("Không thấy micro"));
  help.text = std::string(tr("Cắm micro hoặc bật micro trong cài đặt của máy rồi thử lại."));
  help.target = MicSettingsTarget::none;
  help.inBrowser = false;
  return help;
}

}  // namespace plimo::voice
