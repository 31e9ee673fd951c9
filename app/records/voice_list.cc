/*
 * Turns a server's answer about voices into a list with at least one voice and a default found in
 * it. Entries pass through tryParse and then a check for repeated ids; if none remains, the
 * built-in list replaces the whole answer. Falling back to the default later relies on that
 * default being listed.
 */
#include "app/records/voice_list.h"

#include "app/kit/json_read.h"
#include "app/kit/text.h"

namespace plimo {

namespace {

constexpr const char* kMiraSol = "mira_sol";

}  // namespace

std::optional<VoiceChoice> VoiceChoice::tryParse(const Json& value) {
  if (!kit::isObject(value)) return std::nullopt;
  std::optional<std::string> id = kit::asString(kit::memberOrNull(value, "id"));
  std::optional<std::string> name = kit::asString(kit::memberOrNull(value, "name"));
  std::optional<std::string> gender = kit::asString(kit::memberOrNull(value, "gender"));
  if (!id || id->empty() || !name || kit::isBlank(*name)) return std::nullopt;
  if (!gender || (*gender != "female" && *gender != "male")) return std::nullopt;
  VoiceChoice choice;
  choice.id = std::move(*id);
  // The blank check above guarantees that something is left after trimming.
  choice.name = std::string(kit::trim(*name));
  choice.gender = std::move(*gender);
  choice.region = kit::stringOr(value, "region");
  choice.description = kit::stringOr(value, "description");
  return choice;
}

const VoiceList& VoiceList::builtIn() {
  // Built on the first call and shared by later ones, so callers may keep the reference.
  static const VoiceList list = [] {
    VoiceList l;
    l.voices = {
        {"mira_sol", "Mira Sol", "female", "bac", ""}, {"nela_pim", "Nela Pim", "female", "bac", ""},
        {"kora_dep", "Kora Dep", "female", "nam", ""}, {"tavo_rin", "Tavo Rin", "female", "nam", ""},
        {"beno_lak", "Beno Lak", "male", "bac", ""},   {"saro_vel", "Saro Vel", "male", "bac", ""},
        {"lumi_tok", "Lumi Tok", "male", "nam", ""},   {"dari_wen", "Dari Wen", "male", "nam", ""},
    };
    l.defaultVoice = kMiraSol;
    return l;
  }();
  return list;
}

VoiceList VoiceList::fromJson(const Json& value) {
  VoiceList list;
  for (VoiceChoice& choice : kit::listOr<VoiceChoice>(value, "voices", VoiceChoice::tryParse)) {
    if (list.find(choice.id) == nullptr) list.voices.push_back(std::move(choice));
  }
  if (list.voices.empty()) return builtIn();
  // Settled before "default" is read, so an absent, non-text or unlisted name leaves a listed
  // voice in place. With voices "a" and "b" and a "default" of "c", the result is "a".
  list.defaultVoice = list.find(kMiraSol) != nullptr ? kMiraSol : list.voices.front().id;
  if (std::optional<std::string> named = kit::asString(kit::memberOrNull(value, "default"));
      named && list.find(*named) != nullptr) {
    list.defaultVoice = *named;
  }
  return list;
}

// The pointer leads into `voices` and is valid only until that vector changes or goes away.
const VoiceChoice* VoiceList::find(std::string_view id) const {
  for (const VoiceChoice& voice : voices) {
    if (voice.id == id) return &voice;
  }
  return nullptr;
}

std::string VoiceList::chosen(std::string_view id) const {
  return find(id) != nullptr ? std::string(id) : defaultVoice;
}

}  // namespace plimo
