/*
 * Arranges a catalogue into the titled sections of a preset picker. It first picks the sets that
 * suit the kind of avatar, then lifts the current season's set to the front and sorts the others
 * by kind.
 */
#include "app/api/avatar_sections.h"

#include <algorithm>
#include <functional>

namespace plimo {

std::vector<PresetSection> presetSections(const AvatarCatalog& catalog, bool group) {
  std::vector<AvatarSet> usable;
  for (const AvatarSet& set : catalog.sets) {
    if (group || set.forWhom != "group") usable.push_back(set);
  }
  std::optional<std::string> season;
  // A season whose set is absent or filtered out is ignored, so its section ends up empty.
  if (catalog.season &&
      std::any_of(usable.begin(), usable.end(), [&](const AvatarSet& set) { return set.id == *catalog.season; })) {
    season = catalog.season;
  }
  auto presetsOf = [&](const std::function<bool(const AvatarSet&)>& test) {
    std::vector<AvatarPreset> presets;
    for (const AvatarSet& set : usable) {
      // The season's set is skipped so no set is listed twice: in season, "tet" leaves the festive
      // section.
      if ((season && set.id == *season) || !test(set)) continue;
      for (AvatarPreset& preset : catalog.ofSet(set.id)) presets.push_back(std::move(preset));
    }
    return presets;
  };
  std::vector<PresetSection> sections;
  sections.push_back({"season", season ? catalog.ofSet(*season) : std::vector<AvatarPreset>{}, "Mùa này"});
  if (group) sections.push_back({"group", presetsOf([](const AvatarSet& s) { return s.forWhom == "group"; }), "Mẫu nhóm"});
  sections.push_back(
      {"general", presetsOf([](const AvatarSet& s) { return s.id == "general"; }), group ? "Mẫu khác" : "Ảnh mẫu"});
  sections.push_back(
      {"festive", presetsOf([](const AvatarSet& s) { return s.id != "general" && s.forWhom != "group"; }), "Lễ hội"});
  // Sections are added even when empty and dropped here, keeping their order fixed.
  std::erase_if(sections, [](const PresetSection& s) { return s.presets.empty(); });
  return sections;
}

}  // namespace plimo
