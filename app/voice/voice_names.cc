/*
 * Turns a speech voice's record into two short display texts, a subtitle from gender and region
 * and the initials of its name. Both are computed from the arguments alone, apart from the
 * translated words.
 */
#include "app/voice/voice_names.h"

#include "app/localisation/localisation.h"
#include "app/records/plain_text.h"

#include <glib.h>

#include <sstream>

namespace plimo::voice {

std::string voiceSubtitle(const VoiceChoice& voice, std::string_view language) {
  const std::string gender(voice.female() ? tr("Nữ|giọng") : tr("Nam|giọng"));
  std::string region;
  if (voice.region == "bac") region = tr("miền Bắc");
  if (voice.region == "nam") region = tr("miền Nam");
  if (voice.region == "trung") region = tr("miền Trung");
  // An unknown region code leaves region empty, so the voice's own description wins over the bare
  // gender word.
  if (region.empty()) return voice.description.empty() ? gender : voice.description;
  return gender + (language == "en" ? " · " : " ") + region;
}

std::string voiceInitials(const VoiceChoice& voice) {
  std::istringstream words(trimSpace(voice.name));
  std::string word, out;
  for (int taken = 0; taken < 2 && words >> word;) {
    const gunichar first = g_utf8_get_char_validated(word.c_str(), static_cast<gssize>(word.size()));
    // GLib returns these two values for invalid and for incomplete UTF-8. Such a word is skipped
    // without counting towards the two.
    if (first == static_cast<gunichar>(-1) || first == static_cast<gunichar>(-2)) continue;
    char buffer[8] = {};
    const int length = g_unichar_to_utf8(g_unichar_toupper(first), buffer);
    out.append(buffer, static_cast<size_t>(length));
    ++taken;
  }
  return out;
}

}  // namespace plimo::voice
